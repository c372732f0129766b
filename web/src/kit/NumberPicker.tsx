import { autoUpdate, useDismiss, useFloating, useInteractions, useMergeRefs } from "@floating-ui/react";
import { useEffect, useRef, useState, type KeyboardEvent, type Ref } from "react";
import { BingoContainer, BingoNumber } from "./Bingo";
import { cx } from "./cx";
import { popupMiddleware } from "./floating";
import { Input } from "./Input";
import { Layer } from "./LayerRoot";
import { formatPickerNumber, formatRanges, parseRanges } from "./numberRanges";

interface CommonProps {
  options: readonly number[];
  disabledOptions?: ReadonlySet<number>;
  onOptionSelected?: () => void;
  placeholder?: string;
  disabled?: boolean;
  id?: string;
  className?: string;
  ref?: Ref<HTMLInputElement>;
}

export type SingleNumberPickerProps = CommonProps & {
  mode: "single";
  value?: number | null;
  onSelect?: (value: number | undefined) => void;
};

export type RangesNumberPickerProps = CommonProps & {
  mode: "ranges";
  value?: readonly number[];
  onSelect?: (value: number[]) => void;
};

export type NumberPickerProps = SingleNumberPickerProps | RangesNumberPickerProps;

interface Drag {
  start: number;
  end: number;
}

const noRanges: readonly number[] = [];

function sameList(a: readonly number[], b: readonly number[]) {
  return a.length === b.length && a.every((n, i) => n === b[i]);
}

export function NumberPicker(props: NumberPickerProps) {
  const { options, disabledOptions, onOptionSelected, placeholder, disabled, id, className, ref } = props;
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState<string | null>(null);
  const [touched, setTouched] = useState(false);
  const [drag, setDrag] = useState<Drag | null>(null);
  const input = useRef<HTMLInputElement>(null);

  const showGrid = open && !disabled;
  const { refs, floatingStyles, context } = useFloating({
    open: showGrid,
    onOpenChange: setOpen,
    placement: "bottom-start",
    middleware: popupMiddleware("top-start"),
    whileElementsMounted: autoUpdate,
  });
  const { getReferenceProps, getFloatingProps } = useInteractions([useDismiss(context)]);
  const inputRef = useMergeRefs([input, refs.setReference, ref]);

  const isDisabled = (n: number) => disabledOptions?.has(n) ?? false;

  // Single mode: a new number from the owner replaces the typed text.
  const singleValue = props.mode === "single" ? props.value : undefined;
  const [shownValue, setShownValue] = useState(singleValue);
  if (singleValue !== shownValue) {
    setShownValue(singleValue);
    if (typeof singleValue === "number") setTyped(null);
  }
  const singleText = typed ?? formatPickerNumber(singleValue);
  const typedNumber = /^\s*\d+\s*$/.test(singleText) ? Number(singleText) : undefined;
  const candidate = typedNumber !== undefined && options.includes(typedNumber) ? typedNumber : undefined;
  // What leaving the input reports; a grid click updates it before the owner
  // has answered, since the click may move the focus away at once.
  const latestCandidate = useRef(candidate);
  latestCandidate.current = candidate;

  const rangesValue = props.mode === "ranges" ? (props.value ?? noRanges) : noRanges;
  const chosen = new Set(rangesValue);
  const drawnSelected = (n: number) => {
    if (drag && n >= Math.min(drag.start, drag.end) && n <= Math.max(drag.start, drag.end)) return !chosen.has(drag.start);
    return chosen.has(n);
  };

  const invalid = props.mode === "single" ? candidate === undefined || isDisabled(candidate) : rangesValue.some(isDisabled);

  const commitRanges = () => {
    if (props.mode !== "ranges") return;
    const selected = options.filter(drawnSelected);
    setDrag(null);
    setTyped(null);
    props.onSelect?.(selected);
  };

  // A drag ends wherever the button is released, also outside the grid.
  const commitRef = useRef(commitRanges);
  commitRef.current = commitRanges;
  const dragging = drag !== null;
  useEffect(() => {
    if (!dragging) return;
    const release = () => {
      input.current?.focus();
      commitRef.current();
    };
    document.addEventListener("mouseup", release);
    return () => document.removeEventListener("mouseup", release);
  }, [dragging]);

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    if (props.mode === "single") props.onSelect?.(candidate);
    else commitRanges();
    setOpen(false);
    onOptionSelected?.();
  };

  const shown = props.mode === "single" ? singleText : (typed ?? formatRanges(rangesValue));

  return (
    <>
      <Input
        ref={inputRef}
        id={id}
        type={props.mode === "single" ? "number" : "text"}
        inputMode="numeric"
        autoComplete="off"
        value={shown}
        placeholder={placeholder}
        disabled={disabled}
        error={touched && invalid}
        aria-expanded={showGrid}
        className={cx(
          "[appearance:textfield] [&::-webkit-inner-spin-button]:appearance-none [&::-webkit-outer-spin-button]:appearance-none",
          props.mode === "single" ? "w-14 text-center" : "w-56",
          className,
        )}
        {...getReferenceProps({
          onFocus: (event) => {
            (event.currentTarget as HTMLInputElement).select();
            setOpen(true);
          },
          onClick: () => setOpen(true),
          onChange: (event) => {
            const text = (event.target as HTMLInputElement).value;
            setTyped(text);
            if (props.mode === "ranges") {
              const parsed = parseRanges(text, options);
              if (!sameList(parsed, rangesValue)) props.onSelect?.(parsed);
            }
          },
          onBlur: () => {
            setOpen(false);
            setTouched(true);
            if (props.mode === "single") props.onSelect?.(latestCandidate.current);
            // Once left, the field shows the list it holds, not typed numbers it did not take.
            else setTyped(null);
          },
          onKeyDown,
        })}
      />
      {showGrid && (
        <Layer>
          <BingoContainer
            ref={refs.setFloating}
            style={floatingStyles}
            className="z-50"
            {...getFloatingProps({
              // The input keeps the focus while the grid is used.
              onMouseDown: (event) => event.preventDefault(),
            })}
          >
            {options.map((n) => (
              <BingoNumber
                key={n}
                tabIndex={-1}
                selected={props.mode === "single" ? n === candidate : drawnSelected(n)}
                disabled={isDisabled(n)}
                onClick={
                  props.mode === "single"
                    ? () => {
                        setTyped(null);
                        latestCandidate.current = n;
                        props.onSelect?.(n);
                        setOpen(false);
                        onOptionSelected?.();
                      }
                    : undefined
                }
                onMouseDown={props.mode === "ranges" ? (event) => event.button === 0 && setDrag({ start: n, end: n }) : undefined}
                onMouseEnter={props.mode === "ranges" ? () => setDrag((d) => d && { ...d, end: n }) : undefined}
              >
                {formatPickerNumber(n)}
              </BingoNumber>
            ))}
          </BingoContainer>
        </Layer>
      )}
    </>
  );
}

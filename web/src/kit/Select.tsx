import {
  autoUpdate,
  FloatingFocusManager,
  useClick,
  useDismiss,
  useFloating,
  useInteractions,
  useListNavigation,
  useRole,
  useTypeahead,
} from "@floating-ui/react";
import { useRef, useState } from "react";
import { cx } from "./cx";
import { popupMiddleware } from "./floating";
import { ExpandDown } from "./icons";
import { Layer } from "./LayerRoot";

export interface SelectOption<T> {
  value: T;
  label: string;
  title?: string;
}

export interface SelectProps<T> {
  options: readonly SelectOption<T>[];
  value?: T;
  onChange?: (value: T) => void;
  id?: string;
  label?: string;
  placeholder?: string;
  disabled?: boolean;
  compact?: boolean;
  onLight?: boolean;
  customSpacing?: boolean;
  className?: string;
}

export function Select<T>({
  options,
  value,
  onChange,
  id,
  label,
  placeholder,
  disabled,
  compact,
  onLight,
  customSpacing,
  className,
}: SelectProps<T>) {
  const [open, setOpen] = useState(false);
  const [activeIndex, setActiveIndex] = useState<number | null>(null);
  const selectedIndex = options.findIndex((option) => Object.is(option.value, value));
  const selected = selectedIndex >= 0 ? options[selectedIndex] : undefined;
  const typing = useRef(false);
  const items = useRef<(HTMLElement | null)[]>([]);
  const labels = options.map((option) => option.label);
  const labelsRef = useRef(labels);
  labelsRef.current = labels;

  const { refs, floatingStyles, context } = useFloating({
    open,
    onOpenChange: (next) => !disabled && setOpen(next),
    placement: "bottom-start",
    middleware: popupMiddleware("top-start", true),
    whileElementsMounted: autoUpdate,
  });

  const choose = (index: number) => {
    const option = options[index];
    if (option === undefined) return;
    onChange?.(option.value);
    setOpen(false);
  };

  const { getReferenceProps, getFloatingProps, getItemProps } = useInteractions([
    useClick(context, { event: "mousedown", enabled: !disabled }),
    useDismiss(context),
    useRole(context, { role: "listbox" }),
    useListNavigation(context, {
      listRef: items,
      activeIndex,
      selectedIndex: selectedIndex >= 0 ? selectedIndex : null,
      onNavigate: setActiveIndex,
      loop: false,
      enabled: !disabled,
    }),
    useTypeahead(context, {
      listRef: labelsRef,
      activeIndex,
      selectedIndex: selectedIndex >= 0 ? selectedIndex : null,
      resetMs: 750,
      enabled: !disabled,
      // While closed a match is chosen at once.
      onMatch: (index) => (open ? setActiveIndex(index) : choose(index)),
      onTypingChange: (isTyping) => {
        typing.current = isTyping;
      },
    }),
  ]);

  const shownText = selected ? (selected.title ?? selected.label) : (placeholder ?? "\u00a0");

  return (
    <div className={cx("relative flex flex-col", !compact && "my-2", label && "pt-5", className)}>
      {label && (
        <label
          htmlFor={id}
          className={cx(
            "pointer-events-none absolute transition-[top,font-size] duration-150",
            selected ? "top-0 left-0 text-sm" : "top-[calc(1.25rem+0.4rem)] left-3 z-10",
            onLight ? "text-gray-dark" : "text-moon-thin",
          )}
        >
          {label}
        </label>
      )}
      <button
        ref={refs.setReference}
        id={id}
        type="button"
        disabled={disabled}
        className={cx(
          "flex w-full min-w-0 cursor-pointer items-center gap-2 rounded border text-left outline-none disabled:cursor-default",
          !customSpacing && "px-3 py-1.5",
          onLight
            ? "border-gray-dark bg-moon text-gray-dark enabled:hover:border-gray focus-visible:border-gray disabled:opacity-50"
            : "border-moon-thin bg-gray-dark text-moon enabled:hover:border-moon focus-visible:border-zelk disabled:text-moon-thin",
        )}
        {...getReferenceProps()}
      >
        <span className={cx("min-w-0 flex-1 truncate", !selected && label && "invisible")}>{shownText}</span>
        <ExpandDown className={cx("shrink-0 transition-transform duration-150", open && "[transform:rotate(180deg)]")} />
      </button>
      {open && (
        <Layer>
          <FloatingFocusManager context={context} modal={false}>
            <div
              ref={refs.setFloating}
              style={floatingStyles}
              className={cx(
                "z-50 overflow-y-auto rounded border py-1 shadow-lg outline-none",
                onLight ? "border-gray-dark bg-moon text-gray-dark" : "border-moon-thin bg-gray-dark text-moon",
              )}
              {...getFloatingProps()}
            >
              {options.map((option, index) => (
                <div
                  key={index}
                  ref={(element) => {
                    items.current[index] = element;
                  }}
                  role="option"
                  aria-selected={index === selectedIndex}
                  tabIndex={index === activeIndex ? 0 : -1}
                  className={cx(
                    "cursor-pointer px-3 py-1.5 whitespace-nowrap outline-none",
                    index === selectedIndex && "font-semibold text-zelk",
                    index === activeIndex && (onLight ? "bg-moon-thin" : "bg-gray"),
                  )}
                  {...getItemProps({
                    onClick: () => choose(index),
                    onKeyDown: (event) => {
                      if (event.key === "Enter") {
                        event.preventDefault();
                        choose(index);
                      } else if (event.key === " " && !typing.current) {
                        event.preventDefault();
                        choose(index);
                      }
                    },
                  })}
                >
                  {option.label}
                </div>
              ))}
            </div>
          </FloatingFocusManager>
        </Layer>
      )}
    </div>
  );
}

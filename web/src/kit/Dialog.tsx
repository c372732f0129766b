import {
  FloatingFocusManager,
  FloatingOverlay,
  useClick,
  useDismiss,
  useFloating,
  useInteractions,
  useMergeRefs,
  useRole,
  type OpenChangeReason,
} from "@floating-ui/react";
import {
  cloneElement,
  createContext,
  isValidElement,
  useContext,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type ComponentProps,
  type ReactElement,
  type ReactNode,
  type Ref,
} from "react";
import { Button, type ButtonProps } from "./Button";
import { cx } from "./cx";
import { ModalLayer } from "./LayerRoot";

export interface DialogProps {
  initialOpen?: boolean;
  open?: boolean;
  onOpenChange?: (open: boolean) => void;
  children?: ReactNode;
}

function useDialogState({ initialOpen = false, open: ownerOpen, onOpenChange }: DialogProps) {
  const [ownOpen, setOwnOpen] = useState(initialOpen);
  const [labelId, setLabelId] = useState<string>();
  const [descriptionId, setDescriptionId] = useState<string>();
  const controlled = ownerOpen !== undefined;
  const open = controlled ? ownerOpen : ownOpen;
  const overlay = useRef<HTMLDivElement | null>(null);
  // A controlled dialog only asks; its owner may refuse.
  const setOpen = (next: boolean) => {
    if (!controlled) setOwnOpen(next);
    onOpenChange?.(next);
  };
  // A press outside asks only the top dialog to close: beneath another one,
  // the press was meant for that one (its own buttons among them).
  const onFloatingOpenChange = (next: boolean, _event?: Event, reason?: OpenChangeReason) => {
    if (!next && reason === "outside-press" && !isTopDialog(overlay.current)) return;
    setOpen(next);
  };
  const floating = useFloating({ open, onOpenChange: onFloatingOpenChange });
  const interactions = useInteractions([
    useClick(floating.context),
    useDismiss(floating.context, { outsidePressEvent: "mousedown" }),
    useRole(floating.context),
  ]);
  return { open, setOpen, floating, interactions, overlay, labelId, setLabelId, descriptionId, setDescriptionId };
}

// Dialogs open in the order they lie in the page, the last on top.
function isTopDialog(overlay: HTMLElement | null): boolean {
  const open = document.querySelectorAll("[data-dialog-overlay]");
  return overlay === null || open[open.length - 1] === overlay;
}

type DialogState = ReturnType<typeof useDialogState>;

const DialogContext = createContext<DialogState | null>(null);

function useDialog(): DialogState {
  const state = useContext(DialogContext);
  if (state === null) throw new Error("Dialog components must be wrapped in <Dialog />");
  return state;
}

export function Dialog({ children, ...options }: DialogProps) {
  const state = useDialogState(options);
  return <DialogContext.Provider value={state}>{children}</DialogContext.Provider>;
}

export type DialogTriggerProps = ComponentProps<"button"> & { asChild?: boolean };

export function DialogTrigger({ asChild, children, ref, ...rest }: DialogTriggerProps) {
  const state = useDialog();
  const childRef = isValidElement(children) ? (children.props as { ref?: Ref<unknown> }).ref : undefined;
  const mergedRef = useMergeRefs([state.floating.refs.setReference, ref, childRef]);
  const dataState = state.open ? "open" : "closed";
  if (asChild && isValidElement(children)) {
    const childProps = children.props as Record<string, unknown>;
    return cloneElement(
      children as ReactElement<Record<string, unknown>>,
      { ...state.interactions.getReferenceProps({ ...rest, ...childProps, ref: mergedRef }), "data-state": dataState },
    );
  }
  return (
    <button type="button" ref={mergedRef} data-state={dataState} {...state.interactions.getReferenceProps(rest)}>
      {children}
    </button>
  );
}

export interface DialogContentProps {
  alignment?: "top-right";
  className?: string;
  children?: ReactNode;
}

// Inside a dialog's panel, which scrolls as a whole when it is taller than
// the window.
const InDialogPanel = createContext(false);

// The panel never leaves the window: a form's window may be only 160 x 120.
// Its padding, a variable that DialogActions reads too, shrinks in short and
// in tiny windows.
const panelLook =
  "flex max-h-full max-w-full flex-col gap-3 overflow-auto rounded-md bg-gray-dark text-moon shadow-2xl outline-none " +
  "p-[var(--dialog-pad)] [--dialog-pad:1.5rem] short:[--dialog-pad:1rem] tiny:[--dialog-pad:0.5rem]";

export function DialogContent({ alignment, className, children }: DialogContentProps) {
  const state = useDialog();
  if (!state.open) return null;
  return (
    <ModalLayer>
      <FloatingOverlay
        ref={state.overlay}
        data-dialog-overlay=""
        lockScroll
        className={cx(
          "z-40 flex bg-black/40 p-4 backdrop-blur-[2px] tiny:p-1",
          alignment === "top-right" ? "items-start justify-end" : "items-center justify-center",
        )}
      >
        <FloatingFocusManager context={state.floating.context}>
          <div
            ref={state.floating.refs.setFloating}
            aria-labelledby={state.labelId}
            aria-describedby={state.descriptionId}
            className={cx(panelLook, className)}
            {...state.interactions.getFloatingProps()}
          >
            <InDialogPanel.Provider value={true}>{children}</InDialogPanel.Provider>
          </div>
        </FloatingFocusManager>
      </FloatingOverlay>
    </ModalLayer>
  );
}

// A dialog's buttons, at its end. In a panel taller than the window they stay
// at the panel's foot while the rest scrolls beneath them, so the mouse always
// reaches them; elsewhere they are a plain row. At the end of a card in the
// panel they take the card's ground and padding.
export function DialogActions({ onCard, className, children }: { onCard?: boolean; className?: string; children?: ReactNode }) {
  const inPanel = useContext(InDialogPanel);
  return (
    <div
      className={cx(
        "flex flex-wrap items-center justify-end gap-2",
        inPanel && "sticky bottom-0 z-10 pt-2 tiny:gap-1 tiny:[&_button]:px-2 tiny:[&_button]:py-1 tiny:[&_button]:text-xs",
        inPanel && (onCard ? "-mb-4 bg-gray pb-4" : "mb-[calc(-1*var(--dialog-pad))] bg-gray-dark pb-[var(--dialog-pad)]"),
        className,
      )}
    >
      {children}
    </div>
  );
}

export function DialogHeading({ error, className, children }: { error?: boolean; className?: string; children?: ReactNode }) {
  const { setLabelId } = useDialog();
  const id = useId();
  // Labels the panel only while it is shown.
  useLayoutEffect(() => {
    setLabelId(id);
    return () => setLabelId(undefined);
  }, [id, setLabelId]);
  return (
    <h2 id={id} className={cx("text-lg font-bold", error ? "text-red" : "text-zelk", className)}>
      {children}
    </h2>
  );
}

export function DialogDescription({ className, children }: { className?: string; children?: ReactNode }) {
  const { setDescriptionId } = useDialog();
  const id = useId();
  useLayoutEffect(() => {
    setDescriptionId(id);
    return () => setDescriptionId(undefined);
  }, [id, setDescriptionId]);
  return (
    <p id={id} className={className}>
      {children}
    </p>
  );
}

export function DialogClose({ onClick, ...rest }: ButtonProps) {
  const { setOpen } = useDialog();
  return (
    <Button
      {...rest}
      onClick={(event) => {
        setOpen(false);
        onClick?.(event);
      }}
    />
  );
}

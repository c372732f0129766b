import {
  FloatingFocusManager,
  FloatingOverlay,
  useClick,
  useDismiss,
  useFloating,
  useInteractions,
  useMergeRefs,
  useRole,
} from "@floating-ui/react";
import {
  cloneElement,
  createContext,
  isValidElement,
  useContext,
  useId,
  useLayoutEffect,
  useState,
  type ComponentProps,
  type ReactElement,
  type ReactNode,
  type Ref,
} from "react";
import { Button, type ButtonProps } from "./Button";
import { cx } from "./cx";
import { Layer } from "./LayerRoot";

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
  // A controlled dialog only asks; its owner may refuse.
  const setOpen = (next: boolean) => {
    if (!controlled) setOwnOpen(next);
    onOpenChange?.(next);
  };
  const floating = useFloating({ open, onOpenChange: setOpen });
  const interactions = useInteractions([
    useClick(floating.context),
    useDismiss(floating.context, { outsidePressEvent: "mousedown" }),
    useRole(floating.context),
  ]);
  return { open, setOpen, floating, interactions, labelId, setLabelId, descriptionId, setDescriptionId };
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

export function DialogContent({ alignment, className, children }: DialogContentProps) {
  const state = useDialog();
  if (!state.open) return null;
  return (
    <Layer>
      <FloatingOverlay
        lockScroll
        className={cx(
          "z-40 flex bg-black/40 backdrop-blur-[2px]",
          alignment === "top-right" ? "items-start justify-end p-4" : "items-center justify-center p-4",
        )}
      >
        <FloatingFocusManager context={state.floating.context}>
          <div
            ref={state.floating.refs.setFloating}
            aria-labelledby={state.labelId}
            aria-describedby={state.descriptionId}
            className={cx("flex max-h-full flex-col gap-3 overflow-auto rounded-md bg-gray-dark p-6 text-moon shadow-2xl outline-none", className)}
            {...state.interactions.getFloatingProps()}
          >
            {children}
          </div>
        </FloatingFocusManager>
      </FloatingOverlay>
    </Layer>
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

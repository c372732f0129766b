import { useRef, type ComponentProps, type ReactNode } from "react";
import { cx } from "./cx";
import { LightCross } from "./icons";

export type ButtonVariant = "primary" | "secondary" | "delete";

export type ButtonProps = Omit<ComponentProps<"button">, "type"> & {
  variant?: ButtonVariant | (string & {});
  type?: "button" | "submit" | "reset";
};

const shape =
  "inline-flex items-center justify-center gap-2 rounded px-4 py-1.5 text-sm font-semibold select-none " +
  "outline-none focus-visible:ring-2 focus-visible:ring-moon focus-visible:ring-offset-2 focus-visible:ring-offset-gray-dark " +
  "disabled:cursor-default cursor-pointer";

const variants: Record<ButtonVariant, string> = {
  primary:
    "border-2 border-transparent bg-zelk text-gray-dark enabled:hover:bg-zelk-hover enabled:active:bg-zelk-pressed disabled:bg-zelk-disabled",
  secondary:
    "border-2 border-moon text-moon enabled:hover:border-zelk-hover enabled:hover:text-zelk-hover enabled:active:border-zelk-pressed enabled:active:text-zelk-pressed disabled:border-moon-thin disabled:text-moon-thin",
  delete:
    "border-2 border-transparent bg-red text-gray-dark enabled:hover:bg-red-hover enabled:active:bg-red-pressed disabled:bg-red-disabled",
};

export function Button({ variant, type = "button", className, ...rest }: ButtonProps) {
  const look = variant !== undefined && variant in variants ? cx(shape, variants[variant as ButtonVariant]) : undefined;
  return <button type={type} className={cx(look, className)} {...rest} />;
}

export function CloseButton({ className, ...rest }: Omit<ComponentProps<"button">, "type">) {
  return (
    <button
      type="button"
      className={cx(
        "inline-flex size-8 cursor-pointer items-center justify-center rounded text-xl text-moon outline-none",
        "enabled:hover:bg-gray enabled:active:bg-gray-light focus-visible:ring-2 focus-visible:ring-moon disabled:text-moon-thin",
        className,
      )}
      {...rest}
    >
      <LightCross />
    </button>
  );
}

export interface FileOpenButtonProps {
  variant?: ButtonProps["variant"];
  onOpen?: (file: File) => void;
  accept?: string;
  disabled?: boolean;
  id?: string;
  className?: string;
  children?: ReactNode;
}

export function FileOpenButton({ variant, onOpen, accept, disabled, id, className, children }: FileOpenButtonProps) {
  const input = useRef<HTMLInputElement>(null);
  return (
    <>
      <input
        ref={input}
        type="file"
        accept={accept}
        tabIndex={-1}
        className="hidden"
        onChange={(event) => {
          const file = event.currentTarget.files?.[0];
          // Cleared at once, so that picking the same file again is a change again.
          event.currentTarget.value = "";
          if (file) onOpen?.(file);
        }}
      />
      <Button
        variant={variant}
        id={id}
        className={className}
        disabled={disabled ?? !onOpen}
        onClick={() => input.current?.click()}
      >
        {children}
      </Button>
    </>
  );
}

import { useId, useState, type ChangeEvent, type FocusEvent, type HTMLInputTypeAttribute } from "react";
import { cx } from "./cx";
import { Input } from "./Input";

export type TextFieldErrorKind = "FormatError";

// The one text the kit gives itself: the error line when the owner has none.
export const formatErrorFallback = "Ett fel uppstod";

type FieldError = { kind: "FormatError" } | { kind: "native"; message: string };

// search() ignores a global pattern's lastIndex, so every check starts afresh.
const failsPattern = (text: string, regex: RegExp | undefined) => text !== "" && regex !== undefined && text.search(regex) === -1;

export type TextFieldState = "normal" | "success" | "error";

export interface TextFieldProps {
  value?: string;
  label?: string;
  labelPlacement?: "above" | "placeholder";
  id?: string;
  inputType?: HTMLInputTypeAttribute;
  errorMessages?: Partial<Record<TextFieldErrorKind, string>>;
  maxLength?: number;
  min?: number | string;
  max?: number | string;
  disabled?: boolean;
  required?: boolean;
  regex?: RegExp;
  onChange?: (value: string, event: ChangeEvent<HTMLInputElement> | FocusEvent<HTMLInputElement>) => void;
  onError?: (inError: boolean) => void;
  // Every text the field shows after an edit or a trim, whether it is valid or
  // not, for an owner that keeps the shown text itself.
  onTextChange?: (text: string) => void;
  compact?: boolean;
  trim?: boolean;
  className?: string;
}

export function TextField({
  value = "",
  label,
  labelPlacement = "above",
  id,
  inputType = "text",
  errorMessages,
  maxLength,
  min,
  max,
  disabled,
  required,
  regex,
  onChange,
  onError,
  onTextChange,
  compact,
  trim,
  className,
}: TextFieldProps) {
  const ownId = useId();
  const inputId = id ?? ownId;
  const [text, setText] = useState(value);
  const [focused, setFocused] = useState(false);
  // The browser's own complaint about the last text checked; a format error is
  // read from the text shown, so a text the owner puts in is judged as well.
  const [nativeError, setNativeError] = useState<string | null>(null);

  // A new value from the owner replaces what was typed.
  const [ownerValue, setOwnerValue] = useState(value);
  if (value !== ownerValue) {
    setOwnerValue(value);
    setText(value);
  }

  const error: FieldError | null = failsPattern(text, regex)
    ? { kind: "FormatError" }
    : nativeError === null
      ? null
      : { kind: "native", message: nativeError };

  // Reports the error for a text the field now holds; true when it is valid.
  const check = (next: string, field: HTMLInputElement): boolean => {
    if (failsPattern(next, regex)) {
      onError?.(true);
      return false;
    }
    if (field.checkValidity()) {
      setNativeError(null);
      onError?.(false);
      return true;
    }
    setNativeError(field.validationMessage);
    onError?.(true);
    return false;
  };

  const edit = (event: ChangeEvent<HTMLInputElement>) => {
    const next = event.currentTarget.value;
    setText(next);
    onTextChange?.(next);
    if (check(next, event.currentTarget)) onChange?.(next, event);
  };

  // Trimming may make a text valid (or not): it is checked again.
  const leave = (event: FocusEvent<HTMLInputElement>) => {
    setFocused(false);
    if (!trim) return;
    const trimmed = text.trim();
    if (trimmed === text) return;
    setText(trimmed);
    onTextChange?.(trimmed);
    const field = event.currentTarget;
    field.value = trimmed;
    if (check(trimmed, field)) onChange?.(trimmed, event);
  };

  const state: TextFieldState = error ? "error" : text === "" || !focused ? "normal" : "success";
  const message = error && (error.kind === "FormatError" ? (errorMessages?.FormatError ?? formatErrorFallback) : error.message);
  const floating = labelPlacement === "above" && !!label && !compact;
  const raised = focused || text !== "";

  return (
    <div className={cx("relative flex flex-col", floating && "pt-5", className)} data-state={state}>
      <Input
        id={inputId}
        type={inputType}
        value={text}
        maxLength={maxLength}
        min={min}
        max={max}
        disabled={disabled}
        required={required}
        error={state === "error"}
        placeholder={label && !floating ? label : undefined}
        className={cx("w-full", state === "success" && "border-zelk")}
        onChange={edit}
        onFocus={() => setFocused(true)}
        onBlur={leave}
      />
      {floating && (
        <label
          htmlFor={inputId}
          className={cx(
            "pointer-events-none absolute transition-[top,left,font-size] duration-150",
            raised ? "top-0 left-0 text-sm" : "top-[calc(1.25rem+0.4rem)] left-3 text-base",
            state === "error" ? "text-red" : state === "success" ? "text-zelk" : "text-moon-thin",
          )}
        >
          {label}
        </label>
      )}
      {!compact && (
        <div className="min-h-5 text-sm text-red" role={message ? "alert" : undefined}>
          {message && `* ${message}`}
        </div>
      )}
    </div>
  );
}

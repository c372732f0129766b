import type { Props } from "./look";

export const defaultFormSize = 300;
// A form's height counts its caption bar, which the window draws itself.
export const formCaptionHeight = 32;

export function formAreaSize(props: Props): { width: number; height: number } {
  const num = (name: string) => (typeof props[name] === "number" ? (props[name] as number) : undefined);
  return {
    width: num("ClientWidth") ?? num("Width") ?? defaultFormSize,
    height: num("ClientHeight") ?? (num("Height") ?? defaultFormSize) - formCaptionHeight,
  };
}

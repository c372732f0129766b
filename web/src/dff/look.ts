// Placement and look shared by every control: position by `Align` and the
// layout properties, fonts, colours, pointer and tooltip. Works on the raw
// properties, so a placeholder that kept unchecked ones is drawn too; what
// cannot be shown is reported through `log`.

import type { CSSProperties } from "react";
import { cssColor } from "./colors";

export type Props = Record<string, unknown>;
type Log = (message: string) => void;

const numberProp = (props: Props, name: string) => (typeof props[name] === "number" ? (props[name] as number) : undefined);
const stringProp = (props: Props, name: string) => (typeof props[name] === "string" ? (props[name] as string) : undefined);

export function controlName(props: Props): string {
  return stringProp(props, "Name") ?? "";
}

export function placement(props: Props): CSSProperties {
  const width = numberProp(props, "Width");
  const height = numberProp(props, "Height");
  switch (props.Align) {
    case "alTop":
      return { left: 0, top: 0, right: 0, height };
    case "alBottom":
      return { left: 0, bottom: 0, right: 0, height };
    case "alLeft":
      return { left: 0, top: 0, bottom: 0, width };
    case "alRight":
      return { right: 0, top: 0, bottom: 0, width };
    case "alClient":
      return { left: 0, top: 0, right: 0, bottom: 0 };
    default:
      return { left: numberProp(props, "Left") ?? 0, top: numberProp(props, "Top") ?? 0, width, height };
  }
}

interface FontFace {
  family: string;
  weight?: CSSProperties["fontWeight"];
}

const fontFaces: Record<string, FontFace> = {
  "lucida sans": { family: "Lucida Sans, Open Sans, sans-serif" },
  "arial black": { family: "Arial Black, Archivo Black, sans-serif", weight: "normal" },
  arial: { family: "Arial, Open Sans, sans-serif" },
  "arial unicode ms": { family: "Arial, Open Sans, sans-serif" },
  system: { family: "Open Sans, sans-serif", weight: 600 },
  "ms sans serif": { family: "Open Sans, sans-serif" },
};

// The font's own weight is kept by faces that are drawn at a fixed weight.
const fixedWeightFonts = new Set(["system", "arial black"]);

export function fontLook(props: Props, log: Log, prefix = "Font"): CSSProperties {
  const style: CSSProperties = {};
  const height = numberProp(props, `${prefix}.Height`);
  if (height !== undefined) style.fontSize = `${-height}px`;
  const fontName = stringProp(props, `${prefix}.Name`);
  const lowerName = fontName?.toLowerCase();
  if (fontName !== undefined) {
    const face = fontFaces[lowerName!];
    if (face) {
      style.fontFamily = face.family;
      if (face.weight !== undefined) style.fontWeight = face.weight;
    } else {
      log(`Unsupported Font.Name: '${fontName}' (${controlName(props)})`);
    }
  }
  if (props[`${prefix}.Color`] !== undefined) style.color = cssColor(props[`${prefix}.Color`], log);
  const fontStyle = props[`${prefix}.Style`];
  if (Array.isArray(fontStyle)) {
    if (!fixedWeightFonts.has(lowerName ?? "")) style.fontWeight = fontStyle.includes("fsBold") ? 700 : "normal";
    const lines = [fontStyle.includes("fsUnderline") && "underline", fontStyle.includes("fsStrikeOut") && "line-through"];
    style.textDecoration = lines.filter(Boolean).join(" ") || "none";
    style.fontStyle = fontStyle.includes("fsItalic") ? "italic" : "normal";
  }
  return style;
}

const cursors: Record<string, CSSProperties["cursor"] | null> = {
  crDefault: undefined,
  crArrow: "default",
  crCross: "crosshair",
  crIBeam: "text",
  crSizeNESW: "nesw-resize",
  crSizeNS: "ns-resize",
  crSizeNWSE: "nwse-resize",
  crSizeWE: "ew-resize",
  crHourGlass: "wait",
  crNoDrop: "no-drop",
  crHSplit: "col-resize",
  crVSplit: "row-resize",
  crNo: "not-allowed",
  crAppStart: "progress",
  crHelp: "help",
  // Pointers with no CSS counterpart.
  crUpArrow: null,
  crDrag: null,
  crMultiDrag: null,
  crSQLWait: null,
};

export function cursorLook(props: Props, log: Log): CSSProperties {
  const cursor = props.Cursor;
  if (cursor === undefined) return {};
  const css = typeof cursor === "string" && Object.hasOwn(cursors, cursor) ? cursors[cursor] : null;
  if (css === null) {
    log(`Cursor '${String(cursor)}' not impelemented (${controlName(props)})`);
    return {};
  }
  return css === undefined ? {} : { cursor: css };
}

// Controls whose ground is the window colour unless they set one.
const windowGroundClasses = new Set(["TVSText", "TVSEdit", "TVSEdit32"]);

export function backgroundLook(type: string, props: Props, log: Log): CSSProperties {
  if (props.Color !== undefined) return { backgroundColor: cssColor(props.Color, log) };
  if (windowGroundClasses.has(type)) return { backgroundColor: cssColor("clWindow", log) };
  if (type === "TZELKForm") return { backgroundColor: cssColor("clBtnFace", log) };
  return {};
}

export interface Look {
  style: CSSProperties;
  title?: string;
}

// Everything common to one control, computed once when it is built.
export function controlLook(type: string, props: Props, log: Log): Look {
  const style: CSSProperties = {
    position: "absolute",
    overflow: "hidden",
    boxSizing: "border-box",
    ...placement(props),
    ...fontLook(props, log),
    ...backgroundLook(type, props, log),
    ...cursorLook(props, log),
  };
  const hint = stringProp(props, "Hint");
  return { style, title: props.ShowHint === true && hint !== undefined ? hint : undefined };
}

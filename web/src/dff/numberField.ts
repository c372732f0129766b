// What a number field (TVSEdit, TVSEdit32) shows, which typing it takes, and
// the value it writes. Plain functions of the field's properties and the
// value read.

import { countMaskBits, depositMasked, extractMasked, parseMask, type MaskWidth } from "./mask";

export type NumericType = "ntDecimal" | "ntSignedDecimal" | "ntUnsigned" | "ntSigned" | "ntHexadecimal";

export interface NumberFieldSpec {
  numericType: NumericType;
  maskText: string;
  width: MaskWidth;
  scale: number;
  offset: number;
  decimals: number;
}

export interface NumberFieldProps {
  NumericType: NumericType;
  ParamMaskStr: string;
  Scale: number;
  Offset?: number;
  Decimals?: number;
}

export function numberFieldSpec(props: NumberFieldProps, width: MaskWidth): NumberFieldSpec {
  return {
    numericType: props.NumericType,
    maskText: props.ParamMaskStr,
    width,
    scale: props.Scale,
    offset: props.Offset ?? 0,
    decimals: props.Decimals ?? 0,
  };
}

export const isSigned = (type: NumericType) => type === "ntSigned" || type === "ntSignedDecimal";
export const takesFractions = (type: NumericType) => type === "ntDecimal" || type === "ntSignedDecimal";
const isHex = (type: NumericType) => type === "ntHexadecimal";

// The masked bits of the value; signed types read the top bit of the width as
// the sign, which only a full-width mask reaches.
export function rawNumber(spec: NumberFieldSpec, value: number | undefined): number {
  const raw = extractMasked(value ?? 0, parseMask(spec.maskText, spec.width), spec.width);
  if (isSigned(spec.numericType) && raw >= 2 ** (spec.width - 1)) return raw - 2 ** spec.width;
  return raw;
}

// The number a user reads (scaled, offset), used for the limit colours too.
export function shownNumber(spec: NumberFieldSpec, value: number | undefined): number {
  const raw = rawNumber(spec, value);
  return isHex(spec.numericType) ? raw : raw * spec.scale + spec.offset;
}

export function shownText(spec: NumberFieldSpec, value: number | undefined): string {
  const raw = rawNumber(spec, value);
  if (isHex(spec.numericType)) {
    const digits = Math.ceil(countMaskBits(parseMask(spec.maskText, spec.width), spec.width) / 4);
    return raw.toString(16).toUpperCase().padStart(digits, "0");
  }
  return (raw * spec.scale + spec.offset).toFixed(spec.decimals);
}

// A typed text as the field takes it ("," read as ".", letters upper-cased),
// or undefined when the field refuses the change. A field takes every form
// it shows: a minus where its offset reaches below zero, a point where it
// shows decimals.
export function acceptTyping(spec: NumberFieldSpec, typed: string): string | undefined {
  const text = typed.replaceAll(",", ".").toUpperCase();
  let pattern: RegExp;
  if (isHex(spec.numericType)) {
    pattern = /^[0-9A-F]*$/;
  } else {
    const sign = isSigned(spec.numericType) || typingLimits(spec).lower < 0 ? "-?" : "";
    const fraction = takesFractions(spec.numericType) || spec.decimals > 0 ? "(\\.\\d*)?" : "";
    pattern = new RegExp(`^${sign}\\d*${fraction}$`);
  }
  return pattern.test(text) ? text : undefined;
}

function parseTyped(spec: NumberFieldSpec, text: string): number {
  if (isHex(spec.numericType)) return text === "" ? NaN : parseInt(text, 16);
  if (!/\d/.test(text)) return NaN;
  return Number(text);
}

// Limits come out of float arithmetic (32767 × 0.1); shown without its noise.
function limitText(limit: number): string {
  return String(parseFloat(limit.toPrecision(12)));
}

export function typingLimits(spec: NumberFieldSpec): { lower: number; upper: number } {
  const bits = countMaskBits(parseMask(spec.maskText, spec.width), spec.width);
  const step = isHex(spec.numericType) ? 1 : spec.scale;
  const offset = isHex(spec.numericType) ? 0 : spec.offset;
  if (isSigned(spec.numericType) && bits === spec.width) {
    return {
      lower: -(2 ** (spec.width - 1)) * step + offset,
      upper: (2 ** (spec.width - 1) - 1) * step + offset,
    };
  }
  return { lower: offset, upper: (2 ** bits - 1) * step + offset };
}

// The first message that applies to a taken text, or undefined when valid.
export function typingError(spec: NumberFieldSpec, text: string): string | undefined {
  const number = parseTyped(spec, text);
  if (!Number.isFinite(number)) return "Value must be a number";
  const { lower, upper } = typingLimits(spec);
  if (number < lower) return `Value must be greater than ${limitText(lower)}`;
  if (number > upper) return `Value must be less than ${limitText(upper)}`;
  // A number between two steps would be written rounded, not as shown.
  if (!isHex(spec.numericType)) {
    const steps = (number - spec.offset) / spec.scale;
    if (Math.abs(steps - Math.round(steps)) > 1e-9 * Math.max(1, Math.abs(steps))) return `Value must be in steps of ${limitText(spec.scale)}`;
  }
  return undefined;
}

// The new parameter value for a committed text: the typed number, unscaled,
// deposited into the current value under the mask; undefined commits nothing.
export function committedValue(spec: NumberFieldSpec, current: number, text: string): number | undefined {
  const raw = isHex(spec.numericType)
    ? parseTyped(spec, text)
    : Math.round((parseTyped(spec, text) - spec.offset) / spec.scale);
  if (!Number.isFinite(raw)) return undefined;
  return depositMasked(current, raw, parseMask(spec.maskText, spec.width), spec.width);
}

// A 32-bit field reads P (high half) and P + 1 (low half).
export const joinWords = (high: number, low: number) => high * 65536 + low;
export const splitWords = (value: number): [high: number, low: number] => [Math.floor(value / 65536), value % 65536];

export interface LimitColors {
  minVal?: number;
  maxVal?: number;
}

// Which limit colour applies to the shown number; none when the limits are
// equal (both absent counts as equal).
export function limitSide(limits: LimitColors, shown: number): "min" | "max" | undefined {
  const minVal = limits.minVal ?? 0;
  const maxVal = limits.maxVal ?? 0;
  if (minVal === maxVal) return undefined;
  if (shown < minVal) return "min";
  if (shown > maxVal) return "max";
  return undefined;
}

import { describe, expect, it } from "vitest";
import {
  acceptTyping,
  committedValue,
  joinWords,
  limitSide,
  shownText,
  splitWords,
  typingError,
  type NumberFieldSpec,
} from "./numberField";

const field = (overrides: Partial<NumberFieldSpec>): NumberFieldSpec => ({
  numericType: "ntUnsigned",
  maskText: "FFFF",
  width: 16,
  scale: 1,
  offset: 0,
  decimals: 0,
  ...overrides,
});

describe("number field display", () => {
  const cases: { name: string; spec: NumberFieldSpec; value: number | undefined; shown: string }[] = [
    { name: "mask 00F0 on 0x1234", spec: field({ maskText: "00F0" }), value: 0x1234, shown: "3" },
    { name: "signed FFFF on 0xFFFF", spec: field({ numericType: "ntSigned" }), value: 0xffff, shown: "-1" },
    { name: "signed decimal FFFF on 0x8000", spec: field({ numericType: "ntSignedDecimal" }), value: 0x8000, shown: "-32768" },
    { name: "signed with mask 7FFF", spec: field({ numericType: "ntSigned", maskText: "7FFF" }), value: 0xffff, shown: "32767" },
    { name: "unsigned FFFF on 0xFFFF", spec: field({}), value: 0xffff, shown: "65535" },
    { name: "hex mask 0FF0 pads to two digits", spec: field({ numericType: "ntHexadecimal", maskText: "0FF0" }), value: 0x1054, shown: "05" },
    { name: "hex mask 0FFF pads to three digits", spec: field({ numericType: "ntHexadecimal", maskText: "0FFF" }), value: 0x00ab, shown: "0AB" },
    { name: "hex mask 0001 one digit", spec: field({ numericType: "ntHexadecimal", maskText: "0001" }), value: 1, shown: "1" },
    { name: "scale 0.1, one decimal", spec: field({ numericType: "ntDecimal", scale: 0.1, decimals: 1 }), value: 215, shown: "21.5" },
    { name: "scale and offset", spec: field({ scale: 0.5, offset: -40, decimals: 1 }), value: 100, shown: "10.0" },
    { name: "unread shows the zero value", spec: field({ offset: 5 }), value: undefined, shown: "5" },
    { name: "32-bit joined", spec: field({ width: 32, maskText: "FFFFFFFF" }), value: joinWords(0x0001, 0x0002), shown: "65538" },
    { name: "32-bit signed", spec: field({ width: 32, maskText: "FFFFFFFF", numericType: "ntSigned" }), value: joinWords(0xffff, 0xfffe), shown: "-2" },
  ];
  it.each(cases)("$name", ({ spec, value, shown }) => {
    expect(shownText(spec, value)).toBe(shown);
  });
});

describe("number field typing", () => {
  const cases: { name: string; spec: NumberFieldSpec; typed: string; taken: string | undefined }[] = [
    { name: "digits", spec: field({}), typed: "123", taken: "123" },
    { name: "minus refused for unsigned", spec: field({}), typed: "-1", taken: undefined },
    { name: "minus for signed", spec: field({ numericType: "ntSigned" }), typed: "-1", taken: "-1" },
    { name: "a lone minus while typing", spec: field({ numericType: "ntSigned" }), typed: "-", taken: "-" },
    { name: "fraction refused for integers", spec: field({ numericType: "ntSigned" }), typed: "1.5", taken: undefined },
    { name: "comma read as point", spec: field({ numericType: "ntDecimal" }), typed: "21,7", taken: "21.7" },
    { name: "signed fraction", spec: field({ numericType: "ntSignedDecimal" }), typed: "-0.5", taken: "-0.5" },
    { name: "two points refused", spec: field({ numericType: "ntDecimal" }), typed: "1.2.3", taken: undefined },
    { name: "hex letters upper-cased", spec: field({ numericType: "ntHexadecimal" }), typed: "ab", taken: "AB" },
    { name: "hex refuses G", spec: field({ numericType: "ntHexadecimal" }), typed: "G", taken: undefined },
    { name: "empty hex allowed", spec: field({ numericType: "ntHexadecimal" }), typed: "", taken: "" },
    { name: "letters refused for decimals", spec: field({}), typed: "1e3", taken: undefined },
    // A field takes every form it shows.
    { name: "minus where the offset reaches below zero", spec: field({ offset: -40 }), typed: "-40", taken: "-40" },
    { name: "minus refused for an offset above zero", spec: field({ offset: 5 }), typed: "-", taken: undefined },
    { name: "point where decimals are shown", spec: field({ scale: 0.5, decimals: 1 }), typed: "21.", taken: "21." },
  ];
  it.each(cases)("$name", ({ spec, typed, taken }) => {
    expect(acceptTyping(spec, typed)).toBe(taken);
  });
});

describe("number field limits", () => {
  const cases: { name: string; spec: NumberFieldSpec; text: string; error: string | undefined }[] = [
    { name: "empty text", spec: field({}), text: "", error: "Value must be a number" },
    { name: "lone minus", spec: field({ numericType: "ntSigned" }), text: "-", error: "Value must be a number" },
    { name: "empty hex", spec: field({ numericType: "ntHexadecimal" }), text: "", error: "Value must be a number" },
    { name: "mask 7FFF upper limit", spec: field({ numericType: "ntSigned", maskText: "7FFF" }), text: "32767", error: undefined },
    { name: "mask 7FFF above", spec: field({ numericType: "ntSigned", maskText: "7FFF" }), text: "32768", error: "Value must be less than 32767" },
    { name: "mask 7FFF below", spec: field({ numericType: "ntSigned", maskText: "7FFF" }), text: "-1", error: "Value must be greater than 0" },
    { name: "signed full mask lower", spec: field({ numericType: "ntSigned" }), text: "-32768", error: undefined },
    { name: "signed full mask below", spec: field({ numericType: "ntSigned" }), text: "-32769", error: "Value must be greater than -32768" },
    { name: "mask 00F0 above", spec: field({ maskText: "00F0" }), text: "16", error: "Value must be less than 15" },
    { name: "hex above mask", spec: field({ numericType: "ntHexadecimal", maskText: "0FF0" }), text: "100", error: "Value must be less than 255" },
    { name: "hex at mask", spec: field({ numericType: "ntHexadecimal", maskText: "0FF0" }), text: "FF", error: undefined },
    { name: "scaled upper", spec: field({ numericType: "ntDecimal", scale: 0.1, decimals: 1 }), text: "6553.6", error: "Value must be less than 6553.5" },
    { name: "offset lower", spec: field({ numericType: "ntSignedDecimal", maskText: "00FF", offset: -40 }), text: "-41", error: "Value must be greater than -40" },
    { name: "between two steps", spec: field({ numericType: "ntDecimal", scale: 0.1, decimals: 1 }), text: "21.74", error: "Value must be in steps of 0.1" },
    { name: "off the steps of an offset", spec: field({ scale: 2, offset: 0.5 }), text: "1", error: "Value must be in steps of 2" },
    { name: "on a step despite float noise", spec: field({ numericType: "ntDecimal", scale: 0.1, decimals: 1 }), text: "6553.5", error: undefined },
    { name: "on a step of a negative offset", spec: field({ scale: 0.5, offset: -40, decimals: 1 }), text: "-39.5", error: undefined },
    { name: "32-bit unsigned upper", spec: field({ width: 32, maskText: "FFFFFFFF" }), text: "4294967296", error: "Value must be less than 4294967295" },
  ];
  it.each(cases)("$name", ({ spec, text, error }) => {
    expect(typingError(spec, text)).toBe(error);
  });
});

describe("number field commit", () => {
  const cases: { name: string; spec: NumberFieldSpec; current: number; text: string; written: number | undefined }[] = [
    { name: "5 into mask 00F0", spec: field({ maskText: "00F0" }), current: 0x1234, text: "5", written: 0x1254 },
    { name: "scaled 21.7", spec: field({ numericType: "ntDecimal", scale: 0.1, decimals: 1 }), current: 215, text: "21.7", written: 217 },
    { name: "offset removed", spec: field({ scale: 0.5, offset: -40 }), current: 0, text: "10", written: 100 },
    { name: "negative in two's complement", spec: field({ numericType: "ntSigned" }), current: 0, text: "-1", written: 0xffff },
    { name: "hex", spec: field({ numericType: "ntHexadecimal", maskText: "0FF0" }), current: 0x1004, text: "AB", written: 0x1ab4 },
    { name: "not a number commits nothing", spec: field({}), current: 7, text: "-", written: undefined },
    { name: "32-bit", spec: field({ width: 32, maskText: "FFFFFFFF" }), current: 0, text: "65538", written: 0x00010002 },
  ];
  it.each(cases)("$name", ({ spec, current, text, written }) => {
    expect(committedValue(spec, current, text)).toBe(written);
  });

  it("splits a 32-bit value into the high and the low word", () => {
    expect(splitWords(0x00010002)).toEqual([1, 2]);
    expect(splitWords(0xffff0000)).toEqual([0xffff, 0]);
  });
});

describe("limit colours", () => {
  it.each([
    { minVal: undefined, maxVal: undefined, shown: -5, side: undefined },
    { minVal: 10, maxVal: 10, shown: 0, side: undefined },
    { minVal: 10, maxVal: 20, shown: 9, side: "min" },
    { minVal: 10, maxVal: 20, shown: 10, side: undefined },
    { minVal: 10, maxVal: 20, shown: 21, side: "max" },
    { minVal: undefined, maxVal: 20, shown: -1, side: "min" },
  ] as const)("min $minVal max $maxVal shown $shown", ({ minVal, maxVal, shown, side }) => {
    expect(limitSide({ minVal, maxVal }, shown)).toBe(side);
  });
});

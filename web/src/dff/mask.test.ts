import { describe, expect, it } from "vitest";
import { countMaskBits, depositMasked, extractMasked, parseMask, type MaskWidth } from "./mask";

describe("mask arithmetic", () => {
  const cases: { mask: string; width: MaskWidth; value: number; extracted: number; deposit: number; result: number }[] = [
    { mask: "00F0", width: 16, value: 0x1234, extracted: 3, deposit: 5, result: 0x1254 },
    { mask: "0F0", width: 16, value: 0x1234, extracted: 3, deposit: 0xf, result: 0x12f4 },
    { mask: "FFFF", width: 16, value: 0xffff, extracted: 0xffff, deposit: 0x1234, result: 0x1234 },
    { mask: "8001", width: 16, value: 0x8000, extracted: 2, deposit: 1, result: 0x0001 },
    // Scattered bits are packed in order: bits 12, 8 and 0.
    { mask: "1101", width: 16, value: 0x1001, extracted: 0b101, deposit: 0b010, result: 0x0100 },
    // A mask wider than the width is cut to it.
    { mask: "1FFFF", width: 16, value: 0x10000 + 7, extracted: 7, deposit: 1, result: 1 },
    { mask: "FFFFFFFF", width: 32, value: 0xfffffffe, extracted: 0xfffffffe, deposit: 0x00010002, result: 0x00010002 },
    { mask: "FFFF0000", width: 32, value: 0x12345678, extracted: 0x1234, deposit: 0xabcd, result: 0xabcd5678 },
    { mask: "80000000", width: 32, value: 0x80000000, extracted: 1, deposit: 0, result: 0 },
    // Negative fields go in as two's complement; only the mask's bits change.
    { mask: "FFFF", width: 16, value: 0, extracted: 0, deposit: -1, result: 0xffff },
    { mask: "00FF", width: 16, value: 0x1200, extracted: 0, deposit: -2, result: 0x12fe },
    { mask: "FFFFFFFF", width: 32, value: 5, extracted: 5, deposit: -1, result: 0xffffffff },
  ];
  it.each(cases)("mask $mask on $value", ({ mask, width, value, extracted, deposit, result }) => {
    const bits = parseMask(mask, width);
    expect(extractMasked(value, bits, width)).toBe(extracted);
    expect(depositMasked(value, deposit, bits, width)).toBe(result);
  });

  it("drops field bits beyond the mask's width", () => {
    expect(depositMasked(0x1234, 0x1f, parseMask("00F0", 16), 16)).toBe(0x12f4);
  });

  it("counts the set bits within the width", () => {
    expect(countMaskBits(parseMask("0FF0", 16), 16)).toBe(8);
    expect(countMaskBits(parseMask("FFFFFFFF", 32), 32)).toBe(32);
    expect(countMaskBits(parseMask("", 16), 16)).toBe(0);
  });
});

import { describe, expect, it } from "vitest";
import { formatPickerNumber, formatRanges, parseRanges } from "./numberRanges";

const oneTo99 = Array.from({ length: 99 }, (_, i) => i + 1);
const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe("parseRanges", () => {
  it.each([
    ["1-3,5", oneTo99, [1, 2, 3, 5]],
    ["5-3", oneTo99, [5]],
    ["10–12 , 20", oneTo99, [10, 11, 12, 20]],
    ["0-150", oneTo99, oneTo99],
    ["no digits here", oneTo99, []],
    ["", oneTo99, []],
    ["7 ‐ 9", oneTo99, [7, 8, 9]], // hyphen
    ["7—9", oneTo99, [7, 8, 9]], // em dash
    ["7 − 9", oneTo99, [7, 8, 9]], // minus sign
    ["7 , - 9", oneTo99, [7, 9]], // a dash after a comma joins nothing
    ["3, 3, 1", oneTo99, [1, 3]],
    ["1-10", [10, 2, 4, 3], [10, 2, 4, 3]], // option order, not number order
    ["1-10", [2, 4, 8], [2, 4, 8]],
    ["5", [], []],
    ["99999999999999999999-1", oneTo99, []],
  ])("%j over %j gives %j", (text, options, expected) => {
    expect(parseRanges(text, options)).toEqual(expected);
  });
});

describe("formatRanges", () => {
  it.each([
    [[1, 2, 3, 5], "1-3, 5"],
    [[1, 2, 5], "1, 2, 5"],
    [[5, 3, 1, 2], "1-3, 5"],
    [[], ""],
    [[7], "7"],
    [range(1, 99), "1-99"],
    [[1, 2, 4, 5, 6, 9, 10], "1, 2, 4-6, 9, 10"],
  ])("%j is written %j", (values, expected) => {
    expect(formatRanges(values)).toBe(expected);
  });

  it("reads back what it writes", () => {
    const values = [1, 2, 3, 7, 8, 20, 22, 23, 24, 25];
    expect(parseRanges(formatRanges(values), oneTo99)).toEqual(values);
  });
});

describe("formatPickerNumber", () => {
  it.each([
    [7, "07"],
    [0, "00"],
    [63, "63"],
    [123, "123"],
    [undefined, ""],
    [null, ""],
  ])("%j is shown as %j", (value, expected) => {
    expect(formatPickerNumber(value)).toBe(expected);
  });
});

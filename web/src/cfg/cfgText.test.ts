import { describe, expect, it } from "vitest";
import { parseCfgText, writeCfgText, type CfgTextVariant } from "./cfgText";
import { formatHexWords } from "./hexWords";

function sparse(entries: [number, number][]): (number | undefined)[] {
  const params: (number | undefined)[] = [];
  for (const [param, word] of entries) params[param] = word;
  return params;
}

describe("formatHexWords", () => {
  it.each([
    [4660, "$", "$1234"],
    [[1, 2], "", "00010002"],
    [[0xabcd, 0], "$", "$ABCD0000"],
    [0x12345, "$", "$12345"],
    [[], "$", "$"],
  ] as const)("%j with %j gives %j", (values, prefix, expected) => {
    expect(formatHexWords(values, prefix)).toBe(expected);
  });

  it("uses $ when no prefix is given", () => {
    expect(formatHexWords(0x40)).toBe("$0040");
  });
});

describe("parseCfgText", () => {
  it("reads blocks into a dense array with zeros where nothing was written", () => {
    const result = parseCfgText("P0010 1234 abcd");
    expect(result).toEqual({ ok: true, params: [...Array(16).fill(0), 0x1234, 0xabcd] });
  });

  it.each([
    ["00010002", [1, 2]],
    ["\tp0002\r\n0003\n P0000 0001", [1, 0, 3]],
    ["", []],
    ["P0005", []],
    ["P3FFF FFFF", [...Array(0x3fff).fill(0), 0xffff]],
  ])("reads %j", (text, params) => {
    expect(parseCfgText(text)).toEqual({ ok: true, params });
  });

  it.each([
    ["P0010 1234 P0010 5678", "Overwriting value at $0010 with 5678"],
    ["P3FFF 0001 0002", "paramCursor overflow ($4000)"],
    // The cursor left by the first block counts, although the jump leads back to 0.
    ["P3FFF 0001 P0000", "paramCursor overflow ($4000)"],
    ["P12G4", "Invalid position format: expected Phhhh, got '12G4'."],
    ["P12", "Invalid position format: expected Phhhh, got '12'."],
    ["P0000 12 34", "Invalid parameter format: expected hhhh, got '12 3'."],
    ["P0000 abc", "Invalid parameter format: expected hhhh, got 'abc'."],
    ["# x", "Unexpected char '#'."],
    ["R0000 0001", "Unexpected char 'R'."],
    ["P0000 0001,0002", "Unexpected char ','."],
  ])("fails on %j with %j", (text, message) => {
    expect(parseCfgText(text)).toEqual({ ok: false, message });
  });
});

describe("writeCfgText, plain form", () => {
  it.each([
    ["separate blocks", sparse([[0x20, 1], [0x21, 2], [0x30, 3]]), "P0020\n0001 0002\n\nP0030\n0003\n"],
    [
      "a run across a multiple of 256",
      sparse([0xfe, 0xff, 0x100, 0x101, 0x102, 0x103, 0x104, 0x105].map((p) => [p, p])),
      "P00FE\n00FE 00FF\n\n0100 0101 0102 0103 0104 0105\n",
    ],
    [
      "17 consecutive words",
      sparse(Array.from({ length: 17 }, (_, i) => [i, i])),
      "P0000\n" +
        "0000 0001 0002 0003 0004 0005 0006 0007 0008 0009 000A 000B 000C 000D 000E 000F\n" +
        "0010\n",
    ],
    ["a block opening at 256", sparse([[0x100, 0xbeef]]), "P0100\nBEEF\n"],
    ["nothing", [], "\n"],
  ])("writes %s", (_name, params, text) => {
    expect(writeCfgText(params)).toBe(text);
  });

  it("reads back what it wrote", () => {
    const params = Array.from({ length: 600 }, (_, i) => (i * 7919) & 0xffff);
    expect(parseCfgText(writeCfgText(params))).toEqual({ ok: true, params });
  });
});

describe("writeCfgText, smoke-configuration form", () => {
  const header =
    "\n" +
    "        #@raw\n" +
    "        # Disable reboot and reordering of writes\n" +
    "\n" +
    "        # Disable user logic and smoke task\n" +
    "        P0040\n" +
    "        0000 0000\n" +
    "\n" +
    "        # Set checksum to 0000 0000 during upload\n" +
    "        P0106\n" +
    "        0000 0000\n" +
    "        ";
  const footer = (watchdogWord: string) =>
    "\n" +
    "        # Re-enable user logic and smoke task\n" +
    "        P0040\n" +
    "        0001 0001\n" +
    "\n" +
    "        # Trigger Vorqan watchdog setting\n" +
    "        P0042\n" +
    `        ${watchdogWord}\n` +
    "        ";

  it("frames the body and writes the checksum after it", () => {
    const params = sparse([[66, 5], [67, 0x1234], [256, 0xaaaa], [257, 0xbbbb], [262, 0x1111], [263, 0x2222], [264, 0x3333]]);
    expect(writeCfgText(params, "smokeConfig")).toBe(
      header +
        "P0042\n0005 1234\n\nP0100\nAAAA BBBB\n\nP0108\n3333\n" +
        "P0106\n1111 2222\n" +
        footer("8005"),
    );
  });

  it("adds one empty line without a checksum and sets bit 15 of a missing parameter 66", () => {
    expect(writeCfgText(sparse([[256, 1]]), "smokeConfig")).toBe(header + "P0100\n0001\n" + "\n" + footer("8000"));
  });

  it("refuses an unknown variant", () => {
    expect(() => writeCfgText([], "other" as CfgTextVariant)).toThrow("Unhandled case: other");
  });
});

import i18next from "i18next";
import { beforeAll, describe, expect, it } from "vitest";
import { resources } from "../i18n/i18n";
import { filterItems, hideAll, isShown, showAll, toggleKind } from "./filter";
import { describeEntry, interpretEntry, kindLabel, logProductOf, valueCells, type InterpretedEntry } from "./interpret";
import { decodeEntry, type RawLogEntry, type Word } from "./ringBuffer";
import { dateCell, separatorAbove } from "./table";

const t = i18next.createInstance();
beforeAll(() => t.init({ lng: "en", resources, ns: ["text"], defaultNS: "text", interpolation: { escapeValue: false } }));
const tr = (key: string, values?: Record<string, unknown>) => t.t(key, values);

// resource 1 eeprom, 3 platform
const entry = (resource: Word, paramNr: Word, newValue: Word, oldValue: Word): RawLogEntry => ({
  address: 0x1100,
  words: decodeEntry([resource, 0x3021, 0x6000, 5, 0, paramNr, newValue, oldValue]),
});

function rows(raw: RawLogEntry, product: "GZ5-1_004" | "P49" = "GZ5-1_004") {
  return interpretEntry(raw, product, tr).map((e) => [describeEntry(tr, e), valueCells(tr, e)]);
}

describe("log entries", () => {
  it.each([
    { name: "startup", words: [3, 0x8000, 0x8000, 0x8000], shown: "System started" },
    { name: "watchdog", words: [3, 0x8002, 0x8002, 0x8002], shown: "Watchdog timeout (no communication)" },
    { name: "watchdog reset", words: [3, 0x8003, 0x8003, 0x8003], shown: "Watchdog reset (communication)" },
    { name: "an unknown code", words: [3, 0x8004, 0x8004, 0x8004], shown: "Unknown event: $8004 $8004 $8004" },
    { name: "a code without its flag", words: [3, 0x0002, 0x0002, 0x0002], shown: "Unknown event: $0002 $0002 $0002" },
    { name: "words that differ", words: [3, 0x8002, 0x8002, 0x8001], shown: "Unknown event: $8002 $8002 $8001" },
    { name: "missing words", words: [3, undefined, 0x8002, undefined], shown: "Unknown event: ? $8002 ?" },
    { name: "another resource", words: [5, 1, 2, 3], shown: "Unknown resource 5" },
  ])("a platform entry: $name", ({ words: [resource, paramNr, newValue, oldValue], shown }) => {
    expect(rows(entry(resource, paramNr, newValue, oldValue))).toEqual([[shown, undefined]]);
  });

  it("reads an entry that was not read as an unknown resource", () => {
    expect(rows({ address: 0x1100 })).toEqual([["Unknown resource ?", undefined]]);
  });

  it("decodes a changed fire flag", () => {
    expect(rows(entry(1, 32, 0x0002, 0x0000))).toEqual([["Fire state", ["off", "on"]]]);
  });

  it("decodes only the changed data points of a shared parameter", () => {
    expect(rows(entry(1, 3, 0x0000, 0x0a00))).toEqual([["Watchdog timeout", ["10s", "off"]]]);
  });

  it("reads a P49's parameters with its own table", () => {
    expect(rows(entry(1, 3, 0x0000, 0x0a00), "P49")).toEqual([["Watchdog timeout", ["2.5s", "off"]]]);
  });

  it("shows a parameter no data point explains with its hex words", () => {
    expect(rows(entry(2, 9999, 0x00ab, 0x1234))).toEqual([["Unknown parameter 9999", ["1234", "00AB"]]]);
    expect(rows(entry(2, undefined, undefined, 1))).toEqual([["Unknown parameter ?", ["0001", "?"]]]);
  });

  it("counts every data point of the parameter as changed when a value is missing", () => {
    const shown = rows(entry(1, 32, undefined, 0x0002));
    expect(shown.length).toBeGreaterThan(1);
    expect(shown).toContainEqual(["Fire state", ["on", "?"]]);
  });

  it.each([
    ["GZ6-1 2.3.4", "GZ5-1_004"],
    ["P49 1.0.0", "P49"],
    ["NW7 1.0.0", undefined],
  ])("reads the log of %s with %s", (answer, product) => {
    expect(logProductOf(answer)).toBe(product);
  });
});

describe("filter", () => {
  const kinds = (list: string[]): InterpretedEntry[] =>
    list.map((kind) => ({ type: "unknownResource", kind: kind as "unknownResource", resource: 1, time: undefined, seqnr: 0 }));

  it("counts the kinds, most frequent first, then by label", () => {
    const items = filterItems(tr, kinds(["watchdog", "statusFlagFire", "watchdog", "startup", "unknownParameter", "nonsense"]));
    expect(items.map((i) => `${i.label} (${i.count})`)).toEqual([
      "Watchdog timeout (no communication) (2)",
      "Fire state (1)",
      "System started (1)",
      "Unknown (1)",
      "Unknown parameter (1)",
    ]);
  });

  it("toggles kinds against the default", () => {
    const hidden = toggleKind(showAll, "watchdog");
    expect(isShown(hidden, "watchdog")).toBe(false);
    expect(isShown(hidden, "startup")).toBe(true);
    expect(isShown(toggleKind(hidden, "watchdog"), "watchdog")).toBe(true);
    const one = toggleKind(hideAll, "startup");
    expect(isShown(one, "startup")).toBe(true);
    expect(isShown(one, "watchdog")).toBe(false);
  });

  it("labels the unknown kinds", () => {
    expect(["unknownEvent", "unknownResource"].map((k) => kindLabel(tr, k))).toEqual(["Unknown event", "Unknown resource"]);
  });
});

describe("log table rows", () => {
  const at = (hour: number, minute: number, second: number, day = 1) => ({ year: 2024, month: 1, day, hour, minute, second, possible: true });
  it.each([
    { time: at(12, 0, 0), above: undefined, first: true, separator: "thin" },
    { time: at(12, 0, 0), above: at(12, 0, 14), first: false, separator: "thin" },
    { time: at(12, 0, 0), above: at(12, 0, 15), first: false, separator: "medium" },
    { time: at(12, 0, 0), above: at(12, 59, 59), first: false, separator: "medium" },
    { time: at(12, 0, 0), above: at(13, 0, 0), first: false, separator: "thick" },
    { time: undefined, above: at(13, 0, 0), first: false, separator: "thin" },
  ] as const)("separator below $above above $time", ({ time, above, first, separator }) => {
    expect(separatorAbove(time, above, first)).toBe(separator);
  });

  it("shows the date only at a change of day", () => {
    expect(dateCell(at(12, 0, 0), undefined)).toBe("2024-01-01");
    expect(dateCell(at(12, 0, 0), at(23, 0, 0))).toBe("");
    expect(dateCell(at(12, 0, 0), at(1, 0, 0, 2))).toBe("2024-01-01");
    expect(dateCell(undefined, at(1, 0, 0))).toBe("");
  });
});

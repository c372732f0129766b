import { describe, expect, it } from "vitest";
import { cyrb53 } from "./cyrb53";
import { linePoints } from "./line";
import { appendLog, formatLogEntry, logCapacity, type LogEntry } from "./log";
import { stripTexts } from "./paramStrip";

describe("TLine points", () => {
  it.each([
    { points: [10, 20, 30, 40], width: 1, drawn: "20.5,10.5 40.5,30.5" },
    { points: [10, 20, 30, 40], width: 2, drawn: "20,10 40,30" },
    { points: [0, 0, 5, 0, 5, 7], width: 3, drawn: "0.5,0.5 0.5,5.5 7.5,5.5" },
    { points: [1, 2, 3], width: 1, drawn: "2.5,1.5" },
  ])("$points at width $width", ({ points, width, drawn }) => {
    expect(linePoints(points, width)).toBe(drawn);
  });
});

describe("cyrb53", () => {
  it.each([
    ["a", 7929297801672961],
    ["b", 8684336938537663],
    ["revenge", 4051478007546757],
    ["revenue", 8309097637345594],
  ])("%s", (text, hash) => {
    expect(cyrb53(text)).toBe(hash);
  });
});

describe("parameter strip", () => {
  const labels = { param: "param", mask: "mask" };
  it.each([
    { shown: undefined, memory: "MEM", address: ["PARAM", "MASK"] },
    { shown: { kind: "text", parameter: 256 }, memory: "EEPROM", address: ["0x0100-0x0110"] },
    { shown: { kind: "param", memory: "ram", parameter: 20, mask: "00f0" }, memory: "RAM", address: ["0x0014", "0x00F0"] },
    { shown: { kind: "param", memory: "eeprom", parameter: 0x1abc, mask: "1" }, memory: "EEPROM", address: ["0x1ABC", "0x1"] },
  ] as const)("$shown", ({ shown, memory, address }) => {
    expect(stripTexts(shown, labels)).toEqual({ memory, address });
  });
});

describe("log", () => {
  it("keeps the newest entries, dropping the oldest", () => {
    let entries: LogEntry[] = [];
    for (let i = 1; i <= logCapacity + 1; i++) entries = appendLog(entries, { time: new Date(), message: `m${i}` });
    expect(entries).toHaveLength(logCapacity);
    expect(entries[0].message).toBe("m2");
    expect(entries.at(-1)!.message).toBe(`m${logCapacity + 1}`);
  });

  it("writes an entry with its local time", () => {
    expect(formatLogEntry({ time: new Date(2026, 0, 2, 3, 4, 5), message: "x" })).toBe("[03:04:05] x");
  });
});

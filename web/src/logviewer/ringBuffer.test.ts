import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { unpackDateTime, formatDateTime } from "./packedDateTime";
import { entryAddresses, readRingBuffer, type LogHeader, type LogSnapshot, type Word } from "./ringBuffer";

// A unit's EEPROM as a sparse word map; reads of listed failing starts fail.
function memory(words: Record<number, number>, failing: number[] = []) {
  const reads: [number, number][] = [];
  const read = async (start: number, count: number): Promise<Word[]> => {
    reads.push([start, count]);
    if (failing.includes(start)) return Array<Word>(count).fill(undefined);
    return Array.from({ length: count }, (_, i) => words[start + i] ?? 0);
  };
  return { words, reads, read };
}

function header(fields: Partial<Record<"start" | "size" | "seq" | "next" | "oldest" | "latest" | "command", number>>) {
  const h = { start: 0x1100, size: 0x0100, seq: 1, next: 0x1120, oldest: 0x1180, latest: 0x1118, command: 0, ...fields };
  return { 4096: 1, 4097: h.start, 4098: h.size, 4099: h.seq, 4100: h.next, 4101: h.oldest, 4102: h.latest, 4106: h.command };
}

const asHeader = (words: Record<number, number>): LogHeader => ({
  version: words[4096],
  bufferStartAddress: words[4097],
  bufferSize: words[4098],
  sequenceNumber: words[4099],
  nextAddress: words[4100],
  oldestAddress: words[4101],
  latestAddress: words[4102],
  resetDate: 0,
  resetTime: 0,
  wrapCounter: 0,
  command: words[4106],
  status: 0,
});

async function readAll(words: Record<number, number>, options: { failing?: number[]; cancelAfter?: number; onSleep?: () => void } = {}) {
  const unit = memory(words, options.failing);
  const published: LogSnapshot[] = [];
  let sleeps = 0;
  const end = await readRingBuffer({
    read: unit.read,
    publish: (snapshot) => published.push(snapshot),
    cancelled: () => options.cancelAfter !== undefined && sleeps >= options.cancelAfter,
    sleep: async () => {
      sleeps++;
      options.onSleep?.();
    },
  });
  return { end, published, reads: unit.reads, last: published.at(-1) };
}

describe("ring walk", () => {
  it("walks from the latest entry back across the wrap to the oldest", async () => {
    const { end, last, reads } = await readAll(header({}));
    expect(end).toEqual({ type: "done" });
    const addresses = last!.entries.map((e) => e.address);
    expect(addresses).toHaveLength(20);
    expect(addresses[0]).toBe(0x1118);
    expect(addresses.at(-1)).toBe(0x1180);
    expect(addresses).toContain(0x1100);
    expect(addresses).toContain(0x11f8);
    expect(reads.slice(1, 3)).toEqual([
      [0x1118, 8],
      [0x1110, 8],
    ]);
    expect(last!.entries.every((e) => e.words !== undefined)).toBe(true);
  });

  it.each([
    { name: "latest equal to next", fields: { latest: 0x1120 }, walk: [] },
    { name: "oldest below next", fields: { oldest: 0x1100, next: 0x1118, latest: 0x1110 }, walk: [0x1100, 0x1108, 0x1110] },
    { name: "misaligned size", fields: { size: 0x0104 }, walk: { error: "Misaligned address" } },
    { name: "misaligned latest", fields: { latest: 0x1119 }, walk: { error: "Misaligned address" } },
    { name: "a zero oldest address", fields: { oldest: 0 }, walk: undefined },
    { name: "a zero sequence number", fields: { seq: 0 }, walk: undefined },
  ])("$name", ({ fields, walk }) => {
    expect(entryAddresses(asHeader(header(fields)))).toEqual(walk);
  });

  it("ends with the error of a misaligned header after publishing it", async () => {
    const { end, published } = await readAll(header({ size: 0x0104 }));
    expect(end).toEqual({ type: "error", message: "Misaligned address" });
    expect(published).toHaveLength(1);
  });

  it("stops at once on a header that could not be read", async () => {
    const { end, published, reads } = await readAll(header({}), { failing: [4096] });
    expect(end).toEqual({ type: "done" });
    expect(published[0].header.bufferSize).toBeUndefined();
    expect(reads).toHaveLength(1);
  });

  it("keeps the words of a failed entry read missing", async () => {
    const { last } = await readAll(header({}), { failing: [0x1110] });
    const failed = last!.entries.find((e) => e.address === 0x1110)!;
    expect(failed.words).toMatchObject({ paramNr: undefined, resource: undefined, throttled: undefined });
  });

  it("decodes an entry's words", async () => {
    const words = { ...header({ oldest: 0x1100, next: 0x1108, latest: 0x1100 }), 0x1100: 0x129a, 0x1101: 0x3021, 0x1102: 0x6000, 0x1103: 7, 0x1104: 0x10f8, 0x1105: 32, 0x1106: 2, 0x1107: 0 };
    const { last } = await readAll(words);
    expect(last!.entries[0].words).toEqual({
      designator: 0x12,
      source: 9,
      throttled: true,
      resource: 2,
      date: 0x3021,
      time: 0x6000,
      seqnr: 7,
      prevLogEntry: 0x10f8,
      paramNr: 32,
      newValue: 2,
      oldValue: 0,
    });
  });
});

describe("live follow", () => {
  it("reads entries that appear after the latest address, newest in front", async () => {
    const words = header({ oldest: 0x1100, next: 0x1110, latest: 0x1108, command: 1 });
    let round = 0;
    const { last, end } = await readAll(words, {
      cancelAfter: 3,
      onSleep: () => {
        round++;
        // The module writes two entries, wrapping at the end of the ring.
        if (round === 1) words[4102] = 0x1118;
      },
    });
    expect(end).toEqual({ type: "cancelled" });
    expect(last!.entries.map((e) => e.address)).toEqual([0x1118, 0x1110, 0x1108, 0x1100]);
    expect(last!.entries.every((e) => e.words)).toBe(true);
  });

  it("wraps a followed address at the end of the buffer", async () => {
    const words = header({ start: 0x1100, size: 0x0010, oldest: 0x1108, next: 0x1100, latest: 0x1108, command: 1 });
    const { last } = await readAll(words, {
      cancelAfter: 2,
      onSleep: () => {
        words[4102] = 0x1100;
      },
    });
    expect(last!.entries.map((e) => e.address)).toEqual([0x1100, 0x1108]);
  });

  it("ends when the latest address is never reached", async () => {
    const { end } = await readAll(header({ latest: 0x1120, next: 0x1120, command: 1 }), { failing: [4102] });
    expect(end).toEqual({ type: "error", message: "The address queue blew up." });
  });

  it("stops after the last entry while logging is off", async () => {
    const { end, reads } = await readAll(header({ command: 0 }));
    expect(end).toEqual({ type: "done" });
    expect(reads.some(([start]) => start === 4102)).toBe(false);
  });
});

describe("packed date and time", () => {
  // The spring clock change of this zone skips 02:00 to 03:00 on 2024-03-31.
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = "Europe/Stockholm";
  });
  afterAll(() => {
    process.env.TZ = zone;
  });
  const packedDate = (year: number, month: number, day: number) => ((year - 2000) << 9) | (month << 5) | day;
  const packedTime = (hour: number, minute: number, second: number) => (hour << 11) | (minute << 5) | (second / 2);

  it.each([
    { date: 0x3021, time: 0x6000, text: "2024-01-01 12:00:00" },
    { date: 0x3021, time: 0x601d, text: "2024-01-01 12:00:58" },
    { date: (24 << 9) | (13 << 5) | 1, time: 0, text: "?" },
    { date: (24 << 9) | (0 << 5) | 1, time: 0, text: "?" },
    { date: (24 << 9) | (1 << 5) | 0, time: 0, text: "?" },
    { date: 0x3021, time: 24 << 11, text: "?" },
    { date: 0x3021, time: 60 << 5, text: "?" },
    { date: 0x3021, time: 30, text: "?" },
    { date: (101 << 9) | (1 << 5) | 1, time: 0, text: "?" },
    { date: (100 << 9) | (12 << 5) | 31, time: (23 << 11) | (59 << 5) | 29, text: "2100-12-31 23:59:58" },
    { date: undefined, time: 0, text: "?" },
    { date: packedDate(2024, 3, 31), time: packedTime(2, 30, 0), text: "2024-03-31 02:30:00" },
    { date: packedDate(2024, 2, 29), time: packedTime(8, 0, 4), text: "2024-02-29 08:00:04" },
    // Days the month does not have: shown as stored, marked.
    { date: packedDate(2024, 2, 31), time: packedTime(8, 0, 0), text: "2024-02-31 (!) 08:00:00" },
    { date: packedDate(2023, 2, 29), time: 0, text: "2023-02-29 (!) 00:00:00" },
    { date: packedDate(2024, 4, 31), time: 0, text: "2024-04-31 (!) 00:00:00" },
  ])("$date $time is $text", ({ date, time, text }) => {
    expect(formatDateTime(unpackDateTime(date, time))).toBe(text);
  });
});

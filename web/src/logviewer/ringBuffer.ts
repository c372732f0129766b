// Reading a module's event log: the 12-word header at 4096 and the ring of
// 8-word entries it describes, newest first, following new entries while
// logging is on.

export const logHeaderStart = 4096;
export const logHeaderLength = 12;
export const latestAddressParameter = 4102;
export const commandParameter = 4106;
export const entryLength = 8;
export const followInterval = 1000;
export const maxQueuedAddresses = 1000;

// A missing word is one whose read failed.
export type Word = number | undefined;

export interface LogHeader {
  version: Word;
  bufferStartAddress: Word;
  bufferSize: Word;
  sequenceNumber: Word;
  nextAddress: Word;
  oldestAddress: Word;
  latestAddress: Word;
  resetDate: Word;
  resetTime: Word;
  wrapCounter: Word;
  command: Word;
  status: Word;
}

export function decodeHeader(words: readonly Word[]): LogHeader {
  return {
    version: words[0],
    bufferStartAddress: words[1],
    bufferSize: words[2],
    sequenceNumber: words[3],
    nextAddress: words[4],
    oldestAddress: words[5],
    latestAddress: words[6],
    resetDate: words[7],
    resetTime: words[8],
    wrapCounter: words[9],
    command: words[10],
    status: words[11],
  };
}

export interface LogEntryWords {
  designator: Word;
  source: Word;
  throttled: boolean | undefined;
  resource: Word;
  date: Word;
  time: Word;
  seqnr: Word;
  prevLogEntry: Word;
  paramNr: Word;
  newValue: Word;
  oldValue: Word;
}

// An entry holds only its address until it has been read.
export interface RawLogEntry {
  address: number;
  words?: LogEntryWords;
}

export function decodeEntry(words: readonly Word[]): LogEntryWords {
  const first = words[0];
  return {
    designator: first === undefined ? undefined : first >> 8,
    source: first === undefined ? undefined : (first >> 4) & 0xf,
    throttled: first === undefined ? undefined : (first & 0x8) !== 0,
    resource: first === undefined ? undefined : first & 0x7,
    date: words[1],
    time: words[2],
    seqnr: words[3],
    prevLogEntry: words[4],
    paramNr: words[5],
    newValue: words[6],
    oldValue: words[7],
  };
}

export interface LogSnapshot {
  header: LogHeader;
  entries: readonly RawLogEntry[];
}

// Reads `count` words from `start`; a failed read gives `count` missing words.
export type RangeReader = (start: number, count: number) => Promise<Word[]>;

export interface ReadingHooks {
  read: RangeReader;
  publish: (snapshot: LogSnapshot) => void;
  cancelled: () => boolean;
  sleep: (ms: number) => Promise<void>;
}

export type ReadingEnd = { type: "done" } | { type: "cancelled" } | { type: "error"; message: string };

export class LogReadError extends Error {}

const isAligned = (distance: number) => distance % entryLength === 0;

// The entries' addresses, oldest first, or why the header cannot be walked.
export function entryAddresses(header: LogHeader): number[] | { error: string } | undefined {
  const { oldestAddress: oldest, nextAddress: next, latestAddress: latest, bufferSize: size, bufferStartAddress: start } = header;
  if (!oldest || !next || !latest || !size || !start || !header.sequenceNumber) return undefined;
  if (![size, oldest - start, next - start, latest - start].every(isAligned)) return { error: "Misaligned address" };
  let count: number;
  if (latest === next) count = 0;
  else if (oldest < next) count = (next - oldest) / entryLength;
  else count = (next - oldest + size) / entryLength;
  return Array.from({ length: count }, (_, i) => wrap(oldest + entryLength * i, start, size));
}

function wrap(address: number, start: number, size: number): number {
  return address >= start + size ? address - size : address;
}

export async function readRingBuffer({ read, publish, cancelled, sleep }: ReadingHooks): Promise<ReadingEnd> {
  const header = decodeHeader(await read(logHeaderStart, logHeaderLength));
  if (cancelled()) return { type: "cancelled" };
  publish({ header, entries: [] });

  const walk = entryAddresses(header);
  if (walk === undefined) return { type: "done" };
  if (!Array.isArray(walk)) return { type: "error", message: walk.error };
  const start = header.bufferStartAddress!;
  const size = header.bufferSize!;

  const queue = [...walk].reverse();
  let entries: RawLogEntry[] = queue.map((address) => ({ address }));
  publish({ header, entries });

  let latest = header.latestAddress!;
  while (!cancelled()) {
    if (queue.length === 0) {
      if (!header.command) return { type: "done" };
      const [current] = await read(latestAddressParameter, 1);
      if (cancelled()) return { type: "cancelled" };
      const added: RawLogEntry[] = [];
      while (current !== latest) {
        latest = wrap(latest + entryLength, start, size);
        added.unshift({ address: latest });
        queue.push(latest);
        if (queue.length > maxQueuedAddresses) return { type: "error", message: "The address queue blew up." };
      }
      if (queue.length > 0) {
        entries = [...added, ...entries];
        publish({ header, entries });
      } else {
        await sleep(followInterval);
      }
    } else {
      const address = queue.shift()!;
      const words = await read(address, entryLength);
      if (cancelled()) return { type: "cancelled" };
      // The newest entry of that address: after a wrap an old one may follow.
      const index = entries.findIndex((entry) => entry.address === address && entry.words === undefined);
      if (index < 0) throw new LogReadError("Log entry table is missing address in queue.");
      entries = entries.slice();
      entries[index] = { address, words: decodeEntry(words) };
      publish({ header, entries });
    }
  }
  return { type: "cancelled" };
}

// The viewer's log of building problems and failed writes.

export interface LogEntry {
  time: Date;
  message: string;
}

export const logCapacity = 200;

export function appendLog(entries: readonly LogEntry[], entry: LogEntry): LogEntry[] {
  const kept = entries.length >= logCapacity ? entries.slice(entries.length - logCapacity + 1) : entries;
  return [...kept, entry];
}

const twoDigits = (n: number) => String(n).padStart(2, "0");

export function formatLogEntry(entry: LogEntry): string {
  const t = entry.time;
  return `[${twoDigits(t.getHours())}:${twoDigits(t.getMinutes())}:${twoDigits(t.getSeconds())}] ${entry.message}`;
}

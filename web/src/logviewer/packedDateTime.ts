// Packed date and time words of module logs: date bits 9-15 years since 2000,
// 5-8 month, 0-4 day; time bits 11-15 hour, 5-10 minute, 0-4 seconds / 2.
// The fields are shown as the module stored them: a date turned into the
// browser's own would move 31 February to March and a time inside the spring
// clock change by an hour.

export interface LogTime {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
  second: number;
  // False for a day the month does not have, such as 31 February.
  possible: boolean;
}

const daysInMonth = (year: number, month: number) => new Date(Date.UTC(year, month, 0)).getUTCDate();

export function unpackDateTime(dateWord: number | undefined, timeWord: number | undefined): LogTime | undefined {
  if (dateWord === undefined || timeWord === undefined) return undefined;
  const year = dateWord >> 9;
  const month = (dateWord >> 5) & 0xf;
  const day = dateWord & 0x1f;
  const hour = timeWord >> 11;
  const minute = (timeWord >> 5) & 0x3f;
  const halfSeconds = timeWord & 0x1f;
  const valid =
    year <= 100 && month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && halfSeconds <= 29;
  if (!valid) return undefined;
  const fullYear = 2000 + year;
  return { year: fullYear, month, day, hour, minute, second: halfSeconds * 2, possible: day <= daysInMonth(fullYear, month) };
}

// Milliseconds on a clock without zones or clock changes, for gaps between entries.
export const logTimeMs = (t: LogTime) => Date.UTC(t.year, t.month - 1, t.day, t.hour, t.minute, t.second);

const two = (n: number) => String(n).padStart(2, "0");

// A date that cannot be is shown as stored, marked.
export const impossibleDateMark = " (!)";

export const formatDate = (t: LogTime) => `${t.year}-${two(t.month)}-${two(t.day)}${t.possible ? "" : impossibleDateMark}`;
export const formatTime = (t: LogTime) => `${two(t.hour)}:${two(t.minute)}:${two(t.second)}`;
export const formatDateTime = (t: LogTime | undefined) => (t ? `${formatDate(t)} ${formatTime(t)}` : "?");

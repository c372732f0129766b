// Row decorations of the log table: the date cell at a change of day and the
// separator above a row, thicker for larger gaps in time.

import { formatDate, logTimeMs, type LogTime } from "./packedDateTime";

export type Separator = "thin" | "medium" | "thick";

const thinGap = 15_000;
const mediumGap = 3_600_000;

export function separatorAbove(time: LogTime | undefined, timeAbove: LogTime | undefined, first: boolean): Separator {
  if (first || !time || !timeAbove) return "thin";
  const gap = Math.abs(logTimeMs(timeAbove) - logTimeMs(time));
  if (gap < thinGap) return "thin";
  return gap < mediumGap ? "medium" : "thick";
}

export const separatorWidth: Record<Separator, number> = { thin: 1, medium: 4, thick: 8 };

export function dateCell(time: LogTime | undefined, timeAbove: LogTime | undefined): string {
  if (!time) return "";
  if (timeAbove && formatDate(timeAbove) === formatDate(time)) return "";
  return formatDate(time);
}

// Row decorations of the log table: the date cell at a change of day and the
// separator above a row, thicker for larger gaps in time.

import { formatDate } from "./packedDateTime";

export type Separator = "thin" | "medium" | "thick";

const thinGap = 15_000;
const mediumGap = 3_600_000;

export function separatorAbove(time: Date | undefined, timeAbove: Date | undefined, first: boolean): Separator {
  if (first || !time || !timeAbove) return "thin";
  const gap = Math.abs(timeAbove.getTime() - time.getTime());
  if (gap < thinGap) return "thin";
  return gap < mediumGap ? "medium" : "thick";
}

export const separatorWidth: Record<Separator, number> = { thin: 1, medium: 4, thick: 8 };

export function dateCell(time: Date | undefined, timeAbove: Date | undefined): string {
  if (!time) return "";
  if (timeAbove && formatDate(timeAbove) === formatDate(time)) return "";
  return formatDate(time);
}

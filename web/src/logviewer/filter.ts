// Which kinds of log entries are shown: a default, and the kinds that are
// exceptions to it.

import type { Translate } from "../catalogue/translate";
import { kindLabel, type InterpretedEntry } from "./interpret";

export interface FilterState {
  shownByDefault: boolean;
  exceptions: readonly string[];
}

export const showAll: FilterState = { shownByDefault: true, exceptions: [] };
export const hideAll: FilterState = { shownByDefault: false, exceptions: [] };

export function isShown(filter: FilterState, kind: string): boolean {
  return filter.shownByDefault !== filter.exceptions.includes(kind);
}

export function toggleKind(filter: FilterState, kind: string): FilterState {
  const exceptions = filter.exceptions.includes(kind)
    ? filter.exceptions.filter((k) => k !== kind)
    : [...filter.exceptions, kind];
  return { ...filter, exceptions };
}

export interface FilterItem {
  kind: string;
  label: string;
  count: number;
}

// The kinds present, most frequent first, then by label.
export function filterItems(t: Translate, entries: readonly InterpretedEntry[]): FilterItem[] {
  const counts = new Map<string, number>();
  for (const entry of entries) counts.set(entry.kind, (counts.get(entry.kind) ?? 0) + 1);
  return [...counts]
    .map(([kind, count]) => ({ kind, label: kindLabel(t, kind), count }))
    .sort((a, b) => b.count - a.count || (a.label < b.label ? -1 : a.label > b.label ? 1 : 0));
}

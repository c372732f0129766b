// How every reader of a project (SCP file, central unit image, the project kept in the browser)
// takes the values that a project cannot hold: repaired with a note where the repair is sure,
// refused with the field named where it is not.

import { fittedText } from "../image/textField";
import { formatModuleAddress } from "./address";
import type { ModuleAddress } from "./project";

export const maxWatchdog = 63;
export const maxAddressPart = 63;

/** A note for the user: its key below `smoke_configurator.parse_error.` and its values. */
export interface ReadNote {
  name: string;
  values: Record<string, unknown>;
}

export type ReadValue<T> = { ok: true; value: T; note?: ReadNote } | { ok: false };

/**
 * A watchdog timeout in whole seconds. One longer than the 63 s a module can count is taken as
 * 63 s, the longest it can; a negative or broken one says nothing sure, and is refused.
 */
export function readWatchdog(seconds: number): ReadValue<number> {
  if (!Number.isInteger(seconds) || seconds < 0) return { ok: false };
  if (seconds <= maxWatchdog) return { ok: true, value: seconds };
  return { ok: true, value: maxWatchdog, note: { name: "watchdog_out_of_range", values: { watchdog: seconds } } };
}

/**
 * A module's address: a group or station above 63 is none a bus has. The module is kept with that
 * part left empty, for the user to choose (the project's check refuses to save it so), with a note
 * that names the address as read.
 */
export function readAddress(group: number | undefined, station: number | undefined): { address: ModuleAddress; note?: ReadNote } {
  const fits = (part: number | undefined) => part === undefined || (Number.isInteger(part) && part >= 0 && part <= maxAddressPart);
  const address = { ...(group !== undefined && fits(group) && { group }), ...(station !== undefined && fits(station) && { station }) };
  if (fits(group) && fits(station)) return { address };
  return { address, note: { name: "address_out_of_range", values: { zelkAddr: formatModuleAddress({ group, station }) } } };
}

/**
 * A fire cell's name as the central unit keeps it. No screen shows or edits fire-cell names, so
 * one the unit cannot hold (too long, or with a character beyond its own) is taken as the unit
 * would keep it, with a note that names both; the unit's own names stay as they are.
 */
export function readFireCellName(firecell: number, name: string): { value: string; note?: ReadNote } {
  const kept = fittedText(name);
  if (kept === name) return { value: name };
  return { value: kept, note: { name: "firecell_name_fitted", values: { firecell, name, kept } } };
}

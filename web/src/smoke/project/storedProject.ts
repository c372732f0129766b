// The project the page keeps in the browser's storage between sessions, and how it is taken back.

import type { Translate } from "../../catalogue/translate";
import { projectSchema, refusedProjectValues, type Project } from "./project";
import { readAddress, readFireCellName, readWatchdog, type ReadNote } from "./readValues";
import { withUniqueIds } from "./uniqueIds";

export const projectStorageKey = "smoke-configurator.project";

/** A project with the notes of what had to be repaired in it, or the values that were refused. */
export type StoredProject = { project: Project; notes: string[] } | { refused: string[] };

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const optionalNumber = (value: unknown) => (typeof value === "number" ? value : undefined);

/**
 * The repairs every reader makes (a watchdog above 63 s, an address part above 63, a fire-cell
 * name the central unit cannot hold), made on the stored JSON before the schema sees it; anything
 * else the schema refuses stays refused.
 */
function repaired(candidate: unknown, notes: ReadNote[]): unknown {
  if (!isObject(candidate)) return candidate;
  let settings = candidate.settings;
  if (isObject(settings) && typeof settings.watchdogTimeout === "number") {
    const read = readWatchdog(settings.watchdogTimeout);
    if (read.ok && read.note !== undefined) {
      notes.push(read.note);
      settings = { ...settings, watchdogTimeout: read.value };
    }
  }
  let modules = candidate.modules;
  if (Array.isArray(modules)) {
    modules = modules.map((module: unknown) => {
      if (!isObject(module) || !isObject(module.address)) return module;
      const { group, station } = module.address;
      const numbers = [group, station].every((part) => part === undefined || typeof part === "number");
      if (!numbers) return module;
      const { address, note } = readAddress(optionalNumber(group), optionalNumber(station));
      if (note === undefined) return module;
      notes.push(note);
      return { ...module, address };
    });
  }
  let fireCells = candidate.fireCells;
  if (Array.isArray(fireCells)) {
    fireCells = fireCells.map((fireCell: unknown) => {
      if (!isObject(fireCell) || typeof fireCell.name !== "string" || typeof fireCell.id !== "number") return fireCell;
      const { value, note } = readFireCellName(fireCell.id, fireCell.name);
      if (note === undefined) return fireCell;
      notes.push(note);
      return { ...fireCell, name: value };
    });
  }
  return { ...candidate, settings, modules, fireCells };
}

/**
 * The project kept from the last session: one that passes the project schema once the readers'
 * repairs are made (each with a note), with ids of its own for modules and channels that shared
 * one (edits find them by id); else the values the schema refused. Nothing when none is kept.
 */
export function storedProject(t: Translate): StoredProject | undefined {
  const text = localStorage.getItem(projectStorageKey);
  if (text === null) return undefined;
  let candidate: unknown;
  try {
    candidate = JSON.parse(text);
  } catch (error) {
    return { refused: [error instanceof Error ? error.message : String(error)] };
  }
  const notes: ReadNote[] = [];
  const fixed = repaired(candidate, notes);
  const parsed = projectSchema.safeParse(fixed);
  if (!parsed.success) return { refused: refusedProjectValues(fixed) };
  return { project: withUniqueIds(parsed.data), notes: notes.map(({ name, values }) => t(`smoke_configurator.parse_error.${name}`, values)) };
}

// Checks a project before it is saved or written to the central unit; the
// first rule that fails names the control to focus and the text to show.

import { groupAddressable } from "../catalogue/products";
import { fireCellsInUse } from "./project/modules";
import { maxNameLength, nameProblem, pinPattern, projectNamePattern, timeOfDayPattern } from "./project/names";
import { watchdogTextOf } from "./project/watchdogText";
import type { DamperModule, ModuleAddress, NamedPart, Project, ProjectModule, ProjectSettings } from "./project/project";
import { controlIds, type SettingsField, type ValidationError } from "./editor/validation";

const validGroups = new Set([0, 61, 62, 63]);
const writableActions: ReadonlySet<string> = new Set(["Fire Alarm Input", "Fire Alarm Output"]);

const addressValid = ({ group, station }: ModuleAddress): boolean =>
  group !== undefined && station !== undefined && validGroups.has(group) && station >= 1 && station <= 59;

const fireCellNumberValid = (id: number) => Number.isInteger(id) && id >= 1 && id <= 255;

const addressKey = ({ group, station }: ModuleAddress): number => (group ?? 0) * 64 + (station ?? 0);

const fail = (
  kind: "FireCell" | "Address" | "ModuleType" | "Damper" | "Alarm" | "Connection",
  controlId: string,
  messageKey: string,
  values?: Record<string, string | number>,
): ValidationError => (values === undefined ? { kind, controlId, messageKey } : { kind, controlId, messageKey, values });

/**
 * The names of the dampers, then of the alarm points. A part has a name exactly while it is
 * switched on: both readers drop the name of one that is off, and the writers put a stand-in
 * ("Damper 1", "D1", "Alarm") for a missing one, which comes back as its name. Names do not repeat.
 */
function partNamesError(modules: readonly ProjectModule[]): ValidationError | undefined {
  const dampers = modules.filter((module): module is DamperModule => module.type === "Damper");
  const damperNames = new Set<string>();
  for (const module of dampers) {
    for (const [index, damper] of module.dampers.entries()) {
      const problem = partNameProblem(damper, damperNames, "export_scp.error.damper_name_missing", "export_scp.error.damper_name_unique");
      if (problem) return fail("Damper", controlIds.damper(module.id, index), problem);
      damperNames.add(damper.name);
    }
  }
  const alarmNames = new Set<string>();
  for (const module of dampers) {
    const problem = partNameProblem(module.alarm, alarmNames, "export_scp.error.alarm_name_missing", "export_scp.error.alarm_name_unique");
    if (problem) return fail("Alarm", controlIds.alarm(module.id), problem);
    alarmNames.add(module.alarm.name);
  }
  return undefined;
}

function partNameProblem(part: NamedPart, taken: ReadonlySet<string>, missingKey: string, uniqueKey: string): string | undefined {
  if (part.name === "") return part.enabled ? missingKey : undefined;
  if (!part.enabled) return "export_scp.error.name_switched_off";
  return nameProblem(part.name, true) ?? (taken.has(part.name) ? uniqueKey : undefined);
}

function channelNamesError(modules: readonly ProjectModule[]): ValidationError | undefined {
  for (const module of modules) {
    if (module.type === "Damper") continue;
    for (const connection of module.connections) {
      const problem = nameProblem(connection.name, false);
      if (problem) return fail("Connection", controlIds.connectionName(connection.id), problem);
    }
  }
  return undefined;
}

/** The text of each settings field's own format check. */
const fieldFormatKeys: Record<SettingsField, string> = {
  Name: "project_settings_cfg.error.invalid_characters",
  PIN: "project_settings_cfg.error.pin_format",
  Watchdog: "project_settings_cfg.error.timeout",
};

/** The settings rules, on the texts the fields show: for the watchdog that may be a text the project cannot hold. */
function settingsError(settings: ProjectSettings, watchdogText: string): ValidationError | undefined {
  const fail = (field: SettingsField, messageKey: string): ValidationError => ({ kind: "ProjectSettings", field, messageKey });
  if (settings.projectName === "") return fail("Name", "export_scp.error.project_name_must_exist");
  if (!projectNamePattern.test(settings.projectName)) return fail("Name", fieldFormatKeys.Name);
  if (settings.projectName.length > maxNameLength) return fail("Name", "export_scp.error.name_too_long");
  if (settings.pin === "") return fail("PIN", "export_scp.error.pincode_must_exist");
  if (!pinPattern.test(settings.pin)) return fail("PIN", fieldFormatKeys.PIN);
  if (watchdogText !== watchdogTextOf(settings.watchdogTimeout)) return fail("Watchdog", fieldFormatKeys.Watchdog);
  if (settings.watchdogTimeout === 0) return fail("Watchdog", "export_scp.error.watchdog_interval_must_exist");
  if (settings.watchdogTimeout < 7 || settings.watchdogTimeout > 63) return fail("Watchdog", "project_settings_cfg.error.timeout");
  return undefined;
}

/**
 * Every fire cell that a damper module names must be in the project, and each only once: the
 * SCP file writes damper modules inside their fire cells, and the central unit wants one entry a
 * fire cell. (The editor's choices keep to this; older stored projects may not.)
 */
function fireCellListError(project: Project): ValidationError | undefined {
  const ids = new Set<number>();
  const repeated = new Set<number>();
  for (const { id } of project.fireCells) (ids.has(id) ? repeated : ids).add(id);
  const dampers = project.modules.filter((module): module is DamperModule => module.type === "Damper");
  for (const module of dampers) {
    // The central unit numbers fire cells 1 to 255, and the SCP reader numbers a file's fire cells
    // anew when one of their IDs is outside.
    const outOfRange = module.associatedFirecells.find((id) => !fireCellNumberValid(id));
    if (outOfRange !== undefined)
      return fail("FireCell", controlIds.fireCells(module.id), "export_scp.error.firecell_out_of_range", { firecell: outOfRange });
    const missing = module.associatedFirecells.find((id) => !ids.has(id));
    if (missing !== undefined)
      return fail("FireCell", controlIds.fireCells(module.id), "export_scp.error.missing_firecell", { firecell: missing });
  }
  const [firecell] = repeated;
  if (firecell !== undefined) {
    // Choosing a damper module's fire cells again merges the repeats; the one that names it comes first.
    const module = dampers.find((m) => m.associatedFirecells.includes(firecell)) ?? dampers[0];
    if (module === undefined) return { kind: "Modules", messageKey: "export_scp.error.repeated_firecell", values: { firecell } };
    return fail("FireCell", controlIds.fireCells(module.id), "export_scp.error.repeated_firecell", { firecell });
  }
  return functionTestError(project);
}

/** The function tests of the fire cells that are kept: a weekly one needs a day and a time of the day. */
function functionTestError(project: Project): ValidationError | undefined {
  for (const { id: firecell, functionTestSettings: test } of fireCellsInUse(project)) {
    if (test.option !== "weekly_schedule") continue;
    if (test.selectedDays.length === 0) return { kind: "FunctionTest", messageKey: "export_scp.error.function_test_no_days", values: { firecell } };
    if (!timeOfDayPattern.test(test.selectedTime))
      return { kind: "FunctionTest", messageKey: "export_scp.error.function_test_time", values: { firecell, time: test.selectedTime } };
  }
  return undefined;
}

/**
 * The first rule the project breaks, or nothing. `watchdogText` is what the watchdog field shows,
 * by default the text of the project's timeout.
 */
export function validateProject(
  project: Project,
  watchdogText = watchdogTextOf(project.settings.watchdogTimeout),
): ValidationError | undefined {
  const { modules } = project;
  const settings = settingsError(project.settings, watchdogText);
  if (settings) return settings;
  if (modules.length === 0) return { kind: "Modules", messageKey: "export_scp.error.no_modules" };
  // Edits and removals find a module by its id; the page gives stored projects unique ones.
  const ids = new Set<string>();
  for (const module of modules) {
    if (ids.has(module.id)) return fail("Address", controlIds.address(module.id), "export_scp.error.repeated_module_id");
    ids.add(module.id);
  }

  const damperCells = new Set<number>();
  for (const module of modules) {
    if (module.type !== "Damper") continue;
    if (module.associatedFirecells.length === 0)
      return fail("FireCell", controlIds.fireCells(module.id), "export_scp.error.no_connection_module_firecell");
    module.associatedFirecells.forEach((id) => damperCells.add(id));
  }
  const fireCells = fireCellListError(project);
  if (fireCells) return fireCells;
  for (const module of modules) {
    if (module.type === "Damper") continue;
    for (const connection of module.connections) {
      // The central unit knows two functions of a channel; the others come from SCP files.
      if (connection.action !== "" && !writableActions.has(connection.action))
        return fail("Connection", controlIds.connectionAction(connection.id), "export_scp.error.unsupported_io_action", { action: connection.action });
      if (connection.action !== "" && connection.associatedFirecellIds.length === 0)
        return fail("FireCell", controlIds.fireCells(connection.id), "export_scp.error.no_connection_io_firecell");
      if (connection.associatedFirecellIds.some((id) => !damperCells.has(id)))
        return fail("FireCell", controlIds.fireCells(connection.id), "export_scp.error.invalid_io_firecell");
    }
  }
  for (const module of modules) {
    if (!addressValid(module.address)) return fail("Address", controlIds.address(module.id), "export_scp.error.invalid_zelk_address");
  }
  const byAddress = [...modules].sort((a, b) => addressKey(a.address) - addressKey(b.address));
  for (let i = 0; i + 1 < byAddress.length; i++) {
    if (addressKey(byAddress[i].address) === addressKey(byAddress[i + 1].address))
      return fail("Address", controlIds.address(byAddress[i].id), "export_scp.error.duplicated_zelk_address");
  }
  for (const module of modules) {
    if (module.type === "unknownIo") return fail("ModuleType", controlIds.product(module.id), "export_scp.error.unknown_io_module");
  }
  for (const module of modules) {
    if (module.type !== "unknownIo" && !groupAddressable[module.productId] && module.address.group !== 0)
      return fail("Address", controlIds.address(module.id), "export_scp.error.group_must_be0");
  }
  return partNamesError(modules) ?? channelNamesError(modules);
}

// Checks a project before it is saved or written to the central unit; the
// first rule that fails names the control to focus and the text to show.

import { groupAddressable } from "../catalogue/products";
import { pinPattern, projectNamePattern } from "./project/names";
import type { DamperModule, ModuleAddress, Project, ProjectModule, ProjectSettings } from "./project/project";
import { controlIds, type SettingsField, type ValidationError } from "./editor/validation";

const validGroups = new Set([0, 61, 62, 63]);

const addressValid = ({ group, station }: ModuleAddress): boolean =>
  group !== undefined && station !== undefined && validGroups.has(group) && station >= 1 && station <= 59;

const addressKey = ({ group, station }: ModuleAddress): number => (group ?? 0) * 64 + (station ?? 0);

const fail = (
  kind: "FireCell" | "Address" | "ModuleType" | "Damper" | "Alarm",
  controlId: string,
  messageKey: string,
  values?: Record<string, string | number>,
): ValidationError => (values === undefined ? { kind, controlId, messageKey } : { kind, controlId, messageKey, values });

function uniqueNames(modules: readonly ProjectModule[]): ValidationError | undefined {
  const dampers = new Set<string>();
  for (const module of modules) {
    if (module.type !== "Damper") continue;
    for (const [index, damper] of module.dampers.entries()) {
      if (damper.name === "") continue;
      if (dampers.has(damper.name)) return fail("Damper", controlIds.damper(module.id, index), "export_scp.error.damper_name_unique");
      dampers.add(damper.name);
    }
  }
  const alarms = new Set<string>();
  for (const module of modules) {
    if (module.type !== "Damper" || module.alarm.name === "") continue;
    if (alarms.has(module.alarm.name)) return fail("Alarm", controlIds.alarm(module.id), "export_scp.error.alarm_name_unique");
    alarms.add(module.alarm.name);
  }
  return undefined;
}

/** The text of each settings field's own format check. */
export const fieldFormatKeys: Record<SettingsField, string> = {
  Name: "project_settings_cfg.error.invalid_characters",
  PIN: "project_settings_cfg.error.pin_format",
  Watchdog: "project_settings_cfg.error.timeout",
};

/**
 * The settings rules. A field whose text fails its own check (`fieldErrors`) fails here too, so
 * that nothing is saved or written but what the screen shows.
 */
function settingsError(settings: ProjectSettings, fieldErrors: ReadonlySet<SettingsField>): ValidationError | undefined {
  const fail = (field: SettingsField, messageKey: string): ValidationError => ({ kind: "ProjectSettings", field, messageKey });
  if (settings.projectName === "") return fail("Name", "export_scp.error.project_name_must_exist");
  if (fieldErrors.has("Name") || !projectNamePattern.test(settings.projectName)) return fail("Name", fieldFormatKeys.Name);
  if (settings.pin === "") return fail("PIN", "export_scp.error.pincode_must_exist");
  if (fieldErrors.has("PIN") || !pinPattern.test(settings.pin)) return fail("PIN", fieldFormatKeys.PIN);
  if (fieldErrors.has("Watchdog")) return fail("Watchdog", fieldFormatKeys.Watchdog);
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
    const missing = module.associatedFirecells.find((id) => !ids.has(id));
    if (missing !== undefined)
      return fail("FireCell", controlIds.fireCells(module.id), "export_scp.error.missing_firecell", { firecell: missing });
  }
  const [firecell] = repeated;
  if (firecell === undefined) return undefined;
  // Choosing a damper module's fire cells again merges the repeats; the one that names it comes first.
  const module = dampers.find((m) => m.associatedFirecells.includes(firecell)) ?? dampers[0];
  if (module === undefined) return { kind: "Modules", messageKey: "export_scp.error.repeated_firecell", values: { firecell } };
  return fail("FireCell", controlIds.fireCells(module.id), "export_scp.error.repeated_firecell", { firecell });
}

export function validateProject(project: Project, fieldErrors: ReadonlySet<SettingsField> = new Set()): ValidationError | undefined {
  const { modules } = project;
  const settings = settingsError(project.settings, fieldErrors);
  if (settings) return settings;
  if (modules.length === 0) return { kind: "Modules", messageKey: "export_scp.error.no_modules" };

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
  return uniqueNames(modules);
}

// Checks a project before it is saved or written to the central unit; the
// first rule that fails names the control to focus and the text to show.

import { groupAddressable } from "../catalogue/products";
import type { ModuleAddress, Project, ProjectModule } from "./project/project";
import { controlIds, type ValidationError } from "./editor/validation";

const validGroups = new Set([0, 61, 62, 63]);

const addressValid = ({ group, station }: ModuleAddress): boolean =>
  group !== undefined && station !== undefined && validGroups.has(group) && station >= 1 && station <= 59;

const addressKey = ({ group, station }: ModuleAddress): number => (group ?? 0) * 64 + (station ?? 0);

const fail = (kind: "FireCell" | "Address" | "ModuleType" | "Damper" | "Alarm", controlId: string, messageKey: string): ValidationError => ({
  kind,
  controlId,
  messageKey,
});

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

export function validateProject(project: Project): ValidationError | undefined {
  const { settings, modules } = project;
  if (settings.projectName === "")
    return { kind: "ProjectSettings", field: "Name", messageKey: "export_scp.error.project_name_must_exist" };
  if (settings.pin === "") return { kind: "ProjectSettings", field: "PIN", messageKey: "export_scp.error.pincode_must_exist" };
  if (settings.watchdogTimeout === 0)
    return { kind: "ProjectSettings", field: "Watchdog", messageKey: "export_scp.error.watchdog_interval_must_exist" };
  if (settings.watchdogTimeout < 7 || settings.watchdogTimeout > 63)
    return { kind: "ProjectSettings", field: "Watchdog", messageKey: "project_settings_cfg.error.timeout" };
  if (modules.length === 0) return { kind: "Modules", messageKey: "export_scp.error.no_modules" };

  const damperCells = new Set<number>();
  for (const module of modules) {
    if (module.type !== "Damper") continue;
    if (module.associatedFirecells.length === 0)
      return fail("FireCell", controlIds.fireCells(module.id), "export_scp.error.no_connection_module_firecell");
    module.associatedFirecells.forEach((id) => damperCells.add(id));
  }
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

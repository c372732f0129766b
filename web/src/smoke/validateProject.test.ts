import { describe, expect, it } from "vitest";
import { newFireCell, newProject } from "./project/defaults";
import { newModule } from "./project/modules";
import type { DamperModule, IoModule, Project, ProjectModule } from "./project/project";
import { testTranslate as t } from "./project/testTranslate";
import type { ValidationError } from "./editor/validation";
import { validateProject } from "./validateProject";

const damper = (id: string, station: number, fireCells = [1]): DamperModule =>
  newModule(t, "GZ5-1_004", { group: 0, station }, fireCells, id) as DamperModule;
const io = (id: string, station: number, fireCells: number[] = []): IoModule => {
  const module = newModule(t, "GV8", { group: 0, station }, [], id) as IoModule;
  module.connections[0] = { ...module.connections[0], id: `${id}c`, associatedFirecellIds: fireCells };
  return module;
};

function valid(): Project {
  const project = newProject();
  project.settings.projectName = "Hall";
  project.fireCells = [newFireCell(1), newFireCell(3), newFireCell(4)];
  project.modules = [damper("d1", 1), io("io1", 2, [1])];
  return project;
}

function withModules(modules: ProjectModule[]): Project {
  return { ...valid(), modules };
}

describe("validateProject", () => {
  it("passes a valid project", () => {
    expect(validateProject(valid())).toBeUndefined();
  });

  // A part is switched on exactly when it has a name, as the editor keeps it.
  const named = (d: DamperModule, dampers: string[], alarm = ""): DamperModule => ({
    ...d,
    dampers: d.dampers.map((part, i) => ({ ...part, name: dampers[i] ?? "", enabled: (dampers[i] ?? "") !== "" })),
    alarm: { ...d.alarm, name: alarm, enabled: alarm !== "" },
  });
  const channel = (change: Partial<IoModule["connections"][number]>) => {
    const module = io("io1", 2, [1]);
    module.connections[0] = { ...module.connections[0], ...change } as IoModule["connections"][number];
    return withModules([damper("d1", 1), module]);
  };

  it.each<[string, () => Project, Record<string, unknown> | undefined]>([
    ["empty name", () => ({ ...valid(), settings: { ...valid().settings, projectName: "" } }),
      { kind: "ProjectSettings", field: "Name", messageKey: "export_scp.error.project_name_must_exist" }],
    ["empty PIN", () => ({ ...valid(), settings: { ...valid().settings, pin: "" } }),
      { kind: "ProjectSettings", field: "PIN", messageKey: "export_scp.error.pincode_must_exist" }],
    ["name with a control character", () => ({ ...valid(), settings: { ...valid().settings, projectName: "Hall\u0001" } }),
      { kind: "ProjectSettings", field: "Name", messageKey: "project_settings_cfg.error.invalid_characters" }],
    ["name with a character outside the set", () => ({ ...valid(), settings: { ...valid().settings, projectName: "Hall €" } }),
      { kind: "ProjectSettings", field: "Name", messageKey: "project_settings_cfg.error.invalid_characters" }],
    ["PIN of two digits", () => ({ ...valid(), settings: { ...valid().settings, pin: "12" } }),
      { kind: "ProjectSettings", field: "PIN", messageKey: "project_settings_cfg.error.pin_format" }],
    ["hexadecimal PIN from an image", () => ({ ...valid(), settings: { ...valid().settings, pin: "A1B2" } }),
      { kind: "ProjectSettings", field: "PIN", messageKey: "project_settings_cfg.error.pin_format" }],
    ["watchdog 0", () => ({ ...valid(), settings: { ...valid().settings, watchdogTimeout: 0 } }),
      { kind: "ProjectSettings", field: "Watchdog", messageKey: "export_scp.error.watchdog_interval_must_exist" }],
    ["watchdog 6", () => ({ ...valid(), settings: { ...valid().settings, watchdogTimeout: 6 } }),
      { kind: "ProjectSettings", field: "Watchdog", messageKey: "project_settings_cfg.error.timeout" }],
    ["no modules", () => withModules([]), { kind: "Modules", messageKey: "export_scp.error.no_modules" }],
    ["damper without fire cell", () => withModules([damper("d1", 1, [])]),
      { kind: "FireCell", controlId: "d1-firecells", messageKey: "export_scp.error.no_connection_module_firecell" }],
    ["damper in a fire cell the project lacks", () => withModules([damper("d1", 1), damper("d2", 2, [1, 2])]),
      { kind: "FireCell", controlId: "d2-firecells", messageKey: "export_scp.error.missing_firecell", values: { firecell: 2 } }],
    ["repeated fire cell, at the damper module in it", () => ({ ...withModules([damper("d1", 1), damper("d2", 2, [3])]), fireCells: [1, 3, 3].map(newFireCell) }),
      { kind: "FireCell", controlId: "d2-firecells", messageKey: "export_scp.error.repeated_firecell", values: { firecell: 3 } }],
    ["repeated fire cell that no module names, at the first damper module", () => ({ ...withModules([damper("d1", 1)]), fireCells: [1, 4, 4].map(newFireCell) }),
      { kind: "FireCell", controlId: "d1-firecells", messageKey: "export_scp.error.repeated_firecell", values: { firecell: 4 } }],
    ["repeated fire cell without damper modules", () => ({ ...withModules([io("io1", 2)]), fireCells: [1, 1].map(newFireCell) }),
      { kind: "Modules", messageKey: "export_scp.error.repeated_firecell", values: { firecell: 1 } }],
    ["I/O in a fire cell without dampers", () => withModules([damper("d1", 1, [3]), io("io1", 2, [3, 4])]),
      { kind: "FireCell", controlId: "io1c-firecells", messageKey: "export_scp.error.invalid_io_firecell" }],
    ["station 60", () => withModules([damper("d1", 60)]),
      { kind: "Address", controlId: "d1-address", messageKey: "export_scp.error.invalid_zelk_address" }],
    ["group 5", () => withModules([{ ...damper("d1", 1), address: { group: 5, station: 1 } }]),
      { kind: "Address", controlId: "d1-address", messageKey: "export_scp.error.invalid_zelk_address" }],
    ["address not set", () => withModules([{ ...damper("d1", 1), address: { group: 0 } }]),
      { kind: "Address", controlId: "d1-address", messageKey: "export_scp.error.invalid_zelk_address" }],
    ["duplicate address, first in address order", () => withModules([damper("d9", 9), damper("d1", 4), damper("d2", 4)]),
      { kind: "Address", controlId: "d1-address", messageKey: "export_scp.error.duplicated_zelk_address" }],
    ["undecided I/O module", () => withModules([damper("d1", 1), { ...io("u1", 2), type: "unknownIo", productId: ["GV8", "W38"] } as ProjectModule]),
      { kind: "ModuleType", controlId: "u1-product", messageKey: "export_scp.error.unknown_io_module" }],
    ["duplicate damper names", () => withModules([named(damper("d1", 1), ["A"]), named(damper("d2", 2), ["A"])]),
      { kind: "Damper", controlId: "d2-damper-0", messageKey: "export_scp.error.damper_name_unique" }],
    ["duplicate alarm names", () => withModules([named(damper("d1", 1), ["A"], "X"), named(damper("d2", 2), ["B"], "X")]),
      { kind: "Alarm", controlId: "d2-alarm", messageKey: "export_scp.error.alarm_name_unique" }],
    ["two alarm points switched on without names", () => withModules([{ ...named(damper("d1", 1), ["A"]), alarm: { id: "a1", name: "", enabled: true } }, { ...named(damper("d2", 2), ["B"]), alarm: { id: "a2", name: "", enabled: true } }]),
      { kind: "Alarm", controlId: "d1-alarm", messageKey: "export_scp.error.alarm_name_missing" }],
    ["a project name of 16 characters", () => ({ ...valid(), settings: { ...valid().settings, projectName: "Sixteen letters!" } }),
      { kind: "ProjectSettings", field: "Name", messageKey: "export_scp.error.name_too_long" }],
    ["a damper module in fire cell 0", () => ({ ...withModules([damper("d1", 1, [0])]), fireCells: [0, 1].map(newFireCell) }),
      { kind: "FireCell", controlId: "d1-firecells", messageKey: "export_scp.error.firecell_out_of_range", values: { firecell: 0 } }],
    ["a weekly test at 25:00", () => ({ ...valid(), fireCells: [{ ...newFireCell(1), functionTestSettings: { option: "weekly_schedule", selectedDays: ["monday"], selectedTime: "25:00" } }] }),
      { kind: "FunctionTest", messageKey: "export_scp.error.function_test_time", values: { firecell: 1, time: "25:00" } }],
    ["a weekly test without days", () => ({ ...valid(), fireCells: [{ ...newFireCell(1), functionTestSettings: { option: "weekly_schedule", selectedDays: [], selectedTime: "12:00" } }] }),
      { kind: "FunctionTest", messageKey: "export_scp.error.function_test_no_days", values: { firecell: 1 } }],
    ["two modules with one id", () => withModules([damper("d1", 1), damper("d1", 2)]),
      { kind: "Address", controlId: "d1-address", messageKey: "export_scp.error.repeated_module_id" }],
    ["a channel function from a file that the unit does not know", () => channel({ action: "Standby Input" }),
      { kind: "Connection", controlId: "io1c-action", messageKey: "export_scp.error.unsupported_io_action", values: { action: "Standby Input" } }],
    ["a channel function without fire cell", () => channel({ action: "Fire Alarm Input", associatedFirecellIds: [] }),
      { kind: "FireCell", controlId: "io1c-firecells", messageKey: "export_scp.error.no_connection_io_firecell" }],
    ["a channel name with a control character", () => channel({ name: "Door\u0001" }),
      { kind: "Connection", controlId: "io1c-name", messageKey: "export_scp.error.name_characters" }],
    ["a damper name with the language mark", () => withModules([named(damper("d1", 1), ["A{$SVE}B"])]),
      { kind: "Damper", controlId: "d1-damper-0", messageKey: "export_scp.error.name_language_mark" }],
    ...([
      ["a fire-cell name beyond the code page and longer than the unit holds", "Brandcell källare norr €", "export_scp.error.firecell_name_characters"],
      ["a fire-cell name of 16 characters", "Brandcell källar", "export_scp.error.firecell_name_too_long"],
      ["a fire-cell name with a control character", "Hall\u0007", "export_scp.error.firecell_name_characters"],
    ] as const).map(([name, fireCellName, messageKey]): [string, () => Project, ValidationError] => [
      name,
      () => ({ ...withModules([damper("d1", 1, [1]), damper("d2", 2, [3])]), fireCells: [newFireCell(1), { ...newFireCell(3), name: fireCellName }] }),
      { kind: "FireCell", controlId: "d2-firecells", messageKey, values: { firecell: 3, name: fireCellName } },
    ]),
    ["a fire-cell name no damper module uses", () => ({ ...withModules([damper("d1", 1, [1])]), fireCells: [newFireCell(1), { ...newFireCell(2), name: "Brandcell källare norr €" }] }),
      undefined],
    ["the longest fire-cell name with Swedish letters", () => ({ ...withModules([damper("d1", 1, [1])]), fireCells: [{ ...newFireCell(1), name: "Brandcell käl Ö" }] }),
      undefined],
    ["a damper switched off with a name", () => withModules([{ ...damper("d1", 1), dampers: [{ id: "p", name: "Hall", enabled: false }] }]),
      { kind: "Damper", controlId: "d1-damper-0", messageKey: "export_scp.error.name_switched_off" }],
  ])("%s", (_, project, expected) => {
    expect(validateProject(project())).toEqual(expected);
  });

  // The watchdog field may show a text that the project's number is not, as "70" typed leaves 7.
  it.each<[string, number, string | undefined]>([
    ["70", 7, "project_settings_cfg.error.timeout"],
    ["07", 0, "project_settings_cfg.error.timeout"],
    ["", 0, "export_scp.error.watchdog_interval_must_exist"],
    ["5", 5, "project_settings_cfg.error.timeout"],
    ["30", 30, undefined],
  ])("with the watchdog field showing %j and the project holding %i", (text, seconds, messageKey) => {
    const project = { ...valid(), settings: { ...valid().settings, watchdogTimeout: seconds } };
    expect(validateProject(project, text)).toEqual(messageKey && { kind: "ProjectSettings", field: "Watchdog", messageKey });
  });

  it("lets empty damper and alarm names repeat", () => {
    expect(validateProject(withModules([named(damper("d1", 1), [""]), named(damper("d2", 2), [""])]))).toBeUndefined();
  });

  it("wants a module that cannot sit in another group in group 0", () => {
    const w38 = { ...newModule(t, "W38", { group: 61, station: 2 }, [], "w1"), connections: [] } as IoModule;
    expect(validateProject(withModules([damper("d1", 1), w38]))).toEqual({
      kind: "Address",
      controlId: "w1-address",
      messageKey: "export_scp.error.group_must_be0",
    });
  });
});

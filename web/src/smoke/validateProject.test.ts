// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { replaceModule, setPartName, updateConnection, type PartRef } from "./editor/editing";
import { controlIds, errorControlId } from "./editor/validation";
import { configChecksum } from "./image/checksum";
import { compileProject } from "./image/compileProject";
import { imageToProject } from "./image/imageToProject";
import { parseConfigImage } from "./image/parseConfigImage";
import { encodeTextField } from "./image/textField";
import { newFireCell, newProject } from "./project/defaults";
import { newModule } from "./project/modules";
import { maxNameLength, withoutControlCharacters } from "./project/names";
import type { DamperModule, IoModule, Project, ProjectModule } from "./project/project";
import { testTranslate as t } from "./project/testTranslate";
import { readScpProject } from "./scp/readScpProject";
import { writeScpProject } from "./scp/writeScpProject";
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

// Every name a project holds comes from one of three sources: typed into the editor, read from an
// SCP file, or read from a central unit's image. Each refusal points at the field where the
// editor mends it, and a name typed there mends it; a name no field edits is never refused.
describe("a name from any source", () => {
  type Field = "project" | "damper" | "alarm" | "channel" | "fireCell";
  type Source = "typed" | "SCP file" | "unit image";
  const marks: Record<Field, string> = { project: "Qqproject", damper: "Qqdamper", alarm: "Qqalarm", channel: "Qqchannel", fireCell: "Qqcell" };

  /** Dampers 00:01 and 00:02, a GV8 at 00:59 whose first channel is a fire-alarm input, all in fire cell 1. */
  function hall(): Project {
    const first = newModule(t, "GZ5-1_004", { group: 0, station: 1 }, [1], "d1") as DamperModule;
    const second = newModule(t, "GZ5-1_004", { group: 0, station: 2 }, [1], "d2") as DamperModule;
    const io = newModule(t, "GV8", { group: 0, station: 59 }, [], "io") as IoModule;
    io.connections[0] = { ...io.connections[0], name: "Button", action: "Fire Alarm Input", associatedFirecellIds: [1] } as IoModule["connections"][number];
    return {
      ...newProject(),
      settings: { ...newProject().settings, projectName: "Hall" },
      fireCells: [newFireCell(1)],
      modules: [
        { ...first, dampers: [{ ...first.dampers[0], name: "Hall 1" }], alarm: { ...first.alarm, name: "Smoke 1", enabled: true } },
        { ...second, dampers: [{ ...second.dampers[0], name: "Hall 2" }], alarm: { ...second.alarm, name: "Smoke 2", enabled: true } },
        io,
      ],
    };
  }
  const at = (project: Project, station: number) => project.modules.find(({ address }) => address.station === station)!;
  const part = (field: Field): PartRef => (field === "alarm" ? { kind: "alarm" } : { kind: "damper", index: 0 });

  /** The project with the name in the field, as a program sets it. */
  function named(project: Project, field: Field, name: string): Project {
    const changed = structuredClone(project);
    if (field === "project") changed.settings.projectName = name;
    else if (field === "fireCell") changed.fireCells[0].name = name;
    else if (field === "channel") (at(changed, 59) as IoModule).connections[0].name = name;
    else {
      const module = at(changed, 2) as DamperModule;
      const target = field === "alarm" ? module.alarm : module.dampers[0];
      target.name = name;
      target.enabled = name !== "";
    }
    return changed;
  }

  /** The editor's own change of the field, with what the field lets through (15 characters). */
  function typed(project: Project, field: Field, text: string): Project {
    const shown = Array.from(text).slice(0, maxNameLength).join("");
    if (field === "project") return { ...project, settings: { ...project.settings, projectName: shown.trim() } };
    if (field === "channel") {
      const io = at(project, 59) as IoModule;
      return replaceModule(project, updateConnection(io, io.connections[0].id, { name: withoutControlCharacters(shown) }));
    }
    return replaceModule(project, setPartName(t, at(project, 2) as DamperModule, part(field), shown).module);
  }

  const xmlText = (text: string) => Array.from(text, (c) => (/[ -~]/.test(c) && !/[&<>"]/.test(c) ? c : `&#${c.codePointAt(0)};`)).join("");
  function fromScp(field: Field, name: string, notes: string[]): Project {
    const text = writeScpProject(named(hall(), field, marks[field]));
    const written = field === "fireCell" ? text.replace('Name="Fire Cell 1"', `Name="${xmlText(name)}"`) : text.replaceAll(`Name="${marks[field]}"`, `Name="${xmlText(name)}"`);
    expect(written).not.toBe(text);
    return readScpProject(written, t, (note) => notes.push(note));
  }

  /** The unit's image with the field's text field holding the bytes (the name's character codes) and a checksum that fits. */
  function unitWords(field: Field, bytes: string): number[] {
    const words = Object.assign([...compileProject(named(hall(), field, marks[field]))].map((word) => word ?? 0), { 64: 1, 65: 1 });
    const mark = encodeTextField(marks[field]);
    const start = words.findIndex((_, i) => i >= 256 && mark.every((word, j) => words[i + j] === word));
    const padded = [...Array.from(bytes, (c) => c.charCodeAt(0)), ...Array(16).fill(0)];
    for (let i = 0; i < 8; i += 1) words[start + i] = (padded[2 * i] << 8) | padded[2 * i + 1];
    const checksum = configChecksum(words);
    [words[262], words[263]] = [checksum >>> 16, checksum & 0xffff];
    return words;
  }
  const fromUnit = (field: Field, bytes: string, notes: string[]) =>
    imageToProject(parseConfigImage((param) => unitWords(field, bytes)[param] ?? 0), t, (note) => notes.push(note));

  function project(source: Source, field: Field, name: string, notes: string[] = []): Project {
    if (source === "typed") return typed(hall(), field, name);
    if (source === "SCP file") return fromScp(field, name, notes);
    return fromUnit(field, name, notes);
  }

  function controlOf(project: Project, field: Field): string {
    if (field === "project") return controlIds.settings.Name;
    if (field === "channel") return controlIds.connectionName((at(project, 59) as IoModule).connections[0].id);
    const module = at(project, 2);
    return field === "alarm" ? controlIds.alarm(module.id) : controlIds.damper(module.id, 0);
  }

  // Each refusal with the names each source can give it; a source missing from a row cannot.
  const refusals: [key: string, field: Field, names: Partial<Record<Source, string>>][] = [
    // An empty name in a file reads as the default project name.
    ["export_scp.error.project_name_must_exist", "project", { typed: "", "unit image": "" }],
    ["project_settings_cfg.error.invalid_characters", "project", { typed: "Hall €", "SCP file": "Hall €", "unit image": "Caf\u00e9" }],
    // The field holds 15 characters.
    ["export_scp.error.name_too_long", "project", { "SCP file": "Sixteen letters!", "unit image": "Sixteen letters!" }],
    ["export_scp.error.name_characters", "damper", { typed: "Hall €", "SCP file": "Hall\t1", "unit image": "Hall\u0007" }],
    ["export_scp.error.name_too_long", "damper", { "SCP file": "Damper of hall 2", "unit image": "Damper of hall 2" }],
    // A file's name is read up to the mark.
    ["export_scp.error.name_language_mark", "damper", { typed: "A{$SVE}B", "unit image": "A{$SVE}B" }],
    ["export_scp.error.damper_name_unique", "damper", { typed: "Hall 1", "SCP file": "Hall 1", "unit image": "Hall 1" }],
    // Typing nothing switches the damper off; a unit's empty name reads as the default one.
    ["export_scp.error.damper_name_missing", "damper", { "SCP file": "" }],
    ["export_scp.error.alarm_name_unique", "alarm", { typed: "Smoke 1", "SCP file": "Smoke 1", "unit image": "Smoke 1" }],
    ["export_scp.error.name_characters", "alarm", { typed: "Smoke €", "SCP file": "Smoke €", "unit image": "Smoke\u0001" }],
    ["export_scp.error.name_characters", "channel", { typed: "Door €", "SCP file": "Door €", "unit image": "Door\u001f" }],
    ["export_scp.error.name_too_long", "channel", { "SCP file": "Door of the hall", "unit image": "Door of the hall" }],
  ];
  const cases = refusals.flatMap(([key, field, names]) =>
    (Object.entries(names) as [Source, string][]).map(([source, name]) => [`${key} at the ${field} name from ${source === "typed" ? "typing" : `an ${source}`} (${JSON.stringify(name)})`, key, field, source, name] as const),
  );

  it.each(cases)("%s: refused at that field, and a name typed there mends it", (_, key, field, source, name) => {
    const read = project(source, field, name);
    expect(validateProject(read)).toMatchObject({ messageKey: key });
    expect(errorControlId(validateProject(read)!)).toBe(controlOf(read, field));
    const mended = typed(read, field, field === "project" ? "Hall B" : "Mended");
    expect(validateProject(mended)).toBeUndefined();
  });

  // Names that no refusal meets: a fire cell's, which no field edits, and those a source keeps as the unit holds them.
  it.each<[string, Source, Field, string, string, string[]]>([
    ["a long fire-cell name from a file", "SCP file", "fireCell", "Brandcell källare norr", "Brandcell källa", ["firecell_name_fitted"]],
    ["a fire-cell name from a file with a sign the unit lacks", "SCP file", "fireCell", "Hall €", "Hall ?", ["firecell_name_fitted"]],
    ["a fire-cell name from a unit with a byte outside its code page", "unit image", "fireCell", "Caf\u0082", "Caf\u0082", []],
    ["a fire-cell name of 16 bytes from a unit", "unit image", "fireCell", "Brandcell källar", "Brandcell källa", ["firecell_name_fitted"]],
    ["a fire-cell name from a unit in an older code page", "unit image", "fireCell", "K\u0084llare", "Källare", []],
    // The SCP file does not keep a fire cell's name, and the unit keeps control bytes.
    ["a fire-cell name from a unit with a control byte", "unit image", "fireCell", "Hall\u0007", "Hall\u0007", []],
    ["a fire-cell name from a file with a tab", "SCP file", "fireCell", "Hall\t1", "Hall\t1", []],
    ["a damper name from a unit with a byte outside its code page", "unit image", "damper", "Caf\u0082", "Caf\u0082", []],
    ["a damper name with the language mark from a file", "SCP file", "damper", "Hall{$SVE}Hallen", "Hall", ["swedish_name_part"]],
    ["a damper name typed longer than the field", "typed", "damper", "Damper for hall 2", "Damper for hall", []],
  ])("%s is not refused", (_, source, field, name, read, noteKeys) => {
    const notes: string[] = [];
    const got = project(source, field, name, notes);
    expect(validateProject(got)).toBeUndefined();
    expect(notes.map((note) => note.split(" ")[0].replace("smoke_configurator.parse_error.", ""))).toEqual(noteKeys);
    const held = field === "fireCell" ? got.fireCells[0].name : (at(got, 2) as DamperModule).dampers[0].name;
    expect(held).toBe(read);
  });

  it("writes a name a unit holds back as the unit's own bytes", () => {
    for (const [field, bytes] of [["fireCell", "Caf\u0082"], ["damper", "Caf\u0082"], ["fireCell", "K\u0084llare"]] as const) {
      const unit = unitWords(field, bytes);
      const read = imageToProject(parseConfigImage((param) => unit[param] ?? 0), t);
      const written = compileProject(read).map((word) => word ?? 0);
      expect(written.slice(256), `${field} ${JSON.stringify(bytes)}`).toEqual(unit.slice(256, written.length));
    }
  });
});

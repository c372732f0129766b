// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { englishTranslate as t } from "../project/englishTranslate";
import { compileProject } from "../image/compileProject";
import { newFireCell, newProject } from "../project/defaults";
import { fireCellsInUse, newModule } from "../project/modules";
import type { DamperModule, IoModule, Project } from "../project/project";
import { generateProject } from "../project/testProjects";
import { testTranslate } from "../project/testTranslate";
import { readScpProject, ScpReadError } from "./readScpProject";
import { smallProjectScp } from "./scpFixture";
import { writeScpProject } from "./writeScpProject";

function smallProject(): Project {
  const project = newProject();
  project.settings = {
    projectName: "Hall",
    watchdogTimeout: 20,
    pin: "1234",
    language: "English",
    do4: { fire: true, functionTest: false, nightMode: false, sumAlarm: true },
  };
  project.fireCells = [
    { ...newFireCell(1), name: "Entrance", functionTestSettings: { option: "weekly_schedule", selectedDays: ["monday", "wednesday"], selectedTime: "12:00" } },
    { ...newFireCell(2), functionTestSettings: { option: "modbus_input" } },
    newFireCell(3),
  ];
  const damper = newModule(testTranslate, "GZ5-1_004", { group: 0, station: 1 }, [1, 2], "damper-1") as DamperModule;
  damper.dampers[0].name = "Hall damper";
  const io = newModule(testTranslate, "GV8", { group: 0, station: 59 }, [], "io-1") as IoModule;
  io.connections[1] = { ...io.connections[1], name: "Button", action: "Fire Alarm Input", associatedFirecellIds: [1] } as IoModule["connections"][number];
  project.modules = [damper, io];
  return project;
}

const withoutRandomIds = (text: string) => text.replace(/(Type="ZELK_CommunicationErrorInput"[^>]*ID=")[^"]+/g, "$1comm-1");

/** Reads a document and collects its notes. */
function read(text: string) {
  const notes: string[] = [];
  const project = readScpProject(text, t, (note) => notes.push(note));
  return { project, notes };
}

/** A document around the given fire cells and I/O modules, with settings as attributes. */
const scp = (central: string, { project = 'Name="P" Watchdog="30"', unit = 'PinCode="1111" Language="Swedish"' } = {}) =>
  `<ZELK><Component Type="SmokeControl" ${project}><Component Type="SC_NQ8" ${unit}>${central}</Component></Component></ZELK>`;
const damperAt = (station: number, group = 0) =>
  `<Component Type="DamperModule" ProductName="8GZ5-1:004" StationAddress="${station}" GroupAddress="${group}"><Component Type="Damper" Name="D"/></Component>`;

describe("writeScpProject", () => {
  it("writes the whole document", () => {
    expect(withoutRandomIds(writeScpProject(smallProject(), "192.168.0.10"))).toBe(smallProjectScp);
  });

  it("writes the central unit's factory address without an IP", () => {
    expect(writeScpProject(newProject())).toContain(' IP="192.168.0.234"');
  });

  it("writes a P49 as 4 relays on bits 5 to 8, then 4 outputs and 4 inputs", () => {
    const project = { ...newProject(), modules: [newModule(testTranslate, "P49", { group: 0, station: 5 })] };
    const channels = [...writeScpProject(project).matchAll(/Name="(\w+)" NameIsPlaceholder="Yes".*? BitNumber="(\d+)"/g)];
    expect(channels.map(([, name, bit]) => `${name}:${bit}`)).toEqual([
      "RELAY1:5", "RELAY2:6", "RELAY3:7", "RELAY4:8",
      "OUT1:1", "OUT2:2", "OUT3:3", "OUT4:4",
      "IN1:1", "IN2:2", "IN3:3", "IN4:4",
    ]);
  });

  it("writes W38 channels in folders of eight", () => {
    const project = { ...newProject(), modules: [newModule(testTranslate, "W38", { group: 0, station: 5 })] };
    const text = writeScpProject(project);
    expect([...text.matchAll(/Name="(I\/O [\d-]+)" Type="Folder"/g)].map((m) => m[1])).toHaveLength(8);
    expect(text).toContain('<Component Name="I/O 57-64" Type="Folder">');
    expect(text).toContain('Name="IO17" NameIsPlaceholder="Yes" Description="Digital I/O 17" Action="" Type="ZELK_InputBit" Parameter="10" BitNumber="1" Bidirectional="Yes"');
  });
});

describe("readScpProject", () => {
  it("reads the document back", () => {
    const { project, notes } = read(smallProjectScp);
    expect(notes).toEqual([]);
    expect(project.settings).toEqual(smallProject().settings);
    expect(project.fireCells).toEqual([
      { id: 1, name: "Fire Cell 1", functionTestSettings: { option: "weekly_schedule", selectedDays: ["monday", "wednesday"], selectedTime: "12:00" } },
      { id: 2, name: "Fire Cell 2", functionTestSettings: { option: "modbus_input" } },
    ]);
    const [damper, io] = project.modules as [DamperModule, IoModule];
    expect(damper).toMatchObject({
      id: "damper-1",
      productId: "GZ5-1_004",
      address: { group: 0, station: 1 },
      dampers: [{ name: "Hall damper", enabled: true }],
      alarm: { name: "", enabled: false },
      associatedFirecells: [1, 2],
    });
    expect(io).toMatchObject({ type: "IO", productId: "GV8", address: { group: 0, station: 59 } });
    expect(io.connections.map(({ name, action, associatedFirecellIds }) => [name, action, associatedFirecellIds])).toEqual([
      ["", "", []],
      ["Button", "Fire Alarm Input", [1]],
      ["", "", []],
      ["", "", []],
    ]);
  });

  it("reads a file without File element the same", () => {
    expect(read(smallProjectScp.replace('<File Version="0"/>', "")).project.settings).toEqual(read(smallProjectScp).project.settings);
    expect(read(smallProjectScp.replace('Version="0"', 'Version="7"')).project.modules).toHaveLength(2);
  });

  it.each(Array.from({ length: 25 }, (_, i) => i + 1))("keeps generated project %i except for the known losses", (seed) => {
    const original = generateProject(seed);
    const { project } = read(writeScpProject(original, "10.0.0.1"));
    expect(project.settings).toEqual({ ...original.settings, projectName: original.settings.projectName || "Vorez Iziv" });
    const inUse = fireCellsInUse(original);
    expect(project.fireCells).toEqual(inUse.map((cell) => ({ ...cell, name: `Fire Cell ${cell.id}` })));
    const used = new Set(inUse.map(({ id }) => id));
    const expected = original.modules.map((module) => {
      if (module.type === "Damper") {
        // Disabled parts lose their names; enabled dampers without a name come back with the written
        // stand-in, an enabled alarm point without one keeps its empty name.
        const forget = (part: { name: string; enabled: boolean }, standIn: string) => ({ name: part.enabled ? part.name || standIn : "", enabled: part.enabled });
        return {
          address: module.address,
          productId: module.productId,
          id: module.id,
          dampers: module.dampers.map((damper, i) => forget(damper, `Damper ${i + 1}`)),
          alarm: forget(module.alarm, ""),
          associatedFirecells: module.associatedFirecells,
        };
      }
      return {
        address: module.address,
        productId: module.productId,
        connections: module.type === "IO" ? module.connections.map((c) => ({ type: c.type, position: c.position, name: c.name, action: c.action, associatedFirecellIds: c.associatedFirecellIds.filter((id) => used.has(id)) })) : [],
      };
    });
    const sorted = [...expected].sort((a, b) => a.address.group! * 64 + a.address.station! - (b.address.group! * 64 + b.address.station!));
    expect(project.modules).toMatchObject(sorted);
  });

  // Numbers that are not the file's IDs change what the file says, and a note tells.
  it.each([
    ["IDs that are numbers", ['ID="4" Name="x"', 'ID="8" Name="y"'], [4, 8], undefined],
    ["IDs a and b with numbered names", ['ID="a" Name="Fire Cell 7"', 'ID="b" Name="Fire Cell 9"'], [7, 9], '"a", "b"'],
    ["names with the same trailing number", ['ID="a" Name="Cell 1"', 'ID="b" Name="Zone 1"'], [1, 2], '"a", "b"'],
    ["repeated IDs", ['ID="3" Name="A2"', 'ID="3" Name="A5"'], [2, 5], '"3", "3"'],
    ["repeated IDs of the old writer", ['ID="3" Name="Fire Cell 3"', 'ID="3" Name="Fire Cell 3"'], [1, 2], '"3", "3"'],
    ["fire cells 0 and 1", ['ID="0" Name="Fire Cell 0"', 'ID="1" Name="Fire Cell 1"'], [1, 2], '"0", "1"'],
  ])("numbers fire cells from %s", (_name, attributes, numbers, ids) => {
    const cells = attributes.map((a) => `<Component Type="FireCell" ${a} DamperFunctionTest.Input="Yes"/>`).join("");
    const { project, notes } = read(scp(cells));
    expect(project.fireCells.map(({ id }) => id)).toEqual(numbers);
    expect(notes).toEqual(
      ids === undefined ? [] : [`The fire cells of the file have no distinct numbers from 1 to 255 (IDs ${ids}). They are now fire cells ${numbers.join(", ")}.`],
    );
  });

  it("names fire cells by number when they have no name", () => {
    expect(read(scp('<Component Type="FireCell" ID="5" DamperFunctionTest.Input="Yes"/>')).project.fireCells[0].name).toBe("Fire Cell 5");
  });

  it.each([
    ['DamperFunctionTest.Weekdays="128" DamperFunctionTest.Time="0.5"', { option: "weekly_schedule", selectedDays: [], selectedTime: "12:00" }, []],
    ['DamperFunctionTest.Weekdays="65" DamperFunctionTest.Time="0.39583333333332027"', { option: "weekly_schedule", selectedDays: ["monday", "sunday"], selectedTime: "09:30" }, []],
    ['DamperFunctionTest.Weekdays="2" DamperFunctionTest.Time="1.5"', { option: "weekly_schedule", selectedDays: ["tuesday"], selectedTime: "12:00" }, [
      "The function test time of firecell #6 is no time of the day. It was set to 12:00.",
    ]],
    ['DamperFunctionTest.Weekdays="4"', { option: "weekly_schedule", selectedDays: ["wednesday"], selectedTime: "12:00" }, [
      "The function test time of firecell #6 is no time of the day. It was set to 12:00.",
    ]],
    ['DamperFunctionTest.Weekdays="4" DamperFunctionTest.Time="1"', { option: "weekly_schedule", selectedDays: ["wednesday"], selectedTime: "00:00" }, []],
    ['DamperFunctionTest.Weekdays="0"', { option: "weekly_schedule", selectedDays: ["monday", "wednesday", "friday", "sunday"], selectedTime: "12:00" }, [
      "Local module timer is not supported: Function test settings set to 12:00 on Mon, Wed, Fri and Sun for firecell #6",
    ]],
    ['DamperFunctionTest.Weekdays="x"', { option: "weekly_schedule", selectedDays: ["monday", "wednesday", "friday", "sunday"], selectedTime: "12:00" }, [
      "Invalid function test settings: Set to 12:00 on Mon, Wed, Fri and Sun for firecell #6",
    ]],
  ])("reads the function test %s", (attributes, settings, notes) => {
    const result = read(scp(`<Component Type="FireCell" ID="6" ${attributes}/>`));
    expect(result.project.fireCells[0].functionTestSettings).toEqual(settings);
    expect(result.notes).toEqual(notes);
  });

  it("lists every local timer in one note", () => {
    const cells = [1, 2, 3].map((id) => `<Component Type="FireCell" ID="${id}"${id === 2 ? ' DamperFunctionTest.Input="Yes"' : ""}/>`).join("");
    expect(read(scp(cells)).notes).toEqual([
      "Local module timer is not supported: Function test settings set to 12:00 on Mon, Wed, Fri and Sun for firecell #1, 3",
    ]);
  });

  it("merges a damper module's occurrences and notes a differing alarm once per fire cell", () => {
    const withAlarm = `<Component Type="SmokeDetector" Name="Smoke{$SVE}Rök"/>`;
    const damper = (alarm: boolean) =>
      `<Component Type="DamperModule" ProductName="8GZ5-1:004" StationAddress="3" ID="m3"><Component Type="Damper" Name="Door{$SVE}Dörr"/>${alarm ? withAlarm : '<Component Type="SmokeDetector" Enabled="No" Name="x"/>'}</Component>`;
    const cells = [
      `<Component Type="FireCell" ID="1" DamperFunctionTest.Input="Yes">${damper(false)}<Component Type="Other"/></Component>`,
      `<Component Type="FireCell" ID="2" DamperFunctionTest.Input="Yes">${damper(true)}${damper(true)}</Component>`,
    ].join("");
    const { project, notes } = read(scp(cells));
    expect(project.modules).toMatchObject([
      { id: "m3", address: { group: 0, station: 3 }, dampers: [{ name: "Door", enabled: true }], alarm: { name: "", enabled: true }, associatedFirecells: [1, 2] },
    ]);
    expect(notes).toEqual([
      'Damper module 00:03: the name "Door{$SVE}Dörr" has a Swedish part, which the project does not keep. It is now "Door".',
      "00:03 was an alarm point in one fire cell but not another. This is not supported yet. It is now an alarm point in all its fire cells.",
    ]);
  });

  it("notes mismatched connections once and counts broken references", () => {
    const channel = (type: string, target: string) =>
      `<Component Type="${type}" Name="In" NameIsPlaceholder="No" Action="Fire Alarm Input"><Component Type="Reference" TargetID="${target}"/></Component>`;
    const module = (product: string, children: string) => `<Component Type="IOModule" ProductName="${product}" StationAddress="9">${children}</Component>`;
    const cells = `<Component Type="FireCell" ID="f1" Name="Cell 1" DamperFunctionTest.Input="Yes">${damperAt(1)}</Component>`;
    // The GV8 lacks three channel pairs; the W63 all its outputs, and its inputs point at fire cells that are not there.
    const gv8 = module("8GV8", channel("ZELK_OutputBit", "x") + channel("ZELK_InputBit", "f1"));
    const w63 = module("8W63", ["gone", "gone2", "x", "gone"].map((target) => channel("ZELK_InputBit", target)).join(""));
    const { project, notes } = read(scp(cells + gv8 + w63));
    expect(notes).toEqual([
      'The fire cells of the file have no distinct numbers from 1 to 255 (IDs "f1"). They are now fire cells 1.',
      "Connections for an I/O unit seems incorrect.",
      "Connections for I/O-units: there are 3 broken references. There may be logic that are not supported yet.",
    ]);
    const [, first] = project.modules as [DamperModule, IoModule];
    expect(first.connections[0]).toMatchObject({ name: "In", action: "Fire Alarm Input", associatedFirecellIds: [1] });
    expect(first.connections[1]).toMatchObject({ name: "", action: "" });
  });

  it("clears placeholder names of channels without action", () => {
    const channel = (name: string, flag: string) => `<Component Type="ZELK_InputBit" Name="${name}" ${flag} Action=""/>`;
    const w63 = `<Component Type="IOModule" ProductName="8W63" StationAddress="9">${[
      channel("IN1", ""), channel("IN2", 'NameIsPlaceholder="No"'), channel("Pump", ""), channel("Fan", 'NameIsPlaceholder="Yes"'),
    ].join("")}</Component>`;
    const { project } = read(scp(w63));
    expect((project.modules[0] as IoModule).connections.filter((c) => c.type === "input").slice(0, 4).map((c) => c.name)).toEqual(["", "IN2", "Pump", ""]);
  });

  it.each([
    ["text that is not XML", "<ZELK><Component", "Cannot find any project in configuration"],
    ["no project", "<ZELK/>", "Cannot find any project in configuration"],
    ["no central unit", '<ZELK><Component Type="SmokeControl"/></ZELK>', "Cannot find any central unit in the configuration"],
    ["a watchdog that is no number", scp("", { project: 'Watchdog="abc"' }), "Could not validate watchdog timeout for project"],
    ["a PIN of letters", scp("", { unit: 'PinCode="12ab"' }), "Could not validate project pin"],
    ["an unknown language", scp("", { unit: 'Language="German"' }), "Unknown langauge: German"],
    ["an empty language", scp("", { unit: 'Language=""' }), "Unknown langauge: (none)"],
    ["an unsupported damper product", scp(`<Component Type="FireCell" ID="1">${damperAt(1).replace("8GZ5-1:004", "8GZ6-1")}</Component>`), "Unknown product: 8GZ6-1. It may be supported in a later update of this application."],
    ["an unknown I/O product", scp('<Component Type="IOModule" ProductName="8XX"/>'), "Unknown I/O product 8XX"],
    ["an I/O module without product", scp('<Component Type="IOModule"/>'), "Unknown I/O product ?"],
    ["a damper product as I/O module", scp('<Component Type="IOModule" ProductName="8GZ5:004"/>'), "Product 8GZ5:004 is claimed to be an I/O device!"],
  ])("fails on %s", (_name, text, message) => {
    expect(() => readScpProject(text, t)).toThrow(ScpReadError);
    expect(() => readScpProject(text, t)).toThrow(message);
  });

  it("applies the defaults of absent settings", () => {
    const { project } = read('<ZELK><Component Type="SmokeControl"><Component Type="SC_NQ8"/></Component></ZELK>');
    expect(project.settings).toEqual({
      projectName: "Vorez Iziv",
      watchdogTimeout: 30,
      pin: "8172",
      language: "English",
      do4: { fire: false, functionTest: false, nightMode: false, sumAlarm: false },
    });
  });

  it("sorts modules by group and station, damper modules first among equals", () => {
    const cells = `<Component Type="FireCell" ID="1">${damperAt(7)}${damperAt(2, 61)}</Component>`;
    const io = '<Component Type="IOModule" ProductName="8GV8" StationAddress="3" GroupAddress="0"/>';
    const { project } = read(scp(cells + io));
    expect(project.modules.map(({ address }) => `${address.group}:${address.station}`)).toEqual(["0:3", "0:7", "61:2"]);
  });
});

describe("what survives a save and a reopen", () => {
  const damperIn = (product: "GZ5-1_004" | "GZ5-0_004", station: number, fireCells: number[], id?: string) =>
    newModule(testTranslate, product, { group: 0, station }, fireCells, id) as DamperModule;
  const withModules = (modules: Project["modules"]): Project => ({
    ...newProject(),
    settings: { ...newProject().settings, projectName: "Hall" },
    fireCells: [newFireCell(1), newFireCell(2)],
    modules,
  });

  it.each(["GV8", "P49"] as const)("keeps the fire cells of a %s channel without a function", (product) => {
    const io = newModule(testTranslate, product, { group: 0, station: 40 }, [], "io") as IoModule;
    const selectable = io.connections.findIndex((c) => c.type === "selectable" && c.position === 3);
    io.connections[selectable] = { ...io.connections[selectable], name: "Spare", associatedFirecellIds: [2] };
    const read = readScpProject(writeScpProject(withModules([damperIn("GZ5-1_004", 1, [1, 2]), io])), t).modules[1] as IoModule;
    expect(read.connections[selectable]).toMatchObject({ name: "Spare", action: "", associatedFirecellIds: [2] });
    expect(read.connections.filter((c) => c.associatedFirecellIds.length > 0)).toHaveLength(1);
  });

  it("keeps an alarm point that a read switched on without a name on and empty", () => {
    const damper = damperIn("GZ5-1_004", 3, [1, 2]);
    damper.alarm = { ...damper.alarm, name: "", enabled: true };
    const once = readScpProject(writeScpProject(withModules([damper])), t);
    const twice = readScpProject(writeScpProject(once), t);
    for (const project of [once, twice]) expect((project.modules[0] as DamperModule).alarm).toMatchObject({ name: "", enabled: true });
  });

  it("leaves control characters out of the file, which stays readable", () => {
    const damper = damperIn("GZ5-0_004", 1, [1]);
    damper.dampers[0].name = "Room\u00011";
    damper.dampers[1].name = "Tab\tkept";
    damper.alarm = { ...damper.alarm, name: "Smoke\u001f", enabled: true };
    const io = newModule(testTranslate, "GV8", { group: 0, station: 40 }, [], "io") as IoModule;
    io.connections[0] = { ...io.connections[0], name: "Door\u0002", action: "Fire Alarm Input", associatedFirecellIds: [1] } as IoModule["connections"][number];
    const project = withModules([damper, io]);
    project.settings.projectName = "Hall\u0001";
    const text = writeScpProject(project);
    expect(text).not.toMatch(/[\u0000-\u0008\u000b\u000c\u000e-\u001f]/);
    const { project: reopened, notes } = read(text);
    expect(notes).toEqual([]);
    expect(reopened.settings.projectName).toBe("Hall");
    const [readDamper, readIo] = reopened.modules as [DamperModule, IoModule];
    expect(readDamper.dampers.map(({ name }) => name)).toEqual(["Room1", "Tab\tkept"]);
    expect(readDamper.alarm.name).toBe("Smoke");
    expect(readIo.connections[0].name).toBe("Door");
  });
});

describe("reading damper modules that do not fit their product", () => {
  const occurrence = (productName: string, station: number, damperNames: string[], id = `m${station}`) =>
    `<Component Type="DamperModule" ProductName="${productName}" StationAddress="${station}" ID="${id}">${damperNames
      .map((name) => `<Component Type="Damper" Name="${name}"/>`)
      .join("")}<Component Type="SmokeDetector" Enabled="No"/></Component>`;
  const inFireCell = (...occurrences: string[]) =>
    scp(`<Component Type="FireCell" ID="1" DamperFunctionTest.Input="Yes">${occurrences.join("")}</Component>`);

  it.each([
    ["a ZK:TAVRO with one Damper element", "8GZ5:004", ["North"], [{ name: "North", enabled: true }, { name: "", enabled: false }], 1, 2],
    ["a ZK:TAVRO with none", "8GZ5:004", [], [{ name: "", enabled: false }, { name: "", enabled: false }], 0, 2],
    ["a ZK:PELQA with three", "8GZ5-1:004", ["A", "B", "C"], [{ name: "A", enabled: true }], 3, 1],
  ])("fits %s to the product's dampers, with a note", (_name, productName, names, dampers, found, count) => {
    const { project, notes } = read(inFireCell(occurrence(productName, 4, names)));
    const module = project.modules[0] as DamperModule;
    expect(module.dampers).toMatchObject(dampers);
    expect(notes).toEqual([`Damper module 00:04 had ${found} dampers but its product has ${count}. The dampers were fitted to the product.`]);
    // The fitted module compiles, and a save and a reopen keep it without a further note.
    expect(() => compileProject({ ...project, settings: { ...project.settings, pin: "1234" } })).not.toThrow();
    expect(read(writeScpProject(project)).notes).toEqual([]);
  });

  it("gives a module whose ID another module has an ID of its own, with a note", () => {
    const text = inFireCell(occurrence("8GZ5-1:004", 1, ["A"], "same"), occurrence("8GZ5-1:004", 2, ["B"], "same"), occurrence("8GZ5-1:004", 3, ["C"], "other"));
    const { project, notes } = read(text);
    const ids = project.modules.map(({ id }) => id);
    expect(ids[0]).toBe("same");
    expect(ids[2]).toBe("other");
    expect(new Set(ids).size).toBe(3);
    expect(notes).toEqual(["Damper module 00:02 had the same ID as another module. It was given an ID of its own."]);
  });

  it("reads one module in two fire cells under one ID without a note", () => {
    const cell = (id: number) => `<Component Type="FireCell" ID="${id}" DamperFunctionTest.Input="Yes">${occurrence("8GZ5-1:004", 1, ["A"], "same")}</Component>`;
    const { project, notes } = read(scp(cell(1) + cell(2)));
    expect(project.modules).toMatchObject([{ id: "same", associatedFirecells: [1, 2] }]);
    expect(notes).toEqual([]);
  });
});


describe("reading the channels and names a file gives", () => {
  const channel = (type: "ZELK_InputBit" | "ZELK_OutputBit", parameter: number, bitNumber: number, name: string, action = "") =>
    `<Component Type="${type}" Name="${name}" NameIsPlaceholder="No" Action="${action}" Parameter="${parameter}" BitNumber="${bitNumber}"><Component Type="Reference" TargetID="1"/></Component>`;
  const ioModule = (product: string, channels: string[]) =>
    `<Component Type="IOModule" ProductName="${product}" StationAddress="9" GroupAddress="0">${channels.join("")}</Component>`;
  const cell = (damperNames: string, alarm = "") =>
    `<Component Type="FireCell" ID="1" DamperFunctionTest.Input="Yes"><Component Type="DamperModule" ProductName="8GZ5-1:004" StationAddress="1"><Component Type="Damper" Name="${damperNames}"/>${alarm}</Component></Component>`;
  const named = (module: IoModule) =>
    module.connections.filter((c) => c.name !== "").map((c) => [c.type, c.position, c.name, c.action]);

  it.each<[string, string, string[], (string | number)[][], string[]]>([
    ["a W63 fire-alarm input on bit 5, listed first", "8W63", [channel("ZELK_InputBit", 9, 5, "Fire", "Fire Alarm Input"), channel("ZELK_InputBit", 9, 1, "Door")],
      [["input", 1, "Door", ""], ["input", 5, "Fire", "Fire Alarm Input"]], []],
    ["W63 outputs listed last to first", "8W63", [channel("ZELK_OutputBit", 8, 7, "Fan", "Fire Alarm Output"), channel("ZELK_OutputBit", 8, 2, "Lamp")],
      [["output", 2, "Lamp", ""], ["output", 7, "Fan", "Fire Alarm Output"]], []],
    ["a GV8 channel pair on channel 3, listed first", "8GV8", [channel("ZELK_OutputBit", 8, 3, "OUT3"), channel("ZELK_InputBit", 9, 3, "Button", "Fire Alarm Input")],
      [["selectable", 3, "Button", "Fire Alarm Input"]], []],
    ["a P49 relay on bit 7", "ZELK-P49", [channel("ZELK_OutputBit", 8, 7, "Siren", "Fire Alarm Output")], [["relay", 3, "Siren", "Fire Alarm Output"]], []],
    ["a W38 channel on parameter 10, bit 2", "8W38", [channel("ZELK_InputBit", 10, 2, "Hatch", "Fire Alarm Input")], [["selectable", 18, "Hatch", "Fire Alarm Input"]], []],
    ["a W63 input on a bit the module lacks, then one it has twice", "8W63",
      [channel("ZELK_InputBit", 9, 20, "Far", "Fire Alarm Input"), channel("ZELK_InputBit", 9, 2, "Two"), channel("ZELK_InputBit", 9, 2, "Again")],
      [["input", 1, "Far", "Fire Alarm Input"], ["input", 2, "Two", ""], ["input", 3, "Again", ""]],
      [
        "I/O module 00:09: the file puts a channel on parameter 9, bit 20, which the module does not have or has already. It was read by its place in the file.",
        "I/O module 00:09: the file puts a channel on parameter 9, bit 2, which the module does not have or has already. It was read by its place in the file.",
      ]],
  ])("binds %s to the channel the file names", (_name, product, channels, expected, expectedNotes) => {
    const { project, notes } = read(scp(cell("Hall") + ioModule(product, channels)));
    expect(named(project.modules.find((m): m is IoModule => m.type === "IO")!)).toEqual(expected);
    expect(notes.filter((note) => !note.startsWith("Connections for an I/O unit"))).toEqual(expectedNotes);
  });

  it.each<[string, string, string, { damper: string; alarm: string }, string[]]>([
    ["a damper named in both languages", "Hall{$SVE}Hallen", "", { damper: "Hall", alarm: "" },
      ['Damper module 00:01: the name "Hall{$SVE}Hallen" has a Swedish part, which the project does not keep. It is now "Hall".']],
    ["an alarm point named in both languages", "Hall", '<Component Type="SmokeDetector" Name="Smoke{$SVE}Rök"/>', { damper: "Hall", alarm: "Smoke" },
      ['Damper module 00:01: the name "Smoke{$SVE}Rök" has a Swedish part, which the project does not keep. It is now "Smoke".']],
    ["a name with an empty Swedish part", "Hall{$SVE}", "", { damper: "Hall", alarm: "" }, []],
  ])("reads %s, noting what it does not keep", (_name, damperName, alarm, names, expectedNotes) => {
    const { project, notes } = read(scp(cell(damperName, alarm || '<Component Type="SmokeDetector" Enabled="No"/>')));
    const [module] = project.modules as [DamperModule];
    expect({ damper: module.dampers[0]!.name, alarm: module.alarm.name }).toEqual(names);
    expect(notes).toEqual(expectedNotes);
  });

  it("notes a damper module that another fire cell names otherwise, once, and keeps the names of its first", () => {
    const occurrence = (damper: string, alarm: string) =>
      `<Component Type="DamperModule" ProductName="8GZ5-1:004" StationAddress="1" ID="m1"><Component Type="Damper" Name="${damper}"/><Component Type="SmokeDetector" Name="${alarm}"/></Component>`;
    const fireCell = (id: number, ...occurrences: string[]) => `<Component Type="FireCell" ID="${id}" DamperFunctionTest.Input="Yes">${occurrences.join("")}</Component>`;
    const { project, notes } = read(scp(
      fireCell(1, occurrence("Hall", "Smoke")) + fireCell(2, occurrence("Hallen", "Smoke"), occurrence("Hallen", "Smoke")) + fireCell(3, occurrence("Hall", "Rök")) + fireCell(4, occurrence("Hall", "Smoke")),
    ));
    expect(project.modules).toMatchObject([{ dampers: [{ name: "Hall" }], alarm: { name: "Smoke" }, associatedFirecells: [1, 2, 3, 4] }]);
    expect(notes).toEqual([
      "Damper module 00:01 has other damper or alarm names in fire cell #2 than in fire cell #1. The names of fire cell #1 are kept.",
      "Damper module 00:01 has other damper or alarm names in fire cell #3 than in fire cell #1. The names of fire cell #1 are kept.",
    ]);
  });
});

describe("reading values a project cannot hold", () => {
  const cell = (occurrences: string) => `<Component Type="FireCell" ID="1" DamperFunctionTest.Input="Yes">${occurrences}</Component>`;
  const ioAt = (station: string, group: string) => `<Component Type="IOModule" ProductName="8GV8" StationAddress="${station}" GroupAddress="${group}"/>`;
  const outOfRange = (address: string) =>
    `Module ${address} has an address that no module on the bus can have. Its group or station was left empty; choose its address.`;

  it.each([
    ["a damper module at station 64", cell(damperAt(64)), "Damper", { group: 0 }, "00:64"],
    ["a damper module in group 70", cell(damperAt(5, 70)), "Damper", { station: 5 }, "70:05"],
    ["an I/O module at station 64", ioAt("64", "0"), "IO", { group: 0 }, "00:64"],
    ["an I/O module in group 70", ioAt("5", "70"), "IO", { station: 5 }, "70:05"],
    ["an I/O module at station x", ioAt("x", "0"), "IO", { group: 0 }, "00:x"],
  ])("keeps %s with that part empty, with a note", (_name, central, type, address, shown) => {
    const { project, notes } = read(scp(central));
    expect(project.modules).toHaveLength(1);
    expect(project.modules[0]).toMatchObject({ type });
    expect(project.modules[0].address).toEqual(address);
    // An I/O module without channel elements also gets the note on its connections.
    expect(notes.filter((note) => !note.startsWith("Connections for"))).toEqual([outOfRange(shown)]);
  });

  it("reads a damper module at a station above 63 in two fire cells as one module, noted once", () => {
    const twoCells = [1, 2].map((id) => `<Component Type="FireCell" ID="${id}" DamperFunctionTest.Input="Yes">${damperAt(64)}${damperAt(65)}</Component>`);
    const { project, notes } = read(scp(twoCells.join("")));
    expect(project.modules.map((m) => (m as DamperModule).associatedFirecells)).toEqual([[1, 2], [1, 2]]);
    expect(notes).toEqual([outOfRange("00:64"), outOfRange("00:65")]);
  });

  it("keeps a damper module at station x with its station empty, with a note", () => {
    const { project, notes } = read(scp(cell(damperAt(5).replace('StationAddress="5"', 'StationAddress="x"'))));
    expect(project.modules.map(({ address }) => address)).toEqual([{ group: 0 }]);
    expect(notes).toEqual([outOfRange("00:x")]);
  });

  it("says when a damper module is in no fire cell", () => {
    const { project, notes } = read(scp(`<Component Type="Folder">${damperAt(5)}</Component>`));
    expect(project.modules).toEqual([]);
    expect(notes).toEqual(["Damper module 00:05 is in no fire cell of the file. It was left out."]);
  });

  it("says when a repeated end tag leaves fire cells and modules beside the central unit", () => {
    const cell = `<Component Type="FireCell" ID="1" DamperFunctionTest.Input="Yes">${damperAt(5)}</Component>`;
    // The central unit ends before its fire cell, which now stands beside it.
    const { project, notes } = read(scp(`</Component>${cell}<Component Type="Folder">`));
    expect(project.modules).toEqual([]);
    expect(notes).toContain("The file holds 2 fire cells or modules outside its central unit. They were left out.");
  });

  it("says when another damper module's element is at an address already read", () => {
    const withId = (id: string) => damperAt(5).replace("<Component Type=\"DamperModule\"", `<Component Type="DamperModule" ID="${id}"`);
    const cells = [1, 2].map((id) => `<Component Type="FireCell" ID="${id}" DamperFunctionTest.Input="Yes">${withId(`m${id}`)}</Component>`);
    const { project, notes } = read(scp(cells.join("")));
    expect(project.modules).toMatchObject([{ id: "m1", associatedFirecells: [1, 2] }]);
    expect(notes).toEqual([
      "Damper module 00:05 has another ID in fire cell #2, as if another module were there. It was read as one module, as it is first given in the file.",
    ]);
  });

  it.each([
    ["64", 63, ["The watchdog timeout of 64 s is longer than 63 s. It was set to 63 s."]],
    ["200", 63, ["The watchdog timeout of 200 s is longer than 63 s. It was set to 63 s."]],
    ["63", 63, []],
    ["0", 0, []],
  ])("reads the watchdog %s as %i s", (watchdog, seconds, expected) => {
    const { project, notes } = read(scp("", { project: `Name="P" Watchdog="${watchdog}"` }));
    expect(project.settings.watchdogTimeout).toBe(seconds);
    expect(notes).toEqual(expected);
  });

  it.each(["-1", "7.5", "abc", "Infinity"])("refuses the watchdog %s, naming the field", (watchdog) => {
    expect(() => readScpProject(scp("", { project: `Watchdog="${watchdog}"` }), t)).toThrow("Could not validate watchdog timeout for project");
  });
});

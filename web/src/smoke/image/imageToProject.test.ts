import { describe, expect, it } from "vitest";
import { englishTranslate as t } from "../project/englishTranslate";
import { refusedProjectValues, type DamperModule, type IoModule, type Project, type UnknownIoModule } from "../project/project";
import type { ComlistEntry, ConfigImage, DamperAlarmPointEntry, IoEntry, LogicNode } from "./configImage";
import { newFireCell, newProject } from "../project/defaults";
import { newModule } from "../project/modules";
import { compileProject } from "./compileProject";
import { exampleImageParams } from "./exampleImage";
import { decideProduct, guessModuleProducts, imageToProject, splitComlistBits } from "./imageToProject";
import { parseConfigImage } from "./parseConfigImage";

const exercise = (fireCell: number, weekdaysBitmap = 0x7f, hour = 12, min = 0): ComlistEntry => ({
  type: "exercise", fireCell, hour, min, weekdaysBitmap, name: `Cell ${fireCell}`,
});
const dap = (
  station: number,
  fireCell: number,
  bits: { damper1?: boolean; damper2?: boolean; alarm?: boolean } = { damper1: true },
  names: Partial<Pick<DamperAlarmPointEntry, "alarmId" | "damper1Id" | "damper2Id">> = {},
  group = 0,
): DamperAlarmPointEntry => ({
  type: "damper_alarm_point",
  fireCell,
  dapBitmask: (bits.damper1 ? 1 : 0) | (bits.damper2 ? 2 : 0) | (bits.alarm ? 4 : 0),
  dapStruct: { damper1: !!bits.damper1, damper2: !!bits.damper2, alarm: !!bits.alarm, regulating1: false, regulating2: false },
  zelkAddrParam: (group << 8) | station,
  zelkAddr: { group, station },
  setpoint1: 0, setpoint2: 0, setpointUnit1: 0, setpointUnit2: 0, logicBitmask: 0,
  // Named as a unit written by this configurator names them, unless a case says otherwise.
  alarmId: bits.alarm ? `A${station}` : "", damper1Id: bits.damper1 ? `D${station}` : "", damper2Id: bits.damper2 ? `E${station}` : "",
  ...names,
});
const io = (type: IoEntry["type"], station: number, fireCell: number, parameter: number, bitmask: number, id = "", group = 0): IoEntry => ({
  type, fireCell, zelkAddrParam: (group << 8) | station, zelkAddr: { group, station }, parameter, bitmask, polarity: 0, id,
});

function image(comlistStructures: ComlistEntry[], change: Partial<ConfigImage> = {}): ConfigImage {
  return {
    header: {
      magicId: 0xcfda, version: 258, totalSize: 0, comlistOffset: 576, logicOffset: 0, pinCode: 0x8172,
      configChecksum: 0, projectName: "Hall", configType: "smokeEdit",
    },
    extraParameters: {
      watchdogParam: 0x011e, watchdog: 0x1e, do4CfgParam: 0x9,
      do4Cfg: { fire: true, sumAlarm: false, nightMode: false, functionTest: true },
      languageId: 1, language: "Swedish", excerciseInterval: 5,
    },
    comlistStructures,
    logicTrees: [],
    ...change,
  };
}

function convert(value: ConfigImage) {
  const notes: string[] = [];
  const project = imageToProject(value, t, (note) => notes.push(note));
  return { project, notes };
}

describe("splitComlistBits", () => {
  it("gives an I/O entry one entry per set bit and drops a mask of 0", () => {
    const entries = [io("fire_input", 1, 1, 9, 0b1010), io("fire_output", 1, 1, 8, 0), dap(2, 1), io("fire_output", 1, 2, 8, 0x8000)];
    expect(splitComlistBits(entries).map((e) => [e.type, "bitmask" in e ? e.bitmask : null])).toEqual([
      ["fire_input", 0b10], ["fire_input", 0b1000], ["damper_alarm_point", null], ["fire_output", 0x8000],
    ]);
  });
});

describe("guessing module products", () => {
  it.each<[string, ComlistEntry[], string[]]>([
    ["damper 1 only", [dap(1, 1)], ["GZ5-1_004"]],
    ["damper 2", [dap(1, 1, { damper2: true })], ["GZ5-0_004"]],
    ["a second damper name", [dap(1, 1, { damper1: true }, { damper2Id: "D2" })], ["GZ5-0_004"]],
    ["an input on parameter 9 bit 0", [io("fire_input", 1, 1, 9, 1)], ["GV8", "W38", "W63", "P49"]],
    ["an output on parameter 8 bit 6", [io("fire_output", 1, 1, 8, 0x40)], ["W38", "W63", "P49"]],
    ["an output on parameter 8 bit 11", [io("fire_output", 1, 1, 8, 0x800)], ["W38"]],
    ["an input on the outputs' parameter", [io("fire_input", 1, 1, 8, 0x40)], ["W38"]],
    ["an input that no product has", [io("fire_input", 1, 1, 12, 1)], []],
    ["a damper with an I/O entry", [dap(1, 1), io("fire_input", 1, 1, 9, 1)], []],
    ["nothing at all", [], ["GZ5-1_004", "GV8", "W38", "W63", "P49"]],
  ])("%s leaves %j", (_name, entries, candidates) => {
    expect(guessModuleProducts(entries)).toEqual(candidates);
  });

  it("does not count a second damper name in a simple configuration", () => {
    expect(guessModuleProducts([dap(1, 1, { damper1: true }, { damper2Id: "D2" })], "simple")).toEqual(["GZ5-1_004"]);
  });

  it("refuses a damper product beside another", () => {
    expect(() => decideProduct(guessModuleProducts([]))).toThrow("Damper module remains in candidateDeviceTypes");
    expect(decideProduct(["W38", "P49"])).toEqual(["W38", "P49"]);
    expect(decideProduct(["GZ5-1_004"])).toBe("GZ5-1_004");
    expect(decideProduct([])).toBeUndefined();
  });
});

describe("imageToProject", () => {
  it("takes the settings, writing the PIN in hex and the watchdog's low byte", () => {
    const { project } = convert(image([]));
    expect(project.settings).toEqual({
      projectName: "Hall",
      watchdogTimeout: 30,
      pin: "8172",
      language: "Swedish",
      do4: { fire: true, sumAlarm: false, nightMode: false, functionTest: true },
    });
    const simple = convert(image([], { header: { ...image([]).header, configType: "simple", pinCode: 0x42 } })).project;
    expect(simple.settings).toMatchObject({ projectName: "", pin: "0042" });
  });

  // What a central unit may hold and a project cannot: the reader changes it, and says so.
  it.each<[string, ConfigImage, (project: Project) => unknown, unknown, string]>([
    [
      "a fire cell 0",
      image([exercise(0), exercise(1), dap(1, 0), dap(2, 1), io("fire_input", 3, 0, 9, 1, "Button")], { moduleTypes: { "00:01": "GZ5-1_004", "00:02": "GZ5-1_004", "00:03": "GV8" } }),
      (p) => [p.fireCells.map(({ id }) => id), p.modules.map((m) => (m.type === "Damper" ? m.associatedFirecells : m.connections[0].associatedFirecellIds))],
      [[2, 1], [[2], [1], [2]]],
      "The central unit has a fire cell 0, which a project cannot hold. It is now fire cell #2.",
    ],
    [
      "a function test at 25:00",
      image([exercise(1, 0x01, 25, 0), dap(1, 1)]),
      (p) => p.fireCells[0].functionTestSettings,
      { option: "weekly_schedule", selectedDays: ["monday", "wednesday", "friday", "sunday"], selectedTime: "12:00" },
      "Invalid function test settings: Set to 12:00 on Mon, Wed, Fri and Sun for firecell #1",
    ],
    [
      "a watchdog of 200 s",
      image([], { extraParameters: { ...image([]).extraParameters, watchdogParam: 200, watchdog: 200 } }),
      (p) => p.settings.watchdogTimeout,
      63,
      "The watchdog timeout of 200 s is longer than 63 s. It was set to 63 s.",
    ],
    [
      "a module at station 64",
      image([exercise(1), dap(64, 1)]),
      (p) => p.modules.map(({ address }) => address),
      [{ group: 0 }],
      "Module 00:64 has an address that no module on the bus can have. Its group or station was left empty; choose its address.",
    ],
  ])("changes %s with a note", (_name, value, part, expected, note) => {
    const { project, notes } = convert(value);
    expect(part(project)).toEqual(expected);
    expect(notes).toEqual([note]);
    expect(refusedProjectValues(project)).toEqual([]);
  });

  it("keeps the products of the type list and notes unknown ones", () => {
    const { project, notes } = convert(
      image([exercise(1), dap(1, 1, { damper1: true }, { damper1Id: "" }), io("fire_input", 2, 1, 9, 1, "Button")], {
        moduleTypes: { "00:01": "GZ5-0_004", "00:02": "P49", "00:03": "GZ6-1" },
      }),
    );
    expect(project.modules.map((m) => [m.address.station, m.type, m.productId])).toEqual([
      [1, "Damper", "GZ5-0_004"],
      [2, "IO", "P49"],
    ]);
    expect((project.modules[0] as DamperModule).dampers).toMatchObject([
      { name: "00:01 Damper 1", enabled: true },
      { name: "", enabled: false },
    ]);
    expect((project.modules[1] as IoModule).connections.find((c) => c.action !== "")).toMatchObject({
      type: "selectable", position: 1, name: "Button", action: "Fire Alarm Input", associatedFirecellIds: [1],
    });
    expect(notes).toEqual([
      "Unknown product: GZ6-1. It may be supported in a later update of this application.",
      "Damper module 00:01 has a damper or alarm point without a name. It was given a name, which writing the project back stores in the central unit.",
    ]);
  });

  it("builds an undecided module from inputs that fit several products", () => {
    const { project, notes } = convert(image([exercise(1), exercise(2), io("fire_input", 9, 1, 9, 0b11, "Door"), io("fire_input", 9, 2, 9, 1, "Door"), dap(1, 1), dap(1, 2)]));
    const [, module] = project.modules as [DamperModule, UnknownIoModule];
    expect(module).toMatchObject({ type: "unknownIo", productId: ["GV8", "W38", "W63", "P49"], address: { group: 0, station: 9 } });
    expect(module.connections.map(({ id: _id, ...c }) => c)).toEqual([
      { type: "input", position: 1, name: "Door", action: "Fire Alarm Input", associatedFirecellIds: [1, 2], inputParameter: 9, inputBit: 0 },
      { type: "input", position: 2, name: "Door", action: "Fire Alarm Input", associatedFirecellIds: [1], inputParameter: 9, inputBit: 1 },
    ]);
    expect(notes).toEqual([
      "Could not determine the module type of the module at 00:09. You will need to select the module type later.",
    ]);
  });

  it("places a guessed W38's output on its channel", () => {
    const { project } = convert(image([exercise(1), io("fire_output", 50, 1, 8, 0x800, "Fan")]));
    const [module] = project.modules as [IoModule];
    expect(module.productId).toBe("W38");
    expect(module.connections.filter((c) => c.action !== "")).toMatchObject([
      { type: "selectable", position: 60, name: "Fan", action: "Fire Alarm Output", associatedFirecellIds: [1] },
    ]);
  });

  it("notes addresses that no product fits", () => {
    expect(convert(image([io("fire_input", 4, 1, 12, 1)])).notes).toEqual([
      "Could not determine the module type of the module at 00:04. No module matches the I/O configuration. The module was skipped",
    ]);
  });

  it("drops fire cells without exercise entry from a damper module", () => {
    const { project, notes } = convert(image([exercise(1), dap(1, 1), dap(1, 3), dap(1, 4)]));
    expect(project.fireCells.map(({ id }) => id)).toEqual([1]);
    expect((project.modules[0] as DamperModule).associatedFirecells).toEqual([1]);
    expect(notes).toEqual(["Damper module 00:01 is in non-existant fire cell(s) 3, 4. The module may have been skipped."]);
  });

  it("makes an alarm point of a module that is one in some fire cells, noted once", () => {
    const entries = [exercise(1), exercise(2), exercise(3), dap(1, 1, { damper1: true, alarm: true }, { alarmId: "" }), dap(1, 2), dap(1, 3), dap(2, 1, { damper1: true, alarm: true }, { alarmId: "Smoke" })];
    const { project, notes } = convert(image(entries));
    expect(project.modules.map((m) => (m as DamperModule).alarm)).toMatchObject([
      { name: "00:01 Alarm", enabled: true },
      { name: "Smoke", enabled: true },
    ]);
    expect(notes).toEqual([
      "00:01 was an alarm point in one fire cell but not another. This is not supported yet. It is now an alarm point in all its fire cells.",
      "Damper module 00:01 has a damper or alarm point without a name. It was given a name, which writing the project back stores in the central unit.",
    ]);
  });

  it("notes differing damper states and names per address, after all modules", () => {
    const entries = [
      exercise(1), exercise(2),
      dap(1, 1, { damper1: true }, { damper1Id: "A" }), dap(1, 2, { damper1: false }),
      dap(2, 1, { damper1: true }, { damper1Id: "B", alarmId: "x" }), dap(2, 2, { damper1: true, alarm: true }, { damper1Id: "C", alarmId: "y" }),
    ];
    const { project, notes } = convert(image(entries));
    expect(project.modules.map((m) => (m as DamperModule).dampers[0])).toMatchObject([
      { name: "A", enabled: true },
      { name: "B", enabled: true },
    ]);
    expect((project.modules[1] as DamperModule).alarm).toMatchObject({ name: "y", enabled: true });
    expect(notes).toEqual([
      "Damper for module 00:01 was enabled in some fire cells but not in others. It is now enabled.",
      "00:02 was an alarm point in one fire cell but not another. This is not supported yet. It is now an alarm point in all its fire cells.",
      "Damper for module 00:02 had several different names.",
    ]);
  });

  it("notes a module of the type list without com-list entries", () => {
    const { project, notes } = convert(image([], { moduleTypes: { "00:05": "GZ5-1_004" } }));
    expect((project.modules[0] as DamperModule).dampers).toMatchObject([{ name: "", enabled: false }]);
    expect(notes).toEqual(["Module 00:05 is not in any fire cell."]);
  });

  it("keeps the first action of a channel and notes the rest", () => {
    const entries = [
      exercise(1),
      exercise(2),
      dap(1, 1),
      dap(1, 2),
      io("fire_input", 7, 1, 9, 0x2, "In"),
      io("fire_output", 7, 1, 8, 0x2, "Out"),
      io("fire_input", 7, 2, 9, 0x2, "Other"),
      io("fire_input", 7, 1, 9, 0x80),
    ];
    const { project, notes } = convert(image(entries, { moduleTypes: { "00:01": "GZ5-1_004", "00:07": "GV8" } }));
    expect((project.modules[1] as IoModule).connections[1]).toMatchObject({ name: "In", action: "Fire Alarm Input", associatedFirecellIds: [1, 2] });
    expect(notes).toEqual([
      "I/O for 00:07 had several different names.",
      "I/O module 00:07 had a configured input or output that does not exist. It was skipped.",
      "I/O module 00:07 had two different actions for a single I/O. The first one was kept.",
    ]);
  });

  it("notes unsupported entry types once and logic trees", () => {
    const moveRam: ComlistEntry = {
      type: "move_ram", srcZelkAddrParam: 1, srcZelkAddr: { group: 0, station: 1 }, srcPar: 1, srcMask: 1,
      destZelkAddrParam: 2, destZelkAddr: { group: 0, station: 2 }, destPar: 1, destMask: 1, id: "",
    };
    const tree: LogicNode = { position: 400, type: "root", size: 6, children: [], rawParameters: [] };
    const { notes } = convert(
      image([exercise(1), moveRam, moveRam, io("exercise_output", 3, 1, 8, 0x3), dap(1, 1)], { logicTrees: [tree] }),
    );
    expect(notes).toEqual([
      "Could not determine the module type of the module at 00:03. You will need to select the module type later.",
      "Configuration contains unsupported I/O logic types (move_ram, exercise_output). They where skipped.",
      "Configuration contains I/O logic. It is not supported yet.",
    ]);
  });

  it.each<[number, number, number, object]>([
    [0x00, 12, 0, { option: "weekly_schedule", selectedDays: ["monday", "wednesday", "friday", "sunday"], selectedTime: "12:00" }],
    [0x80, 7, 0, { option: "modbus_input" }],
    [0x81, 7, 0, { option: "weekly_schedule", selectedDays: ["monday", "wednesday", "friday", "sunday"], selectedTime: "12:00" }],
    [0x41, 9, 30, { option: "weekly_schedule", selectedDays: ["monday", "sunday"], selectedTime: "09:30" }],
    [0x1c, 23, 5, { option: "weekly_schedule", selectedDays: ["wednesday", "thursday", "friday"], selectedTime: "23:05" }],
  ])("reads the exercise bitmap %i at %i:%i", (bitmap, hour, min, settings) => {
    expect(convert(image([exercise(4, bitmap, hour, min)])).project.fireCells[0].functionTestSettings).toEqual(settings);
  });

  it("lists the fire cells with a local timer or invalid settings in one note each, saying 12:00", () => {
    const { notes } = convert(image([exercise(1, 0), exercise(2, 0x81), exercise(3, 0), exercise(4, 0x82), exercise(5), ...[1, 2, 3, 4, 5].map((cell) => dap(1, cell))]));
    expect(notes).toEqual([
      "Local module timer is not supported: Function test settings set to 12:00 on Mon, Wed, Fri and Sun for firecell #1, 3",
      "Invalid function test settings: Set to 12:00 on Mon, Wed, Fri and Sun for firecell #2, 4",
    ]);
  });

  it("sorts modules by address", () => {
    const { project } = convert(image([exercise(1), dap(5, 1), dap(2, 1, { damper1: true }, {}, 61), dap(3, 1)]));
    expect(project.modules.map(({ address }) => `${address.group}:${address.station}`)).toEqual(["0:3", "0:5", "61:2"]);
  });
});

describe("a module-type list that disagrees with the com list", () => {
  // A unit written by this configurator: a two-damper module 00:01 using both dampers and a GV8 at
  // 61:05 with a fire-alarm input, both in fire cell 1.
  function unitImage(): ConfigImage {
    const project = newProject();
    project.fireCells = [newFireCell(1)];
    const io = newModule(t, "GV8", { group: 61, station: 5 }, [], "io") as IoModule;
    io.connections[0] = { ...io.connections[0], action: "Fire Alarm Input", name: "Button", associatedFirecellIds: [1] } as IoModule["connections"][number];
    project.modules = [newModule(t, "GZ5-0_004", { group: 0, station: 1 }, [1], "d"), io];
    // Its user logic and smoke task on, as the write's end leaves them.
    const words = Object.assign([...compileProject(project)], { 64: 1, 65: 1 });
    return parseConfigImage((param) => words[param] ?? 0);
  }
  const withTypes = (types: Record<string, string>) => ({ ...unitImage(), moduleTypes: types });
  const modulesOf = (project: Project) =>
    project.modules.map((m) => [m.productId, m.type === "Damper" ? m.dampers.length : m.connections.filter((c) => c.action !== "").length]);

  it.each<[string, ConfigImage, unknown[], string[]]>([
    [
      "an I/O module with a fire-alarm input that the list leaves out",
      withTypes({ "00:01": "GZ5-0_004" }),
      [["GZ5-0_004", 2], [["GV8", "W38", "W63", "P49"], 1]],
      [
        "Module 61:05 is in the configuration but not in its list of module types. Its type was determined from its settings.",
        "Could not determine the module type of the module at 61:05. You will need to select the module type later.",
      ],
    ],
    [
      "the one-damper product over entries for damper 2",
      withTypes({ "00:01": "GZ5-1_004", "61:05": "GV8" }),
      [["GZ5-1_004", 1], ["GV8", 1]],
      ["Damper module 00:01 is a GZ5-1_004 with one damper, but the configuration uses a second damper for it. The second damper was left out."],
    ],
    [
      "an I/O product over damper entries",
      withTypes({ "00:01": "W63", "61:05": "GV8" }),
      [["W63", 0], ["GV8", 1]],
      [
        "Module 00:01 is listed as W63, but the configuration has settings of another kind of module for it. They were left out.",
        "Fire cell #1 has no damper module. Writing the project back leaves it out of the central unit.",
      ],
    ],
    [
      "a damper product over I/O entries",
      withTypes({ "00:01": "GZ5-0_004", "61:05": "GZ5-1_004" }),
      [["GZ5-0_004", 2], ["GZ5-1_004", 1]],
      [
        "Module 61:05 is listed as GZ5-1_004, but the configuration has settings of another kind of module for it. They were left out.",
        "Module 61:05 is not in any fire cell.",
      ],
    ],
    [
      "a type list without a slice list",
      withTypes({}),
      [["GZ5-0_004", 2], [["GV8", "W38", "W63", "P49"], 1]],
      [
        "Module 00:01 is in the configuration but not in its list of module types. Its type was determined from its settings.",
        "Module 61:05 is in the configuration but not in its list of module types. Its type was determined from its settings.",
        "Could not determine the module type of the module at 61:05. You will need to select the module type later.",
      ],
    ],
  ])("reads %s with a note for what it leaves out or guesses", (_, value, modules, expected) => {
    const { project, notes } = convert(value);
    expect(modulesOf(project)).toEqual(modules);
    expect(notes).toEqual(expected);
  });

  it("is what a slice list pointer of 0 gives, the type list still there", () => {
    expect(unitImage().moduleTypes).toEqual({ "00:01": "GZ5-0_004", "61:05": "GV8" });
    const words = compileProject({ ...newProject(), fireCells: [newFireCell(1)], modules: [newModule(t, "GZ5-1_004", { group: 0, station: 1 }, [1])] });
    words[273] = 0;
    expect(parseConfigImage((param) => words[param] ?? 0).moduleTypes).toEqual({});
  });
});

describe("a checksum that does not match", () => {
  it("is the first note of the read, and the project takes none of the unit's words the editor does not show", () => {
    const words = exampleImageParams();
    words[262] = words[263] = 0;
    const { project, notes } = convert(parseConfigImage((param) => words[param]));
    expect(notes[0]).toBe(
      "The checksum of the central unit's configuration does not match its contents: the configuration is incomplete or damaged, perhaps by a write that was cut short. Check its modules, their names and fire cells before you write the project back. The settings the editor does not show (setpoints, logic bitmasks, input polarities and the like) are not taken from it: a write gives them the configurator's values and names each one first.",
    );
    expect(project.unitWords).toBeUndefined();
  });
});

import { describe, expect, it } from "vitest";
import type { ZelkBusConnection } from "../api/zelkBusConnection";
import type { Translate } from "../catalogue/translate";
import en from "../i18n/tables/en/text.json";
import { prepareCentralWrite } from "./centralTransfer";
import { changeProduct, withTrimmedDamperNames } from "./editor/editing";
import { configChecksum } from "./image/checksum";
import { compileProject } from "./image/compileProject";
import type { ComlistEntry, ConfigImage, DamperAlarmPointEntry } from "./image/configImage";
import { imageToProject } from "./image/imageToProject";
import { parseConfigImage } from "./image/parseConfigImage";
import { encodeTextField } from "./image/textField";
import { unitAfterCfg } from "./image/unitAfterCfg";
import { newFireCell, newProject } from "./project/defaults";
import { englishTranslate } from "./project/englishTranslate";
import { newModule } from "./project/modules";
import type { IoModule, Project } from "./project/project";
import { validateProject } from "./validateProject";

// What a read of a central unit says the write will do, the write does, and the read after it
// has nothing more to say.

/** The parts of a central unit's image, laid out as this configurator lays them out. */
interface UnitParts {
  /** Parameters 66, 67, 69 and 70. */
  settings: number[];
  magic: number;
  simpleSize?: number;
  /** Each com-list entry's words. */
  entries: number[][];
  /** Address word and product id, in address order. */
  types: [number, string][];
  /** Logic-tree words, put after the type list's texts. */
  logic?: number[];
  tasksOn: boolean;
  checksumRight: boolean;
  /** What a write that was cut short left of the words, done before the checksum is summed. */
  cut?: (words: number[]) => void;
}

function unitWordsOf(parts: UnitParts): number[] {
  const words: number[] = [];
  [words[66], words[67], words[69], words[70]] = parts.settings;
  words[68] = parts.simpleSize ?? 0;
  words[64] = words[65] = parts.tasksOn ? 1 : 0;
  words.length = 256;
  words.push(parts.magic, 258, 0, 576, 0, 0x1234, 0, 0, ...encodeTextField("Hall"), 0xaded, 0, 0, ...Array(13).fill(0));
  for (const entry of parts.entries) words.push(...entry);
  words.push(0);
  words[256 + 17] = words.length * 2;
  for (const [address] of parts.types) words.push(address, address);
  words.push(0);
  words[256 + 18] = words.length * 2;
  const refs = words.length;
  words.push(...parts.types.map(() => 0), 0);
  for (const product of new Set(parts.types.map(([, p]) => p))) {
    const at = words.length * 2;
    parts.types.forEach(([, p], i) => p === product && (words[refs + i] = at));
    const bytes = [...Array.from(product, (c) => c.charCodeAt(0)), 0];
    if (bytes.length % 2 === 1) bytes.push(0);
    for (let i = 0; i < bytes.length; i += 2) words.push((bytes[i] << 8) | bytes[i + 1]);
  }
  if (parts.logic !== undefined) {
    words[260] = words.length * 2;
    words.push(...parts.logic);
  }
  words[258] = (words.length - 256) * 2;
  parts.cut?.(words);
  if (parts.checksumRight) {
    const checksum = configChecksum(words.map((word, param) => (param === 68 ? undefined : word)));
    [words[262], words[263]] = [checksum >>> 16, checksum & 0xffff];
  }
  return words;
}

const t = englishTranslate;
const dap = 0xda;

// A two-damper module at 00:01 in fire cells 1 and 2, a one-damper module at 00:02 in fire cell 1
// and a GV8 at 61:05 with a fire-alarm input in fire cell 1, as this configurator writes them.
function hall(): UnitParts {
  const project = newProject();
  project.settings = { ...project.settings, projectName: "Hall", pin: "1234", language: "English" };
  project.fireCells = [newFireCell(1), { ...newFireCell(2), functionTestSettings: { option: "modbus_input" } }];
  const io = newModule(t, "GV8", { group: 61, station: 5 }, [], "io") as IoModule;
  io.connections[0] = { ...io.connections[0], action: "Fire Alarm Input", name: "Button", associatedFirecellIds: [1] } as IoModule["connections"][number];
  project.modules = [newModule(t, "GZ5-0_004", { group: 0, station: 1 }, [1, 2], "d1"), newModule(t, "GZ5-1_004", { group: 0, station: 2 }, [1], "d2"), io];
  const words = compileProject(project);
  const image = parseConfigImage((param) => words[param]);
  return {
    settings: [words[66]!, words[67]!, words[69]!, words[70]!],
    magic: 0xcfda,
    entries: image.comlistStructures.map((entry) => entry.words!),
    types: [[0x0001, "GZ5-0_004"], [0x0002, "GZ5-1_004"], [0x3d05, "GV8"]],
    tasksOn: true,
    checksumRight: true,
  };
}

/** The entry of this type, fire cell and address word (none for a fire cell's own). */
const find = (parts: UnitParts, type: number, fireCell: number, address?: number) =>
  parts.entries.findIndex((e) => e[0] === ((type << 8) | fireCell) && (address === undefined || e[2] === address));
const entryOf = (parts: UnitParts, type: number, fireCell: number, address?: number) => parts.entries[find(parts, type, fireCell, address)];
const withName = (words: number[], at: number, name: number[]) => words.splice(at, 8, ...name);

/** The notes of a read as their keys, and the project it gives. */
function read(words: readonly number[]): { keys: string[]; project: Project } {
  const keys: string[] = [];
  const recording: Translate = (key, values) => {
    if (key.startsWith("smoke_configurator.parse_error.")) keys.push(key.split(".").pop()!);
    return t(key, values);
  };
  const project = imageToProject(parseConfigImage((param) => words[param] ?? 0), recording, () => {});
  return { keys, project };
}

const centralUnit = (words: readonly number[]) =>
  ({
    getTypeEnquiry: async () => ({ type: "ok", value: "NQ8 1.04" }) as const,
    getParameter: async (_unit: unknown, _memType: unknown, param: number) => ({ type: "ok", value: words[param] ?? 0 }) as const,
  }) as unknown as ZelkBusConnection;

const dampersAt = (image: ConfigImage, address: number) =>
  image.comlistStructures.filter((e): e is DamperAlarmPointEntry => e.type === "damper_alarm_point" && e.zelkAddrParam === address);
const types = (image: ConfigImage) => image.comlistStructures.map((e) => e.type);
const cellsOf = (image: ConfigImage, type: ComlistEntry["type"]) => image.comlistStructures.flatMap((e) => (e.type === type && "fireCell" in e ? [e.fireCell] : []));

interface Row {
  note: string;
  unit: (parts: UnitParts) => void;
  /** What the user must mend before the project may be written, as the check says. */
  mend?: (project: Project) => Project;
  /** What the note says the write does, asked of the unit once written. */
  written: (image: ConfigImage, words: readonly number[]) => unknown;
  wanted: unknown;
}

const rows: [string, Row][] = [
  ["a one-damper module whose entry holds a second damper's name, regulating bit and setpoint", {
    note: "second_damper_dropped",
    unit: (p) => {
      const entry = entryOf(p, dap, 1, 0x0002);
      entry[1] |= 0x20;
      [entry[4], entry[6]] = [300, 2];
      withName(entry, 24, encodeTextField("00:02 Damper 2"));
    },
    written: (image) => dampersAt(image, 0x0002).map((e) => [e.dapBitmask & 0x22, e.setpoint2, e.setpointUnit2, e.damper2Id]),
    wanted: [[0, 0, 0, ""]],
  }],
  ["a one-damper module whose entry switches a second damper on", {
    note: "second_damper_dropped",
    unit: (p) => void (entryOf(p, dap, 1, 0x0002)[1] |= 0x02),
    written: (image) => dampersAt(image, 0x0002).map((e) => e.dapBitmask & 0x02),
    wanted: [0],
  }],
  ["user logic and smoke task switched off", {
    note: "tasks_switched_off",
    unit: (p) => void (p.tasksOn = false),
    written: (_, words) => [words[64], words[65]],
    wanted: [1, 1],
  }],
  ["a checksum of 0", {
    note: "checksum_mismatch",
    unit: (p) => void (p.checksumRight = false),
    written: (image) => image.checksumMatches,
    wanted: true,
  }],
  ["another kind of configuration", {
    note: "converted_config",
    unit: (p) => void (p.magic = 0x1234),
    written: (image) => image.header.magicId,
    wanted: 0xcfda,
  }],
  ["a simple configuration, whose second name field is no second damper's", {
    note: "converted_config",
    unit: (p) => {
      Object.assign(p, { magic: 0xc0de, simpleSize: 2 });
      withName(entryOf(p, dap, 1, 0x0002), 24, encodeTextField("Zone B"));
    },
    // It has no project name: the user gives it one.
    mend: (project) => ({ ...project, settings: { ...project.settings, projectName: "Hall" } }),
    written: (image) => [image.header.magicId, dampersAt(image, 0x0002).map((e) => e.damper2Id)],
    wanted: [0xcfda, [""]],
  }],
  ["a switched-on damper without a name", {
    note: "unnamed_part",
    unit: (p) => [1, 2].forEach((cell) => withName(entryOf(p, dap, cell, 0x0001), 16, encodeTextField(""))),
    written: (image) => dampersAt(image, 0x0001).map((e) => e.damper1Id),
    wanted: ["00:01 Damper 1", "00:01 Damper 1"],
  }],
  ["a switched-on damper named with a blank, which the project trims away", {
    note: "unnamed_part",
    unit: (p) => [1, 2].forEach((cell) => withName(entryOf(p, dap, cell, 0x0001), 16, encodeTextField(" "))),
    written: (image) => dampersAt(image, 0x0001).map((e) => [e.dapBitmask & 0x01, e.damper1Id]),
    wanted: [[1, "00:01 Damper 1"], [1, "00:01 Damper 1"]],
  }],
  ["a write of a shorter image cut after its size, which now ends inside the I/O module's entry", {
    note: "entry_overruns",
    unit: (p) => {
      p.checksumRight = false;
      p.cut = (words) => void (words[258] = (words[256 + 17] / 2 - 2 - 256) * 2);
    },
    written: (image) => [image.comlistStructures.filter((e) => "zelkAddrParam" in e && e.zelkAddrParam === 0x3d05).length, image.moduleTypes?.["61:05"]],
    wanted: [0, "GV8"],
  }],
  ["a write of a longer list cut before the I/O module's entry, where the image under it had ended", {
    note: "entry_cut",
    unit: (p) => {
      p.checksumRight = false;
      p.cut = (words) => {
        const io = words.indexOf(0xf101, 288);
        words.fill(0, io, io + 16);
      };
    },
    // The damper module whose entry was left out is in no fire cell: the user puts it in one.
    mend: (project) => ({ ...project, modules: project.modules.map((m) => (m.type === "Damper" && m.associatedFirecells.length === 0 ? { ...m, associatedFirecells: [2] } : m)) }),
    written: (image) => [dampersAt(image, 0x0002).map((e) => e.fireCell), image.comlistStructures.filter((e) => "zelkAddrParam" in e && e.zelkAddrParam === 0x3d05).length],
    wanted: [[2], 0],
  }],
  ["a write cut inside the type list's text of the I/O module", {
    note: "type_cut",
    unit: (p) => {
      p.checksumRight = false;
      p.types = p.types.map(([address, product]) => [address, address === 0x3d05 ? "GV" : product]);
    },
    // Its input fits several I/O products: the user picks the GV8.
    mend: (project) => ({ ...project, modules: project.modules.map((m) => (m.type === "unknownIo" ? (changeProduct(t, m, "GV8") as { module: IoModule }).module : m)) }),
    written: (image) => [image.moduleTypes?.["61:05"], image.comlistStructures.filter((e) => "zelkAddrParam" in e && e.zelkAddrParam === 0x3d05).length],
    wanted: ["GV8", 1],
  }],
  ["an input without a bit", {
    note: "io_entry_without_bit",
    unit: (p) => p.entries.push([0xf101, 0, 0x3d05, 9, 0, 0, 0, 0, ...encodeTextField("None")]),
    written: (image) => image.comlistStructures.filter((e) => "bitmask" in e && e.bitmask === 0).length,
    wanted: 0,
  }],
  ["a fire cell without damper modules", {
    note: "firecell_without_dampers",
    unit: (p) => p.entries.push([0xfe03, 12, 0, 0x01, 0, 0, 0, 0, ...encodeTextField("Cell 3")]),
    written: (image) => cellsOf(image, "exercise"),
    wanted: [1, 2],
  }],
  ["a damper module's entry given twice", {
    note: "repeated_entries",
    unit: (p) => p.entries.push([...entryOf(p, dap, 1, 0x0002)]),
    written: (image) => dampersAt(image, 0x0002).length,
    wanted: 1,
  }],
  ["a watchdog of 200 s", {
    note: "watchdog_out_of_range",
    unit: (p) => void (p.settings[0] = 200),
    written: (_, words) => words[66] & 0xff,
    wanted: 63,
  }],
  ["a fire cell 0", {
    note: "firecell_zero",
    unit: (p) => {
      entryOf(p, 0xfe, 2)[0] = 0xfe00;
      entryOf(p, dap, 2, 0x0001)[0] = 0xda00;
    },
    written: (image) => [cellsOf(image, "exercise"), dampersAt(image, 0x0001).map((e) => e.fireCell)],
    wanted: [[1, 2], [1, 2]],
  }],
  ["a fire cell's name of 16 characters", {
    note: "firecell_name_fitted",
    unit: (p) => withName(entryOf(p, 0xfe, 1), 8, Array.from({ length: 8 }, () => 0x4142)),
    written: (image) => image.comlistStructures.flatMap((e) => (e.type === "exercise" && e.fireCell === 1 ? [e.name] : [])),
    wanted: ["ABABABABABABABA"],
  }],
  ["a module the type list leaves out", {
    note: "module_missing_in_type_list",
    unit: (p) => void (p.types = p.types.filter(([address]) => address !== 0x0002)),
    written: (image) => image.moduleTypes?.["00:02"],
    wanted: "GZ5-1_004",
  }],
  ["an I/O product listed over damper entries", {
    note: "entries_of_other_product",
    unit: (p) => void (p.types = p.types.map(([address, product]) => [address, address === 0x0002 ? "W63" : product])),
    written: (image) => [dampersAt(image, 0x0002).length, image.moduleTypes?.["00:02"]],
    wanted: [0, "W63"],
  }],
  ["a fire cell tested by a local timer", {
    note: "local_function_test",
    unit: (p) => void (entryOf(p, 0xfe, 1)[3] = 0),
    written: (image) => image.comlistStructures.flatMap((e) => (e.type === "exercise" && e.fireCell === 1 ? [[e.weekdaysBitmap, e.hour, e.min]] : [])),
    wanted: [[0x55, 12, 0]],
  }],
  ["a fire cell started by Modbus and on weekdays", {
    note: "invalid_function_test",
    unit: (p) => void (entryOf(p, 0xfe, 2)[3] = 0x81),
    written: (image) => image.comlistStructures.flatMap((e) => (e.type === "exercise" && e.fireCell === 2 ? [[e.weekdaysBitmap, e.hour, e.min]] : [])),
    wanted: [[0x55, 12, 0]],
  }],
  ["an input the module does not have", {
    note: "unknown_io_parameter",
    unit: (p) => p.entries.push([0xf101, 0, 0x3d05, 12, 1, 0, 0, 0, ...encodeTextField("Gone")]),
    written: (image) => image.comlistStructures.filter((e) => "parameter" in e && e.parameter === 12).length,
    wanted: 0,
  }],
  ["an output on the channel of an input", {
    note: "conflicting_io_actions",
    unit: (p) => p.entries.push([0xf001, 0, 0x3d05, 8, 1, 0, 0, 0, ...encodeTextField("Fan")]),
    written: (image) => types(image).filter((type) => type === "fire_input" || type === "fire_output"),
    wanted: ["fire_input"],
  }],
  ["an alarm point in one of a module's fire cells", {
    note: "inconsistent_alarm",
    unit: (p) => {
      const entry = entryOf(p, dap, 1, 0x0001);
      entry[1] |= 0x04;
      withName(entry, 8, encodeTextField("Smoke"));
    },
    written: (image) => dampersAt(image, 0x0001).map((e) => [e.dapBitmask & 0x04, e.alarmId]),
    wanted: [[4, "Smoke"], [4, "Smoke"]],
  }],
  ["a damper switched on in one of a module's fire cells", {
    note: "inconsistent_damper",
    unit: (p) => void (entryOf(p, dap, 2, 0x0001)[1] &= ~0x02),
    written: (image) => dampersAt(image, 0x0001).map((e) => e.dapBitmask & 0x02),
    wanted: [2, 2],
  }],
  ["a damper module in a fire cell the unit does not have", {
    note: "damper_in_missing_firecell",
    unit: (p) => p.entries.push([0xda07, ...entryOf(p, dap, 1, 0x0002).slice(1)]),
    written: (image) => dampersAt(image, 0x0002).map((e) => e.fireCell),
    wanted: [1],
  }],
  ["a move between modules and an exercise output", {
    note: "unsupported_io_structs",
    unit: (p) => {
      p.entries.push([0xdd00, 0x3d05, 10, 1, 0x0001, 10, 1, 0, ...encodeTextField("Move")]);
      p.entries.push([0xe001, 0, 0x3d05, 8, 2, 0, 0, 0, ...encodeTextField("Test")]);
    },
    written: (image) => types(image).filter((type) => type === "move_ram" || type === "exercise_output"),
    wanted: [],
  }],
  ["a logic tree", {
    note: "unsupported_io",
    unit: (p) => void (p.logic = [0x0101, 6, 0]),
    written: (image) => [image.header.logicOffset, image.logicTrees.length],
    wanted: [0, 0],
  }],
  ["an I/O entry that no product fits, at an address the type list leaves out", {
    note: "no_module_guess",
    unit: (p) => p.entries.push([0xf101, 0, 0x3d09, 12, 1, 0, 0, 0, ...encodeTextField("Odd")]),
    written: (image) => [image.comlistStructures.filter((e) => "zelkAddrParam" in e && e.zelkAddrParam === 0x3d09).length, image.moduleTypes?.["61:09"]],
    wanted: [0, undefined],
  }],
];

// The notes of a read that say nothing of what a write does, and why.
const sayNothingOfTheWrite: Record<string, string> = {
  invalid_central_unit: "the read failed",
  generic_error: "the read failed",
  early_communication_error: "the read failed",
  multiple_module_guesses: "the check refuses a write until the user chooses",
  address_out_of_range: "the check refuses a write until the user chooses",
  module_missing_in_com_list: "the check refuses a write until the user chooses",
  repeated_firecells: "the check refuses a write until the user chooses",
  inconsistent_alarm_name: "what the unit holds",
  inconsistent_damper_name: "what the unit holds",
  conflicting_io_name: "what the unit holds",
  product_unknown: "what the unit holds",
  ...Object.fromEntries(
    ["project", "central_unit", "watchdog", "pin", "io_unknown", "io_claim", "language", "io_connection_mismatch", "broken_references", "unknown_magic", "unknown_langauge", "damper_count", "duplicate_module_id", "firecells_renumbered", "damper_module_ids_differ", "swedish_name_part", "occurrence_names_differ", "io_channel_not_found", "damper_module_outside_firecell", "outside_central_unit", "function_test_time_replaced"].map((key) => [key, "a note of a file or of the kept project"]),
  ),
};

describe("what a read of the central unit says the write will do", () => {
  it.each(rows)("%s: the next write does it, and the read after it says nothing", async (_, row) => {
    const parts = hall();
    row.unit(parts);
    const unit = unitWordsOf(parts);
    const first = read(unit);
    expect(first.keys).toContain(row.note);
    const project = withTrimmedDamperNames((row.mend ?? ((p) => p))(first.project));
    expect(validateProject(project)).toBeUndefined();
    const write = await prepareCentralWrite(centralUnit(unit), project, t);
    expect(write.notes.filter((note) => note.startsWith("This central unit holds another"))).toEqual([]);
    const after = unitAfterCfg(write.cfgText, { over: unit });
    expect(row.written(parseConfigImage((param) => after[param] ?? 0), after)).toEqual(row.wanted);
    expect(read(after).keys).toEqual([]);
  });

  it("has a row for every note that a read can give about the write", () => {
    const keys = Object.keys(en.smoke_configurator.parse_error);
    const inRows = new Set(rows.map(([, row]) => row.note));
    expect(keys.filter((key) => !inRows.has(key) && !(key in sayNothingOfTheWrite))).toEqual([]);
    expect([...inRows].filter((key) => key in sayNothingOfTheWrite)).toEqual([]);
  });

  it("starts from a unit whose read says nothing", () => {
    expect(read(unitWordsOf(hall())).keys).toEqual([]);
  });
});

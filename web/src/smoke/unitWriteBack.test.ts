// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import type { ZelkBusConnection } from "../api/zelkBusConnection";
import { rawCfgWrites } from "../cfg/cfgText";
import { centralCfgText, prepareCentralWrite, projectAfterWriteBegun, projectAfterWriteCompleted } from "./centralTransfer";
import { compileProject } from "./image/compileProject";
import type { ComlistEntry, ConfigImage } from "./image/configImage";
import { entrySubject, imageToProject } from "./image/imageToProject";
import { ImageParseError, parseConfigImage } from "./image/parseConfigImage";
import { encodeTextField } from "./image/textField";
import { unitAfterCfg } from "./image/unitAfterCfg";
import { newFireCell, newProject } from "./project/defaults";
import { englishTranslate as t } from "./project/englishTranslate";
import { newModule } from "./project/modules";
import { readScpProject } from "./scp/readScpProject";
import { writeScpProject } from "./scp/writeScpProject";
import { projectSchema, type DamperModule, type IoModule, type Project } from "./project/project";
import { addModules, changeAddress, changeProduct, removeModule, replaceModule, setModuleFireCells, updateConnection, withTrimmedDamperNames } from "./editor/editing";
import { formatModuleAddress } from "./project/address";
import { addressOfWord } from "./image/configImage";
import { validateProject } from "./validateProject";
import { entryAt, hallProject as reportProject, hallResets, hallUnit as reportUnit, withChecksum } from "../../tests/support/hallUnit";

/** A damper module with a switched-off second damper in fire cells 1 and 2, and an I/O module's input and output. */
function hallProject(): Project {
  const project = newProject();
  project.settings = { ...project.settings, projectName: "Hall", language: "English" };
  project.fireCells = [newFireCell(1), { ...newFireCell(2), functionTestSettings: { option: "modbus_input" } }];
  const damper = newModule(t, "GZ5-0_004", { group: 0, station: 1 }, [1, 2], "damper") as DamperModule;
  damper.dampers[1] = { ...damper.dampers[1], name: "", enabled: false };
  damper.alarm = { ...damper.alarm, name: "Smoke", enabled: true };
  const io = newModule(t, "GV8", { group: 61, station: 5 }, [], "io") as IoModule;
  // Its first two channels, each an input or an output.
  io.connections[0] = { ...io.connections[0], action: "Fire Alarm Input", name: "Button", associatedFirecellIds: [1] } as IoModule["connections"][number];
  io.connections[1] = { ...io.connections[1], action: "Fire Alarm Output", name: "Fan", associatedFirecellIds: [2] } as IoModule["connections"][number];
  project.modules = [damper, io];
  return project;
}

/** The parameters the image covers: the settings but 68, and 256 to its last word. */
const coveredWords = (words: readonly (number | undefined)[]) =>
  [66, 67, 69, 70, ...Array.from({ length: words[258]! / 2 }, (_, i) => 256 + i)].map((param) => [param, words[param]]);

function read(words: readonly number[]) {
  const notes: string[] = [];
  const project = imageToProject(parseConfigImage((param) => words[param]), t, (note) => notes.push(note));
  return { project, notes };
}

// A central unit written by this configurator, then given values by the unit's own menus or
// another tool: values a project does not hold, or holds in fewer bits.
const unitValues: [name: string, change: (words: number[]) => void][] = [
  ["an inverted fire input (polarity 1)", (w) => (w[entryAt(w, 0xf101) + 5] = 1)],
  ["a damper's regulating bit", (w) => (w[entryAt(w, 0xda01) + 1] |= 0x10)],
  ["setpoint 1 of 500 with its unit", (w) => ((w[entryAt(w, 0xda01) + 3] = 500), (w[entryAt(w, 0xda01) + 5] = 2))],
  ["a logic bitmask of 3", (w) => (w[entryAt(w, 0xda02) + 7] = 3)],
  ["an exercise interval of 9", (w) => (w[70] = 9)],
  ["bits of the DO4 word beside the four a project holds", (w) => (w[67] |= 0x30)],
  ["a watchdog word with a high byte", (w) => (w[66] |= 0x0100)],
  ["language id 2, read as English", (w) => (w[69] = 2)],
  ["the extended header's mark and reserved words", (w) => ((w[272] = 0xbeef), (w[275] = 0x1234), (w[287] = 1))],
  ["reserved words of an I/O and an exercise entry", (w) => {
    const input = entryAt(w, 0xf101);
    [1, 6, 7].forEach((i) => (w[input + i] = 0x55));
    const cell = entryAt(w, 0xfe01);
    [4, 5, 6, 7].forEach((i) => (w[cell + i] = i));
  }],
  ["high bytes over a fire cell's hour, minute and days", (w) => {
    const cell = entryAt(w, 0xfe01);
    [1, 2, 3].forEach((i) => (w[cell + i] |= 0x0100));
  }],
  ["hour and minute of a fire cell tested by Modbus", (w) => ((w[entryAt(w, 0xfe02) + 1] = 7), (w[entryAt(w, 0xfe02) + 2] = 30))],
  ["a damper name with an older code page's Å", (w) => {
    for (const first of [0xda01, 0xda02]) w.splice(entryAt(w, first) + 16, 8, ...[0x8f73, 0x6100, 0, 0, 0, 0, 0, 0]);
  }],
  ["a switched-off damper's name", (w) => {
    for (const first of [0xda01, 0xda02]) w.splice(entryAt(w, first) + 24, 8, ...encodeTextField("Old"));
  }],
  ["bytes after the end of a name", (w) => (w[entryAt(w, 0xfe01) + 15] = 0x4142)],
];

describe("a project read from a central unit and written back", () => {
  it.each(unitValues)("gives the unit its own %s again", (_, change) => {
    const unit = unitAfterCfg(centralCfgText(hallProject()));
    change(unit);
    withChecksum(unit);
    const { project, notes } = read(unit);
    expect(notes).toEqual([]);
    expect(coveredWords(compileProject(project))).toEqual(coveredWords(unit));
    // So does the project the page keeps between sessions.
    const kept = projectSchema.parse(JSON.parse(JSON.stringify(project)));
    expect(coveredWords(compileProject(kept))).toEqual(coveredWords(unit));
  });

  it("writes what the user edited and keeps the unit's other values", () => {
    const unit = unitAfterCfg(centralCfgText(hallProject()));
    for (const change of unitValues.map(([, c]) => c)) change(unit);
    withChecksum(unit);
    const { project } = read(unit);
    const damper = project.modules.find((m): m is DamperModule => m.type === "Damper")!;
    damper.dampers[0].name = "Stair";
    damper.alarm.enabled = false;
    damper.alarm.name = "";
    project.settings.do4.fire = true;
    const written = compileProject(project);
    const differing = coveredWords(written).filter(([param, word]) => unit[param!] !== word).map(([param]) => param);
    const cells = [entryAt(unit, 0xda01), entryAt(unit, 0xda02)];
    // DO4's fire bit, the checksum, each damper entry's alarm bit and the damper name; the alarm name stays the unit's.
    const nameWords = (at: number) => [0, 1, 2].map((i) => at + 16 + i);
    expect(differing).toEqual([67, 262, 263, cells[0] + 1, ...nameWords(cells[0]), cells[1] + 1, ...nameWords(cells[1])]);
    expect(written[cells[0] + 1]).toBe(unit[cells[0] + 1] & ~0x4);
    expect(written[67]).toBe(unit[67] | 0x8);
  });

  it("from a project of a file or a new one writes the fixed values, as before", () => {
    const unit = unitAfterCfg(centralCfgText(hallProject()));
    expect(unit[70]).toBe(5);
    expect(unit[entryAt(unit, 0xf101) + 5]).toBe(0);
    expect(unit[entryAt(unit, 0xf002) + 5]).toBe(0);
    expect(unit[272]).toBe(0xaded);
  });
});

/** The entries of a written image as the report gives them: I/O entries with their polarity, damper entries with their words of the unit. */
function writtenEntries(words: readonly (number | undefined)[]): string[] {
  const image = parseConfigImage((param) => words[param]);
  const hex = (word: number) => `0x${word.toString(16).padStart(2, "0")}`;
  const address = ({ group, station }: { group: number; station: number }) => `${String(group).padStart(2, "0")}:${String(station).padStart(2, "0")}`;
  return image.comlistStructures.flatMap((entry) => {
    if (entry.type === "fire_input") return [`fire_input ${address(entry.zelkAddr)} fc${entry.fireCell} p${entry.parameter} m${entry.bitmask} pol ${entry.polarity}`];
    if (entry.type === "damper_alarm_point") {
      return [`damper ${address(entry.zelkAddr)} fc${entry.fireCell} dap ${hex(entry.dapBitmask)} sp1 ${entry.setpoint1} u1 ${entry.setpointUnit1} lb ${entry.logicBitmask} d2 "${entry.damper2Id}"`];
    }
    return [];
  });
}

type Edit = (project: Project) => Project;
const damperOf = (project: Project) => project.modules.find((m): m is DamperModule => m.type === "Damper")!;
const ioOf = (project: Project) => project.modules.find((m): m is IoModule => m.type === "IO")!;
const input = (project: Project) => ioOf(project).connections.find((c) => c.action === "Fire Alarm Input")!;
const inputFireCells = (cells: number[]): Edit => (p) => replaceModule(p, updateConnection(ioOf(p), input(p).id, { associatedFirecellIds: cells }));
const damperFireCells = (cells: number[]): Edit => (p) => setModuleFireCells(p, damperOf(p), cells);
const both = (...edits: Edit[]): Edit => (p) => edits.reduce((project, edit) => edit(project), p);
const changed = (change: ReturnType<typeof changeProduct>) => {
  if (!change.ok) throw new Error(change.key);
  return change.module;
};
const added = (result: ReturnType<typeof addModules>) => {
  if (!result.ok) throw new Error(result.key);
  return result;
};

const fc1Damper = (at = "00:01") => `damper ${at} fc1 dap 0x13 sp1 500 u1 2 lb 3 d2 "00:01 Damper 2"`;
const fc1Input = (at = "61:05") => `fire_input ${at} fc1 p9 m1 pol 1`;

// Each edit the editor offers, and what the unit's words become under it: they stay with the
// physical module and input they were read from.
const followingEdits: [name: string, edit: Edit, entries: string[]][] = [
  ["nothing edited", (p) => p, [fc1Damper(), fc1Input()]],
  ["fire cell 2 ticked on the damper module and the input", both(damperFireCells([1, 2]), inputFireCells([1, 2])), [
    fc1Damper(), `damper 00:01 fc2 dap 0x13 sp1 500 u1 2 lb 3 d2 "00:01 Damper 2"`, fc1Input(), "fire_input 61:05 fc2 p9 m1 pol 1",
  ]],
  ["both moved to fire cell 2", both(damperFireCells([2]), inputFireCells([2])), [
    `damper 00:01 fc2 dap 0x13 sp1 500 u1 2 lb 3 d2 "00:01 Damper 2"`, "fire_input 61:05 fc2 p9 m1 pol 1",
  ]],
  ["the damper module moved to 00:03", (p) => replaceModule(p, changeAddress(damperOf(p), { group: 0, station: 3 })), [fc1Damper("00:03"), fc1Input()]],
  ["the I/O module moved to 61:07", (p) => replaceModule(p, changeAddress(ioOf(p), { group: 61, station: 7 })), [fc1Damper(), fc1Input("61:07")]],
  ["the damper module deleted and a GZ5-1_004 added at 00:01", (p) => added(addModules(t, removeModule(p, damperOf(p).id), "GZ5-1_004", 1)).project, [
    `damper 00:01 fc1 dap 0x01 sp1 0 u1 0 lb 0 d2 ""`, fc1Input(),
  ]],
  ["the I/O module deleted and a new GV8 put at 61:05 with the same input", (p) => {
    const { project, added: [id] } = added(addModules(t, removeModule(p, ioOf(p).id), "GV8", 1));
    const fresh = project.modules.find((m) => m.id === id) as IoModule;
    const moved = changeAddress(fresh, { group: 61, station: 5 }) as IoModule;
    return replaceModule(project, updateConnection(moved, moved.connections[0].id, { action: "Fire Alarm Input", name: "Door", associatedFirecellIds: [1] }));
  }, [fc1Damper(), "fire_input 61:05 fc1 p9 m1 pol 0"]],
  ["the I/O module's product changed to P49, which has the input too", (p) => replaceModule(p, changed(changeProduct(t, ioOf(p), "P49"))), [fc1Damper(), fc1Input()]],
];

/** The unit's words read, the project edited, and written back. */
function writeEdited(edit: Edit) {
  const { project, notes } = read(reportUnit());
  expect(notes).toEqual([]);
  const writeNotes: string[] = [];
  const words = compileProject(edit(project), (note) => writeNotes.push(note.name));
  return { words, writeNotes };
}

describe("a unit's own settings through the editor's edits", () => {
  it.each(followingEdits)("%s: they stay with their module and input", (_, edit, entries) => {
    const { words, writeNotes } = writeEdited(edit);
    expect(writtenEntries(words)).toEqual(entries);
    expect(writeNotes).toEqual([]);
  });

  it("a product change to one damper drops the second damper's settings, with a note, so the next read has none", () => {
    const { words, writeNotes } = writeEdited((p) => replaceModule(p, changed(changeProduct(t, damperOf(p), "GZ5-1_004"))));
    expect(writtenEntries(words)).toEqual([`damper 00:01 fc1 dap 0x11 sp1 500 u1 2 lb 3 d2 ""`, fc1Input()]);
    expect(writeNotes).toEqual(["second_damper_dropped"]);
    // The write's footer switches the user logic and the smoke task (64, 65) on.
    const unitAfter = Object.assign(words.map((word) => word ?? 0), { 64: 1, 65: 1 });
    expect(read(withChecksum(unitAfter)).notes).toEqual([]);
  });

  // The report's unit as an earlier build left it after a change to GZ5-1_004: its type list names
  // one damper, its entry still holds the second one's name, regulating bit and setpoint 2 of 300.
  function oneDamperTypeOverSecondDamper(): number[] {
    const unit = reportUnit();
    const damper = entryAt(unit, 0xda01);
    unit[damper + 1] = 0x21;
    [unit[damper + 3], unit[damper + 4], unit[damper + 5], unit[damper + 6], unit[damper + 7]] = [0, 300, 0, 2, 0];
    // "GZ5-0_004" in the type list becomes "GZ5-1_004".
    unit[unit.indexOf(0x475a, unit[274] / 2) + 2] = 0x315f;
    return withChecksum(unit);
  }

  it("a one-damper module whose unit words use a second damper: the write leaves it out, as the read says, and says so itself", () => {
    const { project, notes } = read(oneDamperTypeOverSecondDamper());
    expect(notes).toEqual(["Damper module 00:01 is a GZ5-1_004 with one damper, but the configuration uses a second damper for it. The second damper was left out."]);
    const writeNotes: string[] = [];
    const words = compileProject(project, (note) => writeNotes.push(note.name));
    expect(writtenEntries(words)).toEqual([`damper 00:01 fc1 dap 0x01 sp1 0 u1 0 lb 0 d2 ""`, fc1Input()]);
    expect(words[entryAt(words.map((w) => w ?? 0), 0xda01) + 4]).toBe(0);
    expect(writeNotes).toEqual(["second_damper_dropped"]);
    expect(read(withChecksum(Object.assign(words.map((word) => word ?? 0), { 64: 1, 65: 1 }))).notes).toEqual([]);
  });

  it("the same module changed to two dampers gets the unit's second damper back", () => {
    const { project } = read(oneDamperTypeOverSecondDamper());
    const writeNotes: string[] = [];
    const words = compileProject(replaceModule(project, changed(changeProduct(t, damperOf(project), "GZ5-0_004"))), (note) => writeNotes.push(note.name));
    expect(writtenEntries(words)).toEqual([`damper 00:01 fc1 dap 0x23 sp1 0 u1 0 lb 0 d2 "00:01 Damper 2"`, fc1Input()]);
    expect(words[entryAt(words.map((w) => w ?? 0), 0xda01) + 4]).toBe(300);
    expect(writeNotes).toEqual([]);
  });
});

/** A central unit that answers its type and the words it holds. */
const centralUnit = (words: readonly number[]) =>
  ({
    getTypeEnquiry: async () => ({ type: "ok", value: "NQ8 1.04" }) as const,
    getParameter: async (_unit: unknown, _memType: unknown, param: number) => ({ type: "ok", value: words[param] ?? 0 }) as const,
  }) as unknown as ZelkBusConnection;

describe("a project read from one central unit and written to another", () => {
  // Another unit of the same project, as the configurator wrote it: the fixed values.
  const otherUnit = () => withChecksum(unitAfterCfg(centralCfgText({ ...reportProject(), settings: { ...reportProject().settings, projectName: "Annex" } })));

  it("gives the other unit none of the first unit's own settings and says where it sets its own; the first unit gets them", async () => {
    const first = reportUnit();
    const { project } = read(first);
    const other = otherUnit();
    const toOther = await prepareCentralWrite(centralUnit(other), project, t);
    const written = unitAfterCfg(toOther.cfgText, { over: other });
    expect(writtenEntries(written)).toEqual([`damper 00:01 fc1 dap 0x03 sp1 0 u1 0 lb 0 d2 "00:01 Damper 2"`, "fire_input 61:05 fc1 p9 m1 pol 0"]);
    expect(written[70]).toBe(5);
    expect(toOther.notes).toEqual([
      "This central unit holds another configuration than the one the project was read from. The settings of that unit that the project keeps but does not show (input polarity, setpoints, logic bitmasks, exercise interval and the like) are not written here; for 00:01, 61:05, the central unit's own settings and fire cells this unit gets the configurator's values instead.",
    ]);
    // The project keeps them for the unit it was read from.
    const toFirst = await prepareCentralWrite(centralUnit(first), project, t);
    expect(toFirst.notes).toEqual([]);
    expect(coveredWords(unitAfterCfg(toFirst.cfgText, { over: first }))).toEqual(coveredWords(first));
  });

  it("knows the unit it has written them to again, for the next write after more edits", async () => {
    const first = reportUnit();
    const { project } = read(first);
    const edited = setModuleFireCells(project, damperOf(project), [1, 2]);
    const write = await prepareCentralWrite(centralUnit(first), edited, t);
    const unit = unitAfterCfg(write.cfgText, { over: first });
    const kept = { ...edited, unitWords: write.unitWords };
    const again = await prepareCentralWrite(centralUnit(unit), replaceModule(kept, changeAddress(damperOf(kept), { group: 0, station: 4 })), t);
    expect(again.notes).toEqual([]);
    expect(writtenEntries(unitAfterCfg(again.cfgText, { over: unit }))).toEqual([
      `damper 00:04 fc1 dap 0x13 sp1 500 u1 2 lb 3 d2 "00:01 Damper 2"`,
      `damper 00:04 fc2 dap 0x13 sp1 500 u1 2 lb 3 d2 "00:01 Damper 2"`,
      fc1Input(),
    ]);
  });

  // The report's unit reached without its words: each of its own settings at the project's
  // modules is named, module by module, and the write gives the configurator's values.
  const reportResets = hallResets;
  const withoutWords = (project: Project): Project => ({ ...project, unitWords: undefined });
  const ways: [how: string, project: () => Project, note: string][] = [
    ["read, saved to an SCP file and opened again", () => readScpProject(writeScpProject(read(reportUnit()).project), t), reportResets],
    ["new, with the same modules", reportProject, reportResets],
    ["kept across a restart by a build that kept no words", () => projectSchema.parse(JSON.parse(JSON.stringify(withoutWords(read(reportUnit()).project)))), reportResets],
    ["new, with the damper module alone", () => ({ ...reportProject(), modules: [damperOf(reportProject())] }),
      reportResets.replace("; 61:05 (polarity 1 of input 9.0)", "")],
    ["new, with a GV8 at another address", () => replaceModule(reportProject(), changeAddress(ioOf(reportProject()), { group: 61, station: 7 })),
      reportResets.replace("; 61:05 (polarity 1 of input 9.0)", "")],
  ];

  it.each(ways)("a project %s: the write names each own setting of the unit that it resets", async (_, project, note) => {
    const unit = reportUnit();
    const write = await prepareCentralWrite(centralUnit(unit), project(), t);
    expect(write.notes).toEqual([note]);
    expect(write.cfgText).toBe(centralCfgText(withoutWords(project())));
    expect(write.unitWords).toBeUndefined();
  });

  it("a project without words names nothing on a unit that holds no settings of its own, or none at all", async () => {
    for (const unit of [unitAfterCfg(centralCfgText(reportProject())), []]) {
      const write = await prepareCentralWrite(centralUnit(unit), reportProject(), t);
      expect(write.notes).toEqual([]);
      expect(write.cfgText).toBe(centralCfgText(reportProject()));
    }
  });
});

describe("a project written to its unit again and again", () => {
  // Each write another text: the exercise interval the project does not hold aside, the watchdog changed.
  const withWatchdog = (project: Project, seconds: number): Project => ({ ...project, settings: { ...project.settings, watchdogTimeout: seconds } });

  it("stays the unit's through any number of completed writes, and lets the unit go after writes that all stopped short", async () => {
    for (const completed of [true, false]) {
      let unit = reportUnit();
      let project = read(unit).project;
      let last: Awaited<ReturnType<typeof prepareCentralWrite>> | undefined;
      for (let n = 0; n < 12; n += 1) {
        const edited = withWatchdog(project, 10 + n);
        last = await prepareCentralWrite(centralUnit(unit), edited, t);
        const begun = projectAfterWriteBegun(edited, last);
        project = completed ? projectAfterWriteCompleted(begun, last) : begun;
        unit = unitAfterCfg(last.cfgText, { over: unit, cutAfter: completed ? Infinity : 40 });
      }
      const next = await prepareCentralWrite(centralUnit(unit), project, t);
      const written = writtenEntries(unitAfterCfg(next.cfgText, { over: unit }));
      if (completed) {
        expect(next.notes).toEqual([]);
        expect(written).toEqual([fc1Damper(), fc1Input()]);
      } else {
        // Written so often without one completing, the unit is no longer told by the writes: nothing is carried, and the write says what it resets.
        expect(next.unitWords).toBeUndefined();
        expect(written).toEqual([`damper 00:01 fc1 dap 0x03 sp1 0 u1 0 lb 0 d2 "00:01 Damper 2"`, "fire_input 61:05 fc1 p9 m1 pol 0"]);
        expect(next.notes.some((note) => note.startsWith("This central unit holds another configuration"))).toBe(true);
      }
    }
  });
});

describe("a plain Write after a write to the unit that stopped short", () => {
  // The report's unit, its damper module ticked for fire cell 2 too, written: the unit's own settings in both fire cells.
  const written = [fc1Damper(), `damper 00:01 fc2 dap 0x13 sp1 500 u1 2 lb 3 d2 "00:01 Damper 2"`, fc1Input()];
  async function firstWrite() {
    const unit = reportUnit();
    const edited = damperFireCells([1, 2])(read(unit).project);
    const write = await prepareCentralWrite(centralUnit(unit), edited, t);
    expect(writtenEntries(unitAfterCfg(write.cfgText, { over: unit }))).toEqual(written);
    return { unit, write, kept: projectAfterWriteBegun(edited, write) };
  }
  /** Where a write that stops after so many words leaves off. */
  function endsOf(cfgText: string) {
    const writes = rawCfgWrites(cfgText);
    const bodyFrom = 4;
    const afterChecksum = writes.map(([param]) => param).lastIndexOf(263) + 1;
    return (cut: number) =>
      cut < bodyFrom ? "in the header" : cut < afterChecksum - 2 ? "in the body" : cut < afterChecksum ? "between the checksum's words" : cut === afterChecksum ? "after the checksum, before the footer" : cut < writes.length ? "in the footer" : "every word written, the last answer lost or not";
  }

  it("carries the unit's own settings wherever the write was cut, and writes the same text again", async () => {
    const { unit, write, kept } = await firstWrite();
    const total = rawCfgWrites(write.cfgText).length;
    const endOf = endsOf(write.cfgText);
    const reached = new Set<string>();
    for (let cut = 0; cut <= total; cut += 1) {
      const left = unitAfterCfg(write.cfgText, { over: unit, cutAfter: cut });
      const again = await prepareCentralWrite(centralUnit(left), kept, t);
      const what = `cut after ${cut} of ${total} words, ${endOf(cut)}`;
      expect(again.notes, what).toEqual([]);
      expect(again.cfgText, what).toBe(write.cfgText);
      expect(writtenEntries(unitAfterCfg(again.cfgText, { over: left })), what).toEqual(written);
      reached.add(endOf(cut));
    }
    expect([...reached]).toEqual(["in the header", "in the body", "between the checksum's words", "after the checksum, before the footer", "in the footer", "every word written, the last answer lost or not"]);
  });

  it("knows the unit after a Retry cut short again, and a read of it after the next Write gives it back as written", async () => {
    const { unit, write, kept } = await firstWrite();
    const total = rawCfgWrites(write.cfgText).length;
    const endOf = endsOf(write.cfgText);
    // The checksum's first word zeroed, the body half written, the tasks left off, every word written.
    for (const first of [3, 40, total - 3, total]) {
      for (let retry = 0; retry <= total; retry += 1) {
        const left = unitAfterCfg(write.cfgText, { over: unitAfterCfg(write.cfgText, { over: unit, cutAfter: first }), cutAfter: retry });
        const again = await prepareCentralWrite(centralUnit(left), kept, t);
        expect(again.notes, `cut ${endOf(first)}, the Retry ${endOf(retry)}`).toEqual([]);
        expect(again.cfgText).toBe(write.cfgText);
      }
    }
    // The next Write completes: read again, the unit gives the project as written, with nothing to say.
    const whole = unitAfterCfg(write.cfgText, { over: unitAfterCfg(write.cfgText, { over: unit, cutAfter: 40 }) });
    const { project, notes } = read(Object.assign(whole, { 64: 1, 65: 1 }));
    expect(notes).toEqual([]);
    expect(damperOf(project).associatedFirecells).toEqual([1, 2]);
    expect(centralCfgText(project)).toBe(write.cfgText);
  });

  it("gives another unit none of them after a cut write, and says so", async () => {
    const { kept } = await firstWrite();
    const other = withChecksum(unitAfterCfg(centralCfgText({ ...reportProject(), settings: { ...reportProject().settings, projectName: "Annex" } })));
    const toOther = await prepareCentralWrite(centralUnit(other), kept, t);
    expect(toOther.notes).toHaveLength(1);
    expect(toOther.notes[0]).toMatch(/^This central unit holds another configuration/);
    expect(writtenEntries(unitAfterCfg(toOther.cfgText, { over: other }))).toEqual([
      `damper 00:01 fc1 dap 0x03 sp1 0 u1 0 lb 0 d2 "00:01 Damper 2"`, `damper 00:01 fc2 dap 0x03 sp1 0 u1 0 lb 0 d2 "00:01 Damper 2"`, "fire_input 61:05 fc1 p9 m1 pol 0",
    ]);
    expect(toOther.unitWords).toBeUndefined();
    // The first unit stays the project's, cut or whole.
    expect(projectAfterWriteBegun(kept, toOther)).toBe(kept);
  });
});

// Units that share the words an older build told units by (the image's size and checksum): simple
// configurations, which have no checksum, with or without their size; a blank unit; and a unit
// whose last write of an image of the same size was cut after it zeroed the checksum.
describe("a project written to a unit that looks like the one it was read from", () => {
  /** The report's unit as a simple configuration, with its size words or without. */
  function simple(words: number[], size: boolean): number[] {
    Object.assign(words, { 256: 0xc0de, 262: 0, 263: 0, 68: 1 });
    if (!size) words[258] = 0;
    return words;
  }
  /** A unit like the report's, but for its own setpoint, polarity and exercise interval. */
  function twin(): number[] {
    const words = reportUnit();
    words[entryAt(words, 0xda01) + 3] = 700;
    words[entryAt(words, 0xf101) + 5] = 0;
    words[70] = 4;
    return withChecksum(words);
  }
  const twinResets = (kind: string) =>
    "This central unit holds settings of its own that the project does not hold, and this write gives them the configurator's values: " +
    `00:01 (regulating bit of damper 1, setpoint 1 700, unit 2 of setpoint 1, logic bitmask 3); ${kind}the central unit (exercise interval 4). ` +
    "To keep them, read the project from this unit and write that.";
  const named = (project: Project) => ({ ...project, settings: { ...project.settings, projectName: "Hall" } });
  const reportWords = ["sp1 500", "pol 1"];
  const carriesReport = (words: readonly number[]) => reportWords.some((word) => writtenEntries(words).join().includes(word));

  // How the unit read (A) and the other unit (B) came to share those words, and what the write to B says.
  const lookalikes: [how: string, a: () => number[], b: () => number[], before: "nothing" | "completed" | "cut", notes: string[]][] = [
    ["both simple configurations of one size", () => simple(reportUnit(), true), () => simple(twin(), true), "nothing", [twinResets("")]],
    ["both simple configurations without size words", () => simple(reportUnit(), false), () => simple(twin(), false), "nothing", [twinResets("")]],
    ["A simple, B blank", () => simple(reportUnit(), true), () => [], "nothing", []],
    ["A simple and written once, B blank", () => simple(reportUnit(), false), () => [], "completed", []],
    ["B's last write of an image of A's size cut after it zeroed the checksum, after a write to A stopped there too", reportUnit, () => {
      const b = twin();
      return unitAfterCfg(centralCfgText(reportProject()), { over: b, cutAfter: 4 });
    }, "cut", [twinResets("")]],
  ];

  it.each(lookalikes)("%s: B gets none of A's own settings, and the write names each of B's it resets", async (_, a, b, before, notes) => {
    const unitA = a();
    let project = named(read(unitA).project);
    if (before !== "nothing") {
      const write = await prepareCentralWrite(centralUnit(unitA), project, t);
      expect(carriesReport(unitAfterCfg(write.cfgText, { over: unitA })), "A gets its own settings").toBe(true);
      const kept = projectAfterWriteBegun(project, write);
      project = before === "completed" ? projectAfterWriteCompleted(kept, write) : kept;
      unitA.splice(0, unitA.length, ...unitAfterCfg(write.cfgText, { over: unitA, cutAfter: before === "cut" ? 4 : Infinity }));
    }
    const unitB = b();
    const toB = await prepareCentralWrite(centralUnit(unitB), project, t);
    const writtenB = unitAfterCfg(toB.cfgText, { over: unitB });
    expect(carriesReport(writtenB)).toBe(false);
    expect(toB.cfgText).toBe(centralCfgText({ ...project, unitWords: undefined }));
    expect(toB.unitWords).toBeUndefined();
    expect(toB.notes.filter((note) => !note.startsWith("This central unit holds another"))).toEqual(notes);
    // A is still known for what it is.
    const toA = await prepareCentralWrite(centralUnit(unitA), project, t);
    expect(carriesReport(unitAfterCfg(toA.cfgText, { over: unitA }))).toBe(true);
    expect(toA.notes).toEqual([]);
  });
});

// The report's unit, its damper module ticked for fire cell 2 and written, the write cut after
// each of its words; the unit read again, its notes taken ("Continue without these items"), and
// the project written back.
describe("a read of the unit where a write stopped, continued and written back", () => {
  const ownIndices = { damper: [3, 4, 5, 6, 7], io: [1, 5, 6, 7] };
  const slotOf = (entry: ComlistEntry) =>
    entry.type === "damper_alarm_point" ? `damper ${entry.zelkAddrParam}` : entry.type === "fire_input" || entry.type === "fire_output" ? `io ${entry.zelkAddrParam} ${entry.parameter} ${entry.bitmask}` : undefined;
  /** Each word a module's entries hold in these images, by slot and position: a module's own, and the bits beside the shown ones. */
  function wordsOfModules(images: readonly (readonly (number | undefined)[])[]) {
    const found = new Map<string, Set<number>>();
    for (const words of images) {
      for (const entry of parseConfigImage((param) => words[param]).comlistStructures) {
        const slot = slotOf(entry);
        if (slot === undefined) continue;
        const at = (key: string, word: number) => found.set(key, (found.get(key) ?? new Set()).add(word));
        for (const i of ownIndices[entry.type === "damper_alarm_point" ? "damper" : "io"]) at(`${slot} ${i}`, entry.words![i]);
        if (entry.type === "damper_alarm_point") at(`${slot} bits`, entry.words![1] & ~0x07);
      }
    }
    return found;
  }

  it("gives no module a word of another's entry, names every entry it could not read whole, and writes nothing it leaves unsaid", async () => {
    const unit = Object.assign(reportUnit(), { 64: 1, 65: 1 });
    const edited = damperFireCells([1, 2])(read(unit).project);
    const first = await prepareCentralWrite(centralUnit(unit), edited, t);
    const total = rawCfgWrites(first.cfgText).length;
    expect(total).toBe(171);
    // What the unit's modules held, and what the write gives them.
    const theirs = wordsOfModules([unit, unitAfterCfg(first.cfgText, { over: unit })]);
    const tally = new Map<string, number>();
    const count = (what: string) => tally.set(what, (tally.get(what) ?? 0) + 1);
    for (let cut = 0; cut <= total; cut += 1) {
      const what = `cut after ${cut} of ${total} words`;
      const left = unitAfterCfg(first.cfgText, { over: unit, cutAfter: cut });
      let image: ConfigImage;
      try {
        image = parseConfigImage((param) => left[param] ?? 0);
      } catch (error) {
        expect(error, what).toBeInstanceOf(ImageParseError);
        count("the read fails");
        continue;
      }
      const readNotes: string[] = [];
      const project = withTrimmedDamperNames(imageToProject(image, t, (note) => readNotes.push(note)));
      if (validateProject(project) !== undefined) {
        count("the check refuses the project");
        continue;
      }
      const write = await prepareCentralWrite(centralUnit(left), project, t);
      const written = unitAfterCfg(write.cfgText, { over: left });
      const writtenImage = parseConfigImage((param) => written[param]);
      // Each module's words are its own, the configurator's, or the write's for it.
      const plain = wordsOfModules([compileProject({ ...project, unitWords: undefined })]);
      const ofModules = wordsOfModules([written]);
      for (const [key, words] of ofModules) {
        for (const word of words) expect(theirs.get(key)?.has(word) || plain.get(key)?.has(word), `${what}: ${key} holds ${word}`).toBe(true);
      }
      // Where the report's write stopped: the damper module's new entry in fire cell 2, half of it the I/O entry's words.
      if (cut >= 103 && cut <= 109) {
        expect(readNotes.filter((note) => note.includes("ends early, after the entry of module 00:01 in fire cell 2")), what).toHaveLength(1);
      }
      // Every entry the read left out is named by the read and by the write.
      for (const entry of image.leftOut ?? []) {
        const subject = entrySubject(t, entry);
        expect(readNotes.filter((note) => note.includes(subject)), `${what}: the read names ${subject}`).not.toEqual([]);
        expect(write.notes.filter((note) => note.startsWith("This central unit's configuration has entries that could not be read whole") && note.includes(subject)), what).not.toEqual([]);
      }
      // Every entry the read took that the write does not give its module again is one the read named.
      const writtenSlots = new Set(writtenImage.comlistStructures.map((entry) => `${slotOf(entry)} ${"fireCell" in entry ? entry.fireCell : ""}`));
      for (const entry of image.comlistStructures) {
        const slot = slotOf(entry);
        if (slot === undefined || !("zelkAddrParam" in entry) || writtenSlots.has(`${slot} ${entry.fireCell}`)) continue;
        const address = formatModuleAddress(addressOfWord(entry.zelkAddrParam));
        expect(readNotes.filter((note) => note.includes(address)), `${what}: the entry of ${slot} in fire cell ${entry.fireCell} left out unsaid`).not.toEqual([]);
      }
      // A damaged image's own settings are not written again: the write names those it resets.
      const damaged = image.checksumMatches === false;
      if (damaged) {
        expect(write.cfgText, what).toBe(centralCfgText({ ...project, unitWords: undefined }));
        if (write.notes.some((note) => note.includes("setpoint 1 500"))) count("a damaged image read, its setpoint named as reset");
      }
      count(damaged ? `a damaged image read${image.leftOut ? ", entries left out" : ""}, written carrying none of its words` : "a whole image read, written carrying its words");
    }
    console.log(`a write cut after each word, read and written: ${[...tally].map(([what, n]) => `${what} ${n}`).join(", ")}`);
    expect(tally.get("a damaged image read, entries left out, written carrying none of its words")).toBeGreaterThan(0);
    expect(tally.get("a damaged image read, its setpoint named as reset")).toBeGreaterThan(0);
    expect(tally.get("a whole image read, written carrying its words")).toBeGreaterThan(0);
  });
});

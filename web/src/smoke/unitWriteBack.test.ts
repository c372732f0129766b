import { describe, expect, it, vi } from "vitest";
import type { ZelkBusConnection } from "../api/zelkBusConnection";
import { rawCfgWrites } from "../cfg/cfgText";
import { centralCfgText, prepareCentralWrite, projectAfterWriteBegun } from "./centralTransfer";
import { configChecksum } from "./image/checksum";
import { compileProject } from "./image/compileProject";
import { imageToProject } from "./image/imageToProject";
import { parseConfigImage } from "./image/parseConfigImage";
import { encodeTextField } from "./image/textField";
import { unitAfterCfg } from "./image/unitAfterCfg";
import { newFireCell, newProject } from "./project/defaults";
import { englishTranslate as t } from "./project/englishTranslate";
import { newModule } from "./project/modules";
import { projectSchema, type DamperModule, type IoModule, type Project } from "./project/project";
import { addModules, changeAddress, changeProduct, removeModule, replaceModule, setModuleFireCells, updateConnection } from "./editor/editing";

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

function withChecksum(words: number[]): number[] {
  const image = words.slice(0, 256 + words[258] / 2);
  const checksum = configChecksum(image.map((word, param) => (param === 68 ? undefined : word)));
  words[262] = checksum >>> 16;
  words[263] = checksum & 0xffff;
  return words;
}

function read(words: readonly number[]) {
  const notes: string[] = [];
  const project = imageToProject(parseConfigImage((param) => words[param]), t, (note) => notes.push(note));
  return { project, notes };
}

/** The position of the com-list entry whose first word this is. */
function entryAt(words: readonly number[], first: number): number {
  const at = words.indexOf(first, 288);
  if (at < 0) throw new Error(`No entry ${first.toString(16)}`);
  return at;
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

// The central unit of the report: an inverted (normally closed) fire input on the GV8 at 61:05
// and, on the GZ5-0_004 at 00:01, the regulating bit, setpoint 1 of 500 in unit 2 and logic
// bitmask 3, all in fire cell 1; the unit's own menu has set the exercise interval to 9.
function reportProject(): Project {
  const project = newProject();
  project.settings = { ...project.settings, projectName: "Hall", language: "English" };
  project.fireCells = [newFireCell(1)];
  const damper = newModule(t, "GZ5-0_004", { group: 0, station: 1 }, [1], "damper");
  const io = newModule(t, "GV8", { group: 61, station: 5 }, [], "io") as IoModule;
  io.connections[0] = { ...io.connections[0], action: "Fire Alarm Input", name: "Door", associatedFirecellIds: [1] } as IoModule["connections"][number];
  project.modules = [damper, io];
  return project;
}

function reportUnit(): number[] {
  const unit = unitAfterCfg(centralCfgText(reportProject()));
  unit[entryAt(unit, 0xf101) + 5] = 1;
  const damper = entryAt(unit, 0xda01);
  unit[damper + 1] |= 0x10;
  unit[damper + 3] = 500;
  unit[damper + 5] = 2;
  unit[damper + 7] = 3;
  unit[70] = 9;
  return withChecksum(unit);
}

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

  it("writes a project of a file or a new one to any unit as it is, without asking the unit", async () => {
    const unit = centralUnit(reportUnit());
    const getParameter = vi.spyOn(unit, "getParameter");
    const write = await prepareCentralWrite(unit, reportProject(), t);
    expect(write.notes).toEqual([]);
    expect(write.cfgText).toBe(centralCfgText(reportProject()));
    expect(getParameter).not.toHaveBeenCalled();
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

import { describe, expect, it } from "vitest";
import { centralCfgText } from "./centralTransfer";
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

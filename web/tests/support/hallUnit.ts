// The central unit of issue reports: a GZ5-0_004 at 00:01 and a GV8 at 61:05 with a fire-alarm
// input, both in fire cell 1, as this configurator wrote them; then given values of the unit's own
// by its menus: the input inverted (polarity 1), on the damper module the regulating bit, setpoint
// 1 of 500 in unit 2 and logic bitmask 3, and an exercise interval of 9.

import { centralCfgText } from "../../src/smoke/centralTransfer";
import { configChecksum } from "../../src/smoke/image/checksum";
import { unitAfterCfg } from "../../src/smoke/image/unitAfterCfg";
import { newFireCell, newProject } from "../../src/smoke/project/defaults";
import { testTranslate as t } from "../../src/smoke/project/testTranslate";
import { newModule } from "../../src/smoke/project/modules";
import type { IoModule, Project } from "../../src/smoke/project/project";

export function hallProject(): Project {
  const project = newProject();
  project.settings = { ...project.settings, projectName: "Hall", language: "English" };
  project.fireCells = [newFireCell(1)];
  const damper = newModule(t, "GZ5-0_004", { group: 0, station: 1 }, [1], "damper");
  const io = newModule(t, "GV8", { group: 61, station: 5 }, [], "io") as IoModule;
  io.connections[0] = { ...io.connections[0], action: "Fire Alarm Input", name: "Door", associatedFirecellIds: [1] } as IoModule["connections"][number];
  project.modules = [damper, io];
  return project;
}

/** The words with the checksum of their image. */
export function withChecksum(words: number[]): number[] {
  const image = words.slice(0, 256 + words[258] / 2);
  const checksum = configChecksum(image.map((word, param) => (param === 68 ? undefined : word)));
  words[262] = checksum >>> 16;
  words[263] = checksum & 0xffff;
  return words;
}

/** The position of the com-list entry whose first word this is. */
export function entryAt(words: readonly number[], first: number): number {
  const at = words.indexOf(first, 288);
  if (at < 0) throw new Error(`No entry ${first.toString(16)}`);
  return at;
}

export function hallUnit(): number[] {
  const unit = unitAfterCfg(centralCfgText(hallProject()));
  unit[entryAt(unit, 0xf101) + 5] = 1;
  const damper = entryAt(unit, 0xda01);
  unit[damper + 1] |= 0x10;
  unit[damper + 3] = 500;
  unit[damper + 5] = 2;
  unit[damper + 7] = 3;
  unit[70] = 9;
  return withChecksum(unit);
}

/** The own settings of the hall unit, as a write that resets them names them. */
export const hallResets =
  "This central unit holds settings of its own that the project does not hold, and this write gives them the configurator's values: " +
  "00:01 (regulating bit of damper 1, setpoint 1 500, unit 2 of setpoint 1, logic bitmask 3); 61:05 (polarity 1 of input 9.0); the central unit (exercise interval 9). " +
  "To keep them, read the project from this unit and write that.";

// The words of a central unit's image that a project does not hold (setpoints, polarities,
// reserved words, bits beside the ones a screen shows), kept from a read so that writing the
// project back gives the unit its own values again wherever the project did not change them.
//
// They belong to what the unit was read with: its settings, its fire cells, and each module by
// its id, each input or output of it by its entry type, parameter and bit. So they follow a
// module through every edit (another fire cell, another address, another product), a module the
// unit never held has none, and they go only to the unit they were read from.

import { productCatalogue } from "../../catalogue/products";
import type { DamperModule, ProjectModule } from "../project/project";
import { comlistTypes, dapBits, type ComlistEntry, type ConfigImage, type DamperAlarmPointEntry, type IoEntry } from "./configImage";
import { decodeTextWords, textFieldWords } from "./textField";
import { identityOfImage } from "./unitIdentity";

/** Slot key → the unit's words of that slot. */
export type UnitWords = Record<string, number[]>;

/** An input or output of an I/O module as a com-list entry names it. */
export interface IoChannel {
  typeByte: number;
  parameter: number;
  bitmask: number;
}

// A module's id comes last in its keys: it may hold blanks.
export const unitSlot = {
  settings: "settings",
  header: "header",
  projectName: "name",
  exercise: (fireCell: number) => `exercise ${fireCell}`,
  /** A damper module's entry in a fire cell; without one, its first entry, which a new fire cell of it takes. */
  damper: (moduleId: string, fireCell?: number) => `damper ${fireCell ?? "first"} ${moduleId}`,
  /** The number of dampers the unit's words of the module are of: its product's, or two where they use a second damper. */
  dampers: (moduleId: string) => `dampers ${moduleId}`,
  /** An entry of an I/O module's input or output in a fire cell; without one, its first entry. */
  io: (moduleId: string, { typeByte, parameter, bitmask }: IoChannel, fireCell?: number) =>
    `io ${typeByte} ${parameter} ${bitmask} ${fireCell ?? "first"} ${moduleId}`,
};

/** What tells an entry from the others of one image; nothing for an entry the compiler does not write. */
export function entryInImage(entry: ComlistEntry): string | undefined {
  switch (entry.type) {
    case "exercise":
      return `exercise ${entry.fireCell}`;
    case "damper_alarm_point":
      return `damper ${entry.fireCell} ${entry.zelkAddrParam}`;
    case "fire_input":
    case "fire_output":
      return `io ${comlistTypes[entry.type]} ${entry.fireCell} ${entry.zelkAddrParam} ${entry.parameter} ${entry.bitmask}`;
    default:
      return undefined;
  }
}

/** Settings slot: parameters 66, 67, 69 and 70 in that order. */
export const settingsSlotParams = [66, 67, 69, 70] as const;
/**
 * Whether a damper entry uses a second damper: its bit, or its name, which a simple configuration
 * does not give a second damper.
 */
export const usesSecondDamper = (entry: DamperAlarmPointEntry, configType: ConfigImage["header"]["configType"]) =>
  entry.dapStruct.damper2 || (configType !== "simple" && entry.damper2Id !== "");

const ioChannel = (entry: IoEntry): IoChannel => ({ typeByte: comlistTypes[entry.type], parameter: entry.parameter, bitmask: entry.bitmask });
const damperCount = (module: DamperModule) => productCatalogue[module.productId].dampers ?? 0;

/**
 * The unit's words of an image under the modules of a project: each entry of a damper or I/O
 * module under the id of the project's module at its address, the first one of each slot kept.
 */
export function unitWordsOfImage(
  image: ConfigImage,
  entries: readonly ComlistEntry[],
  moduleAt: (addressWord: number) => ProjectModule | undefined,
): UnitWords {
  const { header, extraParameters } = image;
  const { watchdogParam, do4CfgParam, languageId, excerciseInterval } = extraParameters;
  const unitWords: UnitWords = {
    // The unit they are of, known by its image's words.
    ...(image.sourceWords !== undefined && identityOfImage(image.sourceWords)),
    [unitSlot.settings]: [watchdogParam, do4CfgParam, languageId, excerciseInterval],
  };
  if (header.reservedWords !== undefined) unitWords[unitSlot.header] = [...header.reservedWords];
  if (header.projectNameWords !== undefined) unitWords[unitSlot.projectName] = [...header.projectNameWords];
  const keep = (slot: string, words: number[]) => {
    if (!(slot in unitWords)) unitWords[slot] = words;
  };
  for (const entry of entries) {
    if (entry.words === undefined) continue;
    if (entry.type === "exercise") {
      keep(unitSlot.exercise(entry.fireCell), entry.words);
    } else if (entry.type === "damper_alarm_point") {
      const module = moduleAt(entry.zelkAddrParam);
      if (module?.type !== "Damper") continue;
      // A simple configuration's second name field is no damper's name; a write would make it one.
      const words = header.configType === "simple" ? withoutSecondDamperName(entry.words) : entry.words;
      keep(unitSlot.damper(module.id, entry.fireCell), words);
      keep(unitSlot.damper(module.id), words);
      const dampers = unitSlot.dampers(module.id);
      const used = usesSecondDamper(entry, header.configType) ? 2 : 1;
      unitWords[dampers] = [Math.max(unitWords[dampers]?.[0] ?? damperCount(module), used)];
    } else if (entry.type === "fire_input" || entry.type === "fire_output") {
      const module = moduleAt(entry.zelkAddrParam);
      if (module === undefined || module.type === "Damper") continue;
      keep(unitSlot.io(module.id, ioChannel(entry), entry.fireCell), entry.words);
      keep(unitSlot.io(module.id, ioChannel(entry)), entry.words);
    }
  }
  return unitWords;
}

// The second damper's part of a damper entry: its regulating bit, setpoint and setpoint unit, and name.
const secondDamper = { regulating: dapBits.regulating2, words: [4, 6], name: 24 };

/**
 * Whether the module now has another number of dampers than the unit's words of it are of: their
 * second damper's words are then of a damper the module does not have, or the unit never had.
 */
export function damperCountChanged(unitWords: UnitWords | undefined, module: DamperModule): boolean {
  const read = unitWords?.[unitSlot.dampers(module.id)];
  return read !== undefined && read[0] !== damperCount(module);
}

const withoutSecondDamperName = (words: readonly number[]) =>
  words.map((word, i) => (i >= secondDamper.name && i < secondDamper.name + textFieldWords ? 0 : word));

const holdsSecondDamper = (words: readonly number[]) =>
  (words[1] & secondDamper.regulating) !== 0 ||
  secondDamper.words.some((i) => words[i] !== 0) ||
  words.slice(secondDamper.name, secondDamper.name + textFieldWords).some((word) => word !== 0);

/**
 * Whether a write of the module leaves out settings the unit holds for a second damper of it,
 * in any of its fire cells: the module has another number of dampers than the unit's words are of.
 */
export function dropsSecondDamper(unitWords: UnitWords | undefined, module: DamperModule): boolean {
  if (!damperCountChanged(unitWords, module)) return false;
  return module.associatedFirecells.some((fireCell) => {
    const words = unitWords?.[unitSlot.damper(module.id, fireCell)] ?? unitWords?.[unitSlot.damper(module.id)];
    return words !== undefined && holdsSecondDamper(words);
  });
}

interface MergeOptions {
  /** The module's second damper is the one the unit held: its words are the unit's. */
  secondDamper: boolean;
}
type Merge = (written: readonly number[], unit: readonly number[], options: MergeOptions) => number[];

/** The written word's bits in `shown`, the unit's others. */
const keepBits = (written: number, unit: number, shown: number) => (written & shown) | (unit & ~shown & 0xffff);
const textAt = (words: readonly number[], at: number) => decodeTextWords(words.slice(at, at + textFieldWords));

/**
 * Text fields at these word positions: the unit's words where they read as the written text
 * (damper names as the editor trims them, which it writes trimmed).
 */
function keepTexts(
  result: number[],
  written: readonly number[],
  unit: readonly number[],
  at: readonly number[],
  unshown: (at: number) => boolean = () => false,
  trimmed: (at: number) => boolean = () => false,
) {
  for (const start of at) {
    const unitText = trimmed(start) ? textAt(unit, start).trim() : textAt(unit, start);
    if (unshown(start) || unitText === textAt(written, start)) {
      for (let i = start; i < start + textFieldWords; i += 1) result[i] = unit[i];
    }
  }
}

const modbusStarted = 0x80;
const dap = { damper1: 1, damper2: 2, alarm: 4, shown: 7 };
const languageOf = (word: number) => (word === 1 ? 1 : 0);

const merges: Record<string, Merge> = {
  settings: ([watchdog, do4, language, interval], [unitWatchdog, unitDo4, unitLanguage, unitInterval]) => [
    // Bit 15 is the trigger the unit clears once it has taken the watchdog; it is written by the CFG text, not here.
    keepBits(watchdog, unitWatchdog, 0x80ff),
    keepBits(do4, unitDo4, 0x000f),
    languageOf(language) === languageOf(unitLanguage) ? unitLanguage : language,
    unitInterval ?? interval,
  ],
  header: (written, unit) => written.map((word, i) => unit[i] ?? word),
  name: (written, unit) => {
    const result = [...written];
    keepTexts(result, written, unit, [0]);
    return result;
  },
  exercise: (written, unit) => {
    const result = [...written];
    const modbus = (written[3] & 0xff) === modbusStarted && (unit[3] & 0xff) === modbusStarted;
    // Started by Modbus, the unit's hour and minute are nothing the project holds.
    for (const i of [1, 2]) result[i] = modbus ? unit[i] : keepBits(written[i], unit[i], 0x00ff);
    result[3] = keepBits(written[3], unit[3], 0x00ff);
    for (let i = 4; i < 8; i += 1) result[i] = unit[i];
    keepTexts(result, written, unit, [8]);
    return result;
  },
  damper: (written, unit, options) => {
    const result = [...written];
    const own = options.secondDamper ? 0 : secondDamper.regulating;
    result[1] = keepBits(written[1], unit[1], dap.shown | own);
    for (let i = 3; i < 8; i += 1) if (options.secondDamper || !secondDamper.words.includes(i)) result[i] = unit[i];
    // A part switched off has no name in a project: the unit's stays.
    const partBit: Record<number, number> = { 8: dap.alarm, 16: dap.damper1, 24: dap.damper2 };
    const texts = options.secondDamper ? [8, 16, 24] : [8, 16];
    keepTexts(result, written, unit, texts, (at) => (written[1] & partBit[at]) === 0, (at) => at !== 8);
    return result;
  },
  io: (written, unit) => {
    const result = [...written];
    for (const i of [1, 5, 6, 7]) result[i] = unit[i];
    keepTexts(result, written, unit, [8]);
    return result;
  },
};

/**
 * The words to write in a slot: the project's, with the unit's kept wherever the unit's word reads
 * as the project's or holds what the project does not. A slot the unit did not have takes the
 * unit's words of `first` (a module's entry in a fire cell the unit did not hold it in), and is
 * the project's when the unit had neither.
 */
export function withUnitWords(
  unitWords: UnitWords | undefined,
  slot: string,
  written: readonly number[],
  { first, secondDamper: keepSecondDamper = true }: { first?: string; secondDamper?: boolean } = {},
): number[] {
  const unit = unitWords?.[slot] ?? (first === undefined ? undefined : unitWords?.[first]);
  if (unit === undefined || unit.length !== written.length) return [...written];
  return merges[slot.split(" ")[0]](written, unit, { secondDamper: keepSecondDamper });
}

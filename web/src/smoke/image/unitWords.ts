// The words of a central unit's image that a project does not hold (setpoints, polarities,
// reserved words, bits beside the ones a screen shows), kept from a read so that writing the
// project back gives the unit its own values again wherever the project did not change them.

import { comlistTypes, type ComlistEntry } from "./configImage";
import { decodeTextWords, textFieldWords } from "./textField";

/** Slot key → the unit's words of that slot. */
export type UnitWords = Record<string, number[]>;

export const unitSlot = {
  settings: "settings",
  header: "header",
  projectName: "name",
  exercise: (fireCell: number) => `exercise ${fireCell}`,
  damper: (fireCell: number, addressWord: number) => `damper ${fireCell} ${addressWord}`,
  io: (typeByte: number, fireCell: number, addressWord: number, parameter: number, bitmask: number) =>
    `io ${typeByte} ${fireCell} ${addressWord} ${parameter} ${bitmask}`,
};

/** The slot of an entry the compiler can write, by what identifies it; nothing for the others. */
export function slotOfEntry(entry: ComlistEntry): string | undefined {
  switch (entry.type) {
    case "exercise":
      return unitSlot.exercise(entry.fireCell);
    case "damper_alarm_point":
      return unitSlot.damper(entry.fireCell, entry.zelkAddrParam);
    case "fire_input":
    case "fire_output":
      return unitSlot.io(comlistTypes[entry.type], entry.fireCell, entry.zelkAddrParam, entry.parameter, entry.bitmask);
    default:
      return undefined;
  }
}

/** Settings slot: parameters 66, 67, 69 and 70 in that order. */
export const settingsSlotParams = [66, 67, 69, 70] as const;

type Merge = (written: readonly number[], unit: readonly number[]) => number[];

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
  damper: (written, unit) => {
    const result = [...written];
    result[1] = keepBits(written[1], unit[1], dap.shown);
    for (let i = 3; i < 8; i += 1) result[i] = unit[i];
    // A part switched off has no name in a project: the unit's stays.
    const partBit: Record<number, number> = { 8: dap.alarm, 16: dap.damper1, 24: dap.damper2 };
    keepTexts(result, written, unit, [8, 16, 24], (at) => (written[1] & partBit[at]) === 0, (at) => at !== 8);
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
 * as the project's or holds what the project does not. A slot the unit did not have is the project's.
 */
export function withUnitWords(unitWords: UnitWords | undefined, slot: string, written: readonly number[]): number[] {
  const unit = unitWords?.[slot];
  if (unit === undefined || unit.length !== written.length) return [...written];
  return merges[slot.split(" ")[0]](written, unit);
}

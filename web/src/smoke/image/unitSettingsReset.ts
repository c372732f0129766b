// What a write that carries none of a central unit's own words does to them: each setting the
// unit holds that a project does not (setpoints, polarities, logic bitmasks, reserved words and
// the like), at the modules of the project's addresses, its fire cells and the unit itself, that
// the written image gives another value; and the entries that could not be read whole.

import { formatHexWords } from "../../cfg/hexWords";
import { formatModuleAddress } from "../project/address";
import type { Project } from "../project/project";
import { addressOfWord, comlistTypes, dapBits, settingsParams, type ComlistEntry, type ConfigImage, type DamperAlarmPointEntry, type IoEntry, type LeftOutEntry } from "./configImage";
import { splitComlistBits } from "./imageToProject";
import { parseConfigImage } from "./parseConfigImage";
import { decodeTextWords, textFieldWords } from "./textField";

/** One setting: its key below `smoke_configurator.transfer.reset.`, with its values. */
export interface ResetSetting {
  name: string;
  values: Record<string, string | number>;
}

export type ResetSubject = { module: number } | { fireCell: number } | { central: true };

export interface SettingsReset {
  subject: ResetSubject;
  settings: ResetSetting[];
}

export interface WriteEffect {
  resets: SettingsReset[];
  /** The unit's entries that could not be read whole: the write leaves them out. */
  damaged: LeftOutEntry[];
}

const shownDap = dapBits.damper1 | dapBits.damper2 | dapBits.alarm;
const regulating = dapBits.regulating1 | dapBits.regulating2;
const damperWords: [index: number, name: string, damper: number][] = [
  [3, "setpoint", 1],
  [4, "setpoint", 2],
  [5, "setpoint_unit", 1],
  [6, "setpoint_unit", 2],
];
const logicBitmask = 7;
const partNames: [at: number, bit: number, name: string, damper?: number][] = [
  [8, dapBits.alarm, "alarm_name"],
  [16, dapBits.damper1, "damper_name", 1],
  [24, dapBits.damper2, "damper_name", 2],
];
const polarity = 5;
const ioReserved = [1, 6, 7];
const exerciseReserved = [4, 5, 6, 7];
const modbusStarted = 0x80;
const unsupported: readonly string[] = ["damper_failure_output", "exercise_input", "exercise_output", "communication_failure_output", "move_ram"];

const text = (words: readonly number[], at: number) => decodeTextWords(words.slice(at, at + textFieldWords));
const hex = (word: number) => formatHexWords(word);
const channelOf = (entry: IoEntry) => ({ kind: entry.type === "fire_input" ? "input" : "output", parameter: entry.parameter, bit: 31 - Math.clz32(entry.bitmask) });

/** The settings of one of the unit's entries that the written entry in its place (or none) does not keep. */
function entryResets(unit: ComlistEntry, written: ComlistEntry | undefined): ResetSetting[] {
  const own = unit.words!;
  const mine = written?.words;
  const at = (i: number) => mine?.[i] ?? 0;
  const found: ResetSetting[] = [];
  if (unit.type === "damper_alarm_point") {
    for (const damper of [1, 2]) {
      const bit = damper === 1 ? dapBits.regulating1 : dapBits.regulating2;
      if ((own[1] & bit) !== 0 && (at(1) & bit) === 0) found.push({ name: "regulating", values: { damper } });
    }
    const other = own[1] & ~(shownDap | regulating) & 0xffff;
    if (other !== (at(1) & ~(shownDap | regulating) & 0xffff)) found.push({ name: "dap_bits", values: { value: hex(other) } });
    for (const [i, name, damper] of damperWords) if (own[i] !== at(i)) found.push({ name, values: { damper, value: own[i] } });
    if (own[logicBitmask] !== at(logicBitmask)) found.push({ name: "logic_bitmask", values: { value: own[logicBitmask] } });
    // A part switched off shows no name in a project: a name the unit gives it is the unit's.
    for (const [field, bit, name, damper] of partNames) {
      const held = text(own, field).trim();
      if ((own[1] & bit) !== 0 || held === "") continue;
      // Switched on by the project, the part has the project's name.
      if (mine !== undefined && ((mine[1] & bit) !== 0 || text(mine, field).trim() === held)) continue;
      found.push({ name, values: { value: held, ...(damper !== undefined && { damper }) } });
    }
  } else if (unit.type === "fire_input" || unit.type === "fire_output") {
    const channel = channelOf(unit);
    if (own[polarity] !== at(polarity)) found.push({ name: `polarity_${channel.kind}`, values: { value: own[polarity], parameter: channel.parameter, bit: channel.bit } });
    if (ioReserved.some((i) => own[i] !== at(i))) found.push({ name: `reserved_${channel.kind}`, values: { parameter: channel.parameter, bit: channel.bit } });
  } else if (unit.type === "exercise") {
    const ownModbus = (own[3] & 0xff) === modbusStarted;
    if (ownModbus && mine !== undefined && (mine[3] & 0xff) === modbusStarted && [1, 2].some((i) => (own[i] & 0xff) !== (at(i) & 0xff))) {
      found.push({ name: "modbus_time", values: { value: `${String(own[1] & 0xff).padStart(2, "0")}:${String(own[2] & 0xff).padStart(2, "0")}` } });
    }
    if ([1, 2, 3].some((i) => (own[i] & 0xff00) !== (at(i) & 0xff00))) found.push({ name: "exercise_high_bytes", values: {} });
    if (exerciseReserved.some((i) => own[i] !== at(i))) found.push({ name: "exercise_reserved", values: {} });
  }
  return found;
}

/** The settings of the unit itself that the written words do not keep. */
function centralResets(unit: ConfigImage, unitWords: ReadonlyMap<number, number>, written: readonly (number | undefined)[], writtenImage: ConfigImage): ResetSetting[] {
  const found: ResetSetting[] = [];
  const own = (param: number) => unitWords.get(param) ?? 0;
  const mine = (param: number) => written[param] ?? 0;
  const watchdogBits = (word: number) => word & 0x7f00;
  if (watchdogBits(own(settingsParams.watchdog)) !== watchdogBits(mine(settingsParams.watchdog))) {
    found.push({ name: "watchdog_bits", values: { value: hex(watchdogBits(own(settingsParams.watchdog))) } });
  }
  const do4Bits = (word: number) => word & 0xfff0;
  if (do4Bits(own(settingsParams.do4)) !== do4Bits(mine(settingsParams.do4))) found.push({ name: "do4_bits", values: { value: hex(do4Bits(own(settingsParams.do4))) } });
  const languageOf = (id: number) => (id === 1 ? 1 : 0);
  const [ownLanguage, myLanguage] = [own(settingsParams.language), mine(settingsParams.language)];
  if (languageOf(ownLanguage) === languageOf(myLanguage) && ownLanguage !== myLanguage) found.push({ name: "language_id", values: { value: ownLanguage } });
  if (own(settingsParams.exerciseInterval) !== mine(settingsParams.exerciseInterval)) {
    found.push({ name: "exercise_interval", values: { value: own(settingsParams.exerciseInterval) } });
  }
  const reserved = unit.header.reservedWords;
  if (reserved !== undefined && reserved.join() !== (writtenImage.header.reservedWords ?? []).join()) found.push({ name: "header_words", values: {} });
  const kinds = [...new Set(unit.comlistStructures.map(({ type }) => type).filter((type) => unsupported.includes(type)))];
  if (kinds.length > 0) found.push({ name: "unsupported_entries", values: { types: kinds.join(", ") } });
  if (unit.logicTrees.length > 0) found.push({ name: "logic", values: {} });
  return found;
}

const slotOf = (entry: ComlistEntry): string | undefined => {
  if (entry.type === "exercise") return `exercise ${entry.fireCell}`;
  if (entry.type === "damper_alarm_point") return `damper ${entry.zelkAddrParam}`;
  if (entry.type === "fire_input" || entry.type === "fire_output") return `io ${comlistTypes[entry.type]} ${entry.zelkAddrParam} ${entry.parameter} ${entry.bitmask}`;
  return undefined;
};
const fireCellOf = (entry: ComlistEntry) => ("fireCell" in entry ? entry.fireCell : undefined);

/** One setting per name and place, with every value the unit holds for it. */
function merged(settings: readonly ResetSetting[]): ResetSetting[] {
  const byKey = new Map<string, ResetSetting>();
  for (const setting of settings) {
    const { value, ...place } = setting.values;
    const key = `${setting.name} ${JSON.stringify(place)}`;
    const known = byKey.get(key);
    if (known === undefined) byKey.set(key, { name: setting.name, values: { ...setting.values } });
    else if (value !== undefined && !String(known.values.value).split("/").includes(String(value))) known.values.value = `${known.values.value}/${value}`;
  }
  return [...byKey.values()];
}

/**
 * What writing these words does to the unit's own settings, judged from the unit's image: at each
 * address where the project has a module of the kind the unit's entry is of, and at each fire cell
 * the write gives an entry, every setting of the unit's entries that the written entry of that
 * module, input or output and fire cell (or, without one, the written words) does not hold.
 */
export function writeEffect(unit: ConfigImage, written: readonly (number | undefined)[], project: Project): WriteEffect {
  // A unit without a configuration of its own has no settings in it.
  if (unit.header.configType === undefined) return { resets: [], damaged: [] };
  const writtenImage = parseConfigImage((param) => written[param]);
  const writtenEntries = new Map<string, ComlistEntry>();
  for (const entry of splitComlistBits(writtenImage.comlistStructures)) {
    const slot = slotOf(entry);
    if (slot !== undefined) writtenEntries.set(`${slot} ${fireCellOf(entry)}`, entry);
  }
  const kindAt = new Map<number, "Damper" | "IO">();
  for (const { address, type } of project.modules) {
    if (address.group !== undefined && address.station !== undefined) kindAt.set((address.group << 8) | address.station, type === "Damper" ? "Damper" : "IO");
  }
  const writtenCells = new Set(writtenImage.comlistStructures.flatMap((entry) => (entry.type === "exercise" ? [entry.fireCell] : [])));
  const bySubject = new Map<string, SettingsReset>();
  const add = (subject: ResetSubject, settings: ResetSetting[]) => {
    if (settings.length === 0) return;
    const key = JSON.stringify(subject);
    const known = bySubject.get(key) ?? { subject, settings: [] };
    known.settings.push(...settings);
    bySubject.set(key, known);
  };
  for (const entry of splitComlistBits(unit.comlistStructures)) {
    const slot = slotOf(entry);
    if (slot === undefined) continue;
    const mine = writtenEntries.get(`${slot} ${fireCellOf(entry)}`);
    if (entry.type === "exercise") {
      if (writtenCells.has(entry.fireCell)) add({ fireCell: entry.fireCell }, entryResets(entry, mine));
      continue;
    }
    const { zelkAddrParam } = entry as DamperAlarmPointEntry | IoEntry;
    const kind = kindAt.get(zelkAddrParam);
    if (kind === undefined || (kind === "Damper") !== (entry.type === "damper_alarm_point")) continue;
    add({ module: zelkAddrParam }, entryResets(entry, mine));
  }
  const unitWords = new Map(unit.sourceWords ?? []);
  add({ central: true }, centralResets(unit, unitWords, written, writtenImage));
  const order = (subject: ResetSubject) => ("module" in subject ? subject.module : "fireCell" in subject ? 0x10000 + subject.fireCell : 0x20000);
  const resets = [...bySubject.values()]
    .map(({ subject, settings }) => ({ subject, settings: merged(settings) }))
    .sort((a, b) => order(a.subject) - order(b.subject));
  return { resets, damaged: unit.leftOut ?? [] };
}

/** A reset's subject as a note names it. */
export const subjectText = (subject: ResetSubject, t: (key: string, values?: Record<string, unknown>) => string) =>
  "module" in subject
    ? formatModuleAddress(addressOfWord(subject.module))
    : "fireCell" in subject
      ? t("smoke_configurator.transfer.reset.subject_firecell", { firecell: subject.fireCell })
      : t("smoke_configurator.transfer.reset.subject_central");

import fc from "fast-check";
import { describe, expect, it } from "vitest";
import type { Translate } from "../catalogue/translate";
import type { ZelkBusConnection } from "../api/zelkBusConnection";
import { groupAddressable } from "../catalogue/products";
import { rawCfgWrites } from "../cfg/cfgText";
import { JSDOM } from "jsdom";
import { centralCfgText, prepareCentralWrite, projectAfterWriteBegun, projectAfterWriteCompleted, type CentralWrite } from "./centralTransfer";
import { configChecksum } from "./image/checksum";
import { compileProject } from "./image/compileProject";
import type { ComlistEntry, ConfigImage } from "./image/configImage";
import { ImageConversionError, imageToProject, splitComlistBits } from "./image/imageToProject";
import { ImageParseError, parseConfigImage } from "./image/parseConfigImage";
import { decodeTextWords, encodeTextField } from "./image/textField";
import { unitAfterCfg } from "./image/unitAfterCfg";
import { entryInImage } from "./image/unitWords";
import type { ResetSubject, WriteEffect } from "./image/unitSettingsReset";
import {
  addModules,
  changeAddress,
  changeProduct,
  removeModule,
  replaceModule,
  setModuleFireCells,
  updateConnection,
  withTrimmedDamperNames,
} from "./editor/editing";
import { fireCellsInUse } from "./project/modules";
import { describedValidProject } from "./project/arbitraryProject";
import { englishTranslate } from "./project/englishTranslate";
import {
  damperProductIds,
  ioProductIds,
  supportedProductIds,
  type DamperModule,
  type IoConnection,
  type IoModule,
  type ModuleAddress,
  type Project,
  type ProjectModule,
  type SupportedProductId,
  type UnknownIoModule,
} from "./project/project";
import { readScpProject } from "./scp/readScpProject";
import { writeScpProject } from "./scp/writeScpProject";
import { validateProject } from "./validateProject";
import { yieldingProperty } from "../../tests/support/yieldingProperty";

// A central unit as it may be found: written by this configurator, then given values by its own
// menus or another tool that a project does not hold, its type list out of step with its com list,
// or a write of another project cut short over it.

/** A small generator of 16-bit values from a seed, so that one seed gives a whole set of unit values. */
function numbers(seed: number) {
  let state = seed >>> 0 || 1;
  return (max = 0xffff) => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return (state >>> 8) % (max + 1);
  };
}

const dapEntry = 0xda;
const exerciseEntry = 0xfe;

/** Where each com-list entry starts, and its type byte. */
function entries(words: readonly number[]): { at: number; type: number }[] {
  const found: { at: number; type: number }[] = [];
  for (let at = words[259] >> 1; words[at] !== 0 && words[at] !== undefined && found.length < 1000; ) {
    const type = words[at] >> 8;
    found.push({ at, type });
    at += type === dapEntry ? 32 : 16;
  }
  return found;
}

const textFields = (entry: { at: number; type: number }) =>
  (entry.type === dapEntry ? [8, 16, 24] : [8]).map((i) => entry.at + i);

const oldLetters: Record<number, number[]> = { 0xc5: [0x8b, 0x8f, 0x9a], 0xc4: [0x85, 0x8e, 0x92], 0xd6: [0x87, 0x99], 0xe5: [0x86, 0x8a], 0xe4: [0x84], 0xf6: [0x94] };

type Words = number[];
const unitValueKinds: Record<string, (words: Words, n: ReturnType<typeof numbers>) => void> = {
  "polarity": (w, n) => entries(w).filter(({ type }) => type === 0xf0 || type === 0xf1).forEach(({ at }) => (w[at + 5] = n())),
  "I/O reserved words": (w, n) => entries(w).filter(({ type }) => type === 0xf0 || type === 0xf1).forEach(({ at }) => [1, 6, 7].forEach((i) => (w[at + i] = n()))),
  "damper bits beside the shown three": (w, n) => entries(w).filter(({ type }) => type === dapEntry).forEach(({ at }) => (w[at + 1] |= n() & 0xfff8)),
  "setpoints and logic bitmask": (w, n) => entries(w).filter(({ type }) => type === dapEntry).forEach(({ at }) => [3, 4, 5, 6, 7].forEach((i) => (w[at + i] = n()))),
  "fire cell reserved words": (w, n) => entries(w).filter(({ type }) => type === exerciseEntry).forEach(({ at }) => [4, 5, 6, 7].forEach((i) => (w[at + i] = n()))),
  "high bytes of a fire cell's time and days": (w, n) =>
    entries(w).filter(({ type }) => type === exerciseEntry).forEach(({ at }) => [1, 2, 3].forEach((i) => (w[at + i] |= n(0xff) << 8))),
  "time of a fire cell tested by Modbus": (w, n) =>
    entries(w).filter(({ at, type }) => type === exerciseEntry && w[at + 3] === 0x80).forEach(({ at }) => ((w[at + 1] = n(23)), (w[at + 2] = n(59)))),
  "exercise interval": (w, n) => (w[70] = n()),
  "DO4 bits beside the four": (w, n) => (w[67] |= n() & 0xfff0),
  "watchdog high byte": (w, n) => (w[66] |= n() & 0x7f00),
  "language id": (w, n) => void (w[69] === 0 && (w[69] = 2 + n(0xfffd))),
  "reserved header words": (w, n) => [272, ...Array.from({ length: 13 }, (_, i) => 275 + i)].forEach((p) => (w[p] = n())),
  "names of switched-off parts": (w, n) =>
    entries(w).filter(({ type }) => type === dapEntry).forEach(({ at }) => {
      [[8, 4], [16, 1], [24, 2]].forEach(([field, bit]) => {
        if ((w[at + 1] & bit) === 0) w.splice(at + field, 8, ...encodeTextField(`Old ${n(99)}`));
      });
    }),
  "bytes after a name's end": (w, n) =>
    entries(w).flatMap(textFields).forEach((field) => {
      if (decodeTextWords(w.slice(field, field + 8)).length <= 13) w[field + 7] = 1 + n(0xfffe);
    }),
  "spaces around damper names": (w) =>
    entries(w).filter(({ type }) => type === dapEntry).forEach(({ at }) => {
      for (const field of [at + 16, at + 24]) {
        const text = decodeTextWords(w.slice(field, field + 8));
        if (text !== "" && text.length < 14) w.splice(field, 8, ...encodeTextField(` ${text} `));
      }
    }),
  "letters of an older code page": (w, n) =>
    entries(w).flatMap(textFields).forEach((field) => {
      for (let i = field; i < field + 8; i += 1) {
        const bytes = [w[i] >> 8, w[i] & 0xff].map((b) => (oldLetters[b] ? oldLetters[b][n(oldLetters[b].length - 1)] : b));
        w[i] = (bytes[0] << 8) | bytes[1];
      }
    }),
};

const typeChanges = ["type left out", "one-damper type over a damper module", "I/O type over a damper module", "damper type over an I/O module", "unknown type", "no slice list"] as const;
type TypeChange = (typeof typeChanges)[number];

const addressText = (word: number) => `${String(word >> 8).padStart(2, "0")}:${String(word & 0xff).padStart(2, "0")}`;
const wordOfText = (text: string) => (Number(text.slice(0, 2)) << 8) | Number(text.slice(3));

/** The image with another type list (and a slice per address), or none of its slices. */
function withTypeList(words: Words, change: TypeChange, pick: number): boolean {
  const types = parseConfigImage((p) => words[p]).moduleTypes ?? {};
  const listed = Object.entries(types).map(([text, product]) => [wordOfText(text), product] as [number, string]);
  const damper = (product: string) => product.startsWith("GZ5");
  const fitting = listed.filter(([, product]) =>
    change === "one-damper type over a damper module" ? product === "GZ5-0_004" : change === "I/O type over a damper module" ? damper(product) : change === "damper type over an I/O module" ? !damper(product) : true,
  );
  if (fitting.length === 0) return false;
  const [address] = fitting[pick % fitting.length];
  const replaced: Record<string, string> = {
    "one-damper type over a damper module": "GZ5-1_004",
    "I/O type over a damper module": "W63",
    "damper type over an I/O module": "GZ5-1_004",
    "unknown type": "GZ9",
  };
  const next = listed
    .filter(([word]) => change !== "type left out" || word !== address)
    .map(([word, product]): [number, string] => [word, word === address && change in replaced ? replaced[change] : product]);
  const start = words[273] >> 1;
  words.length = start;
  for (const [word] of next) words.push(word, word);
  words.push(0);
  const typeList = words.length;
  const texts = [...new Set(next.map(([, product]) => product))];
  const refs = words.length;
  words.push(...next.map(() => 0), 0);
  for (const text of texts) {
    const at = words.length * 2;
    next.forEach(([, product], i) => product === text && (words[refs + i] = at));
    const bytes = [...Array.from(text, (c) => c.charCodeAt(0)), 0];
    if (bytes.length % 2 === 1) bytes.push(0);
    for (let i = 0; i < bytes.length; i += 2) words.push((bytes[i] << 8) | bytes[i + 1]);
  }
  words[273] = change === "no slice list" ? 0 : start * 2;
  words[274] = typeList * 2;
  words[258] = (words.length - 256) * 2;
  return true;
}

function withChecksum(words: Words) {
  const checksum = configChecksum(words.slice(0, 256 + words[258] / 2).map((word, param) => (param === 68 ? undefined : word)));
  words[262] = checksum >>> 16;
  words[263] = checksum & 0xffff;
}

const unitImage = fc.record({
  first: describedValidProject,
  kinds: fc.subarray(Object.keys(unitValueKinds)),
  seed: fc.integer(),
  typeChange: fc.option(fc.record({ change: fc.constantFrom(...typeChanges), pick: fc.nat() }), { freq: 5 }),
  cut: fc.option(fc.record({ second: describedValidProject, at: fc.nat() }), { freq: 3 }),
  // A write of the image over itself cut after its first words: the tasks off and the checksum zeroed.
  zeroed: fc.integer({ min: 0, max: 4 }).map((n) => n === 0),
});
type UnitImage = typeof unitImage extends fc.Arbitrary<infer U> ? U : never;

/** The unit's words, and what the generator put into them. */
function unitOf({ first, kinds, seed, typeChange, cut, zeroed }: UnitImage) {
  const words = unitAfterCfg(centralCfgText(first.project));
  const n = numbers(seed);
  for (const kind of kinds) unitValueKinds[kind](words, n);
  const typeChanged = typeChange !== null && withTypeList(words, typeChange.change, typeChange.pick);
  withChecksum(words);
  words[68] = 0;
  if (zeroed) Object.assign(words, { 64: 0, 65: 0, 262: 0, 263: 0 });
  if (cut === null) return { words, typeChanged };
  const text = centralCfgText(cut.second.project);
  const total = text.replace(/#.*$/gm, "").split(/\s+/).filter((token) => /^[0-9A-F]{4}$/i.test(token)).length;
  return { words: unitAfterCfg(text, { over: words, cutAfter: cut.at % total }), typeChanged };
}

interface Note {
  key: string;
  values: Record<string, unknown>;
}

/** The notes a read gave, as keys and values. */
function recordingTranslate(notes: Note[]): Translate {
  return (key, values) => {
    if (key.startsWith("smoke_configurator.parse_error.")) notes.push({ key: key.split(".").pop()!, values: values ?? {} });
    return englishTranslate(key, values);
  };
}

type Subject = { address: number } | { fireCell: number } | { global: "settings" | "header" | "unsupported" };

/** Whether a note of the read names the subject of a difference. */
function named(notes: readonly Note[], subject: Subject): boolean {
  return notes.some(({ key, values }) => {
    if ("address" in subject) return values.zelkAddr === addressText(subject.address);
    if ("fireCell" in subject) {
      const cells = String(values.firecells ?? values.fireCells ?? values.firecell ?? "").split(", ");
      return cells.includes(String(subject.fireCell));
    }
    if (subject.global === "settings") return key === "watchdog_out_of_range";
    if (subject.global === "header") return key === "converted_config";
    return key === "unsupported_io_structs";
  });
}

// The kind of difference each setting a write names is.
const resetKinds: Record<string, string> = {
  regulating: "damper bits",
  dap_bits: "damper bits",
  setpoint: "setpoints and logic bitmask",
  setpoint_unit: "setpoints and logic bitmask",
  logic_bitmask: "setpoints and logic bitmask",
  alarm_name: "names",
  damper_name: "names",
  polarity_input: "polarity",
  polarity_output: "polarity",
  reserved_input: "I/O reserved words",
  reserved_output: "I/O reserved words",
  modbus_time: "time and days",
  exercise_high_bytes: "time and days",
  exercise_reserved: "fire cell reserved words",
  watchdog_bits: "watchdog word",
  do4_bits: "DO4 word",
  language_id: "language id",
  exercise_interval: "exercise interval",
  header_words: "reserved header words",
  unsupported_entries: "unsupported entry",
  logic: "logic trees",
};

const sameSubject = (reset: ResetSubject, subject: Subject) =>
  "module" in reset ? "address" in subject && subject.address === reset.module : "fireCell" in reset ? "fireCell" in subject && subject.fireCell === reset.fireCell : "global" in subject;

/** Whether a setting the write names is this difference: of its kind, or of an entry the write leaves out or gives once. */
const resetOf = (reset: ResetSubject, name: string, { kind, subject }: { kind: string; subject: Subject }) =>
  (resetKinds[name] === kind || kind === "entry left out" || kind === "entry given twice") && (name === "unsupported_entries" || sameSubject(reset, subject));

/** Whether the write names this difference among the unit's settings it resets. */
const namedByWrite = (effect: WriteEffect | undefined, kind: string, subject: Subject) =>
  (effect?.resets ?? []).some(({ subject: reset, settings }) => settings.some(({ name }) => resetOf(reset, name, { kind, subject })));

const entryKinds: Record<string, Record<number, string>> = {
  exercise: { 1: "time and days", 2: "time and days", 3: "time and days", 4: "fire cell reserved words" },
  damper: { 1: "damper bits", 3: "setpoints and logic bitmask" },
  io: { 1: "I/O reserved words", 5: "polarity", 6: "I/O reserved words" },
};
const nameText = (words: readonly number[], at: number) => decodeTextWords(words.slice(at, at + 8)).trim();
const shownDapBits = 0x07;
const dapBitOfName: Record<number, number> = { 8: 0x04, 16: 0x01, 24: 0x02 };
const modbusStarted = (words: readonly number[]) => (words[3] & 0xff) === 0x80;

/**
 * What a word of an entry that differs is: a value the project shows (its bits, times and names,
 * "shown"), or one of the unit's own. The same name in this configurator's letters, without the
 * bytes past its end, is no other name; a switched-off part's name is the unit's own.
 */
const kindOf = (slot: string, index: number, unitWords: readonly number[], written: readonly number[]) => {
  const entry = slot.split(" ")[0];
  const kinds = entryKinds[entry];
  const at = Object.keys(kinds).map(Number).filter((i) => i <= index).pop();
  if (index >= 8) {
    const field = index - ((index - 8) % 8);
    if (nameText(unitWords, field) === nameText(written, field)) return "a name's letters";
    const bit = entry === "damper" ? dapBitOfName[field] : undefined;
    if (bit === undefined || (unitWords[1] & bit) !== 0 || (written[1] & bit) !== 0) return "shown names";
    return nameText(unitWords, field) !== "" ? "names" : "a switched-off part's name where the unit has none";
  }
  if (entry === "damper" && index === 1) return ((unitWords[1] ^ written[1]) & ~shownDapBits & 0xffff) !== 0 ? "damper bits" : "shown damper bits";
  if (entry === "exercise" && index <= 3) {
    const own = ((unitWords[index] ^ written[index]) & 0xff00) !== 0 || (index < 3 && modbusStarted(unitWords) && modbusStarted(written));
    return own ? "time and days" : "shown time and days";
  }
  return `${kinds[at!]}`;
};

const languageOf = (id: number) => (id === 1 ? "Swedish" : "English");
/** What a setting word that differs is: the unit's own, or the project's ("shown settings"). */
const settingsKinds: Record<number, (unit: number, written: number) => string> = {
  66: (unit, written) => (((unit ^ written) & 0x7f00) !== 0 ? "watchdog word" : "shown settings"),
  67: (unit, written) => (((unit ^ written) & 0xfff0) !== 0 ? "DO4 word" : "shown settings"),
  69: (unit, written) => (languageOf(unit) === languageOf(written) ? "language id" : "shown settings"),
  70: () => "exercise interval",
};

const ownKinds = new Set(Object.values(resetKinds));

/**
 * What a write that carries none of the unit's own words resets of them unsaid, and what it names
 * that it does not reset. A unit without a configuration, or one that cannot be read, has none.
 */
function unsaidResets(unitWords: Words, written: Words, effect: WriteEffect | undefined): string[] {
  let unit: ConfigImage;
  try {
    unit = parseConfigImage((p) => unitWords[p] ?? 0);
  } catch {
    return [];
  }
  if (unit.header.configType === undefined) return [];
  const changed = differences(unit, unitWords, written);
  const faults = changed
    .filter(({ kind, subject }) => ownKinds.has(kind) && !namedByWrite(effect, kind, subject))
    .map(({ kind, subject }) => `${kind} of ${JSON.stringify(subject)} reset unsaid`);
  for (const { subject, settings } of effect?.resets ?? []) {
    for (const { name } of settings) if (!changed.some((change) => resetOf(subject, name, change))) faults.push(`${name} of ${JSON.stringify(subject)} named, not reset`);
  }
  return faults;
}

/** Each word of the unit's image that the written image gives otherwise, what it is and whom it is about. */
function differences(unit: ConfigImage, unitWords: Words, written: Words) {
  const found: { kind: string; subject: Subject }[] = [];
  const image = parseConfigImage((p) => written[p]);
  for (const param of [66, 67, 69, 70]) {
    if (unitWords[param] !== written[param]) found.push({ kind: settingsKinds[param](unitWords[param] ?? 0, written[param] ?? 0), subject: { global: "settings" } });
  }
  const header = (words: Words, from: number, to: number) => words.slice(from, to + 1);
  if (unit.header.reservedWords !== undefined && header(unitWords, 272, 272).concat(header(unitWords, 275, 287)).join() !== header(written, 272, 272).concat(header(written, 275, 287)).join()) {
    found.push({ kind: "reserved header words", subject: { global: "header" } });
  }
  const projectName = (words: Words) => decodeTextWords(header(words, 264, 271)).trim();
  if (unit.header.magicId !== image.header.magicId || projectName(unitWords) !== projectName(written)) {
    found.push({ kind: "project name or kind", subject: { global: "header" } });
  } else if (header(unitWords, 264, 271).join() !== header(written, 264, 271).join()) {
    found.push({ kind: "a name's letters", subject: { global: "header" } });
  }
  const slots = (entries: readonly ComlistEntry[]) => {
    const bySlot = new Map<string, ComlistEntry[]>();
    for (const entry of splitComlistBits(entries)) {
      const slot = entryInImage(entry) ?? `unsupported ${entry.type} ${JSON.stringify(entry)}`;
      bySlot.set(slot, [...(bySlot.get(slot) ?? []), entry]);
    }
    return bySlot;
  };
  const subjectOf = (entry: ComlistEntry): Subject =>
    entry.type === "move_ram" ? { global: "unsupported" } : "zelkAddrParam" in entry ? { address: entry.zelkAddrParam } : { fireCell: entry.fireCell };
  const ours = slots(image.comlistStructures);
  const theirs = slots(unit.comlistStructures);
  for (const [slot, [entry, ...again]] of theirs) {
    const subject = slot.startsWith("unsupported") && !("zelkAddrParam" in entry) ? { global: "unsupported" as const } : subjectOf(entry);
    again.forEach(() => found.push({ kind: "entry given twice", subject }));
    const mine = ours.get(slot)?.[0];
    if (mine === undefined) {
      found.push({ kind: slot.startsWith("unsupported") ? "unsupported entry" : "entry left out", subject });
      continue;
    }
    // A split entry's mask is the bit it stands for.
    const unitEntryWords = entry.words!.map((word, i) => (i === 4 && "bitmask" in entry ? entry.bitmask : word));
    unitEntryWords.forEach((word, i) => word !== mine.words![i] && found.push({ kind: kindOf(slot, i, unitEntryWords, mine.words!), subject }));
  }
  for (const [slot, [entry]] of ours) if (!theirs.has(slot)) found.push({ kind: "entry added", subject: subjectOf(entry) });
  if (unit.logicTrees.length > 0 && image.logicTrees.length === 0) found.push({ kind: "logic trees", subject: { global: "unsupported" } });
  const unitTypes = unit.moduleTypes ?? {};
  const writtenTypes = image.moduleTypes ?? {};
  for (const address of new Set([...Object.keys(unitTypes), ...Object.keys(writtenTypes)])) {
    if (unitTypes[address] !== writtenTypes[address]) found.push({ kind: "module type", subject: { address: wordOfText(address) } });
  }
  return found;
}

const numRuns = Number(process.env.ZELK_PROPERTY_RUNS ?? 300);
const replay = process.env.ZELK_PROPERTY_SEED === undefined ? {} : { seed: Number(process.env.ZELK_PROPERTY_SEED), path: process.env.ZELK_PROPERTY_PATH };
const roundTripRuns = numRuns * 2;
const runs = { numRuns, ...replay, ...(process.env.ZELK_PROPERTY_NO_SHRINK ? { endOnFailure: true } : {}) };

function tally() {
  const counts = new Map<string, number>();
  return {
    count: (what: string) => counts.set(what, (counts.get(what) ?? 0) + 1),
    of: (what: string) => counts.get(what) ?? 0,
    text: () => [...counts].sort(([a], [b]) => a.localeCompare(b)).map(([what, n]) => `${what} ${n}`).join(", "),
  };
}

describe("a project read from a central unit and written back", () => {
  it("changes no word of the unit's image that the read did not name, and a wrong checksum is never read unsaid", async () => {
    const reached = tally();
    const kept = tally();
    await fc.assert(
      yieldingProperty(unitImage, async (generated) => {
        const { words, typeChanged } = unitOf(generated);
        let unit: ConfigImage;
        try {
          // Parameters never written read as 0, as a unit's do.
          unit = parseConfigImage((p) => words[p] ?? 0);
        } catch (error) {
          expect(error).toBeInstanceOf(ImageParseError);
          reached.count("refused by the parser");
          return;
        }
        const notes: Note[] = [];
        let project: Project;
        try {
          project = imageToProject(unit, recordingTranslate(notes), () => {});
        } catch (error) {
          expect(error).toBeInstanceOf(ImageConversionError);
          reached.count("refused by the conversion");
          return;
        }
        if (unit.checksumMatches === false) {
          expect(notes.map(({ key }) => key)).toContain("checksum_mismatch");
          reached.count("with a wrong checksum");
        }
        if (typeChanged) reached.count(`with a ${generated.typeChange!.change}`);
        // The write's own check refuses the project with its reason: nothing reaches the unit.
        if (validateProject(project) !== undefined) {
          reached.count("refused by the check");
          return;
        }
        // As the page writes it: damper names trimmed, to the unit it was read from.
        const write = await prepareCentralWrite(centralUnit(words), withTrimmedDamperNames(project), t);
        expect(otherUnitNote(write.notes)).toBe(false);
        const written = unitAfterCfg(write.cfgText, { over: words });
        const changed = differences(unit, words, written);
        // A damaged image's own words are not taken: the write names each setting it resets instead.
        const damaged = unit.checksumMatches === false;
        expect(write.effect === undefined, "the write judged the unit by its image").toBe(!damaged);
        if (damaged) {
          expect(write.cfgText).toBe(centralCfgText({ ...withTrimmedDamperNames(project), unitWords: undefined }));
          expect(unsaidResets(words, written, write.effect), `notes of the write ${JSON.stringify(write.notes)}`).toEqual([]);
          new Set((write.effect?.resets ?? []).flatMap(({ settings }) => settings.map(({ name }) => resetKinds[name]))).forEach((kind) => reached.count(`named by the write: ${kind}`));
        }
        for (const { kind, subject } of changed) {
          if (damaged && ownKinds.has(kind)) continue;
          // Damaged, a name is written in this configurator's letters, and a switched-off part gets one.
          const said = named(notes, subject) || (damaged && (kind === "a name's letters" || kind === "a switched-off part's name where the unit has none"));
          expect(said, `${kind} of ${JSON.stringify(subject)} changed unsaid; notes ${JSON.stringify(notes)}`).toBe(true);
        }
        new Set(changed.map(({ kind }) => kind)).forEach((kind) => reached.count(`noted ${kind}`));
        // What the unit's own words kept: each would have been reset by a write of the project alone.
        const reset = new Set(differences(unit, words, compileProject({ ...project, unitWords: undefined }).map((word) => word ?? 0)).map(({ kind }) => kind));
        changed.forEach(({ kind }) => reset.delete(kind));
        reset.forEach((kind) => kept.count(kind));
        reached.count(generated.cut === null ? "written" : "written over a cut write");
      }),
      // Twice the runs, the damaged images among them, for the same floors.
      { ...runs, numRuns: roundTripRuns },
    );
    console.log(`unit image round trip: ${reached.text()}`);
    console.log(`unit values a write kept: ${kept.text()}`);
    if (replay.seed !== undefined) return;
    const floor = Math.ceil(numRuns / 60);
    for (const kind of ["polarity", "I/O reserved words", "damper bits", "setpoints and logic bitmask", "fire cell reserved words", "time and days", "a name's letters", "exercise interval", "DO4 word", "watchdog word", "language id", "reserved header words"]) {
      expect(kept.of(kind), kind).toBeGreaterThanOrEqual(floor);
    }
    expect(reached.of("with a wrong checksum")).toBeGreaterThanOrEqual(floor * 3);
    // Of the unit's values in a damaged image, each kind named by a write.
    for (const kind of ["damper bits", "setpoints and logic bitmask", "fire cell reserved words", "names", "time and days"]) {
      expect(reached.of(`named by the write: ${kind}`), `named by the write: ${kind}`).toBeGreaterThanOrEqual(floor);
    }
    expect(reached.of("named by the write: polarity"), "named by the write: polarity").toBeGreaterThanOrEqual(floor);
    for (const change of typeChanges) expect(reached.of(`with a ${change}`), change).toBeGreaterThanOrEqual(floor);
    expect(reached.of("written") + reached.of("written over a cut write")).toBeGreaterThanOrEqual(roundTripRuns / 3);
  }, 180_000);
});

// The model: a unit's image read, edited with the editor's own operations, and written back to
// that unit. Every word of the unit a project does not show stays with the module and the input
// or output it was read with, whatever the user did to them; a module the unit never held has
// none of them; where a product change leaves out a second damper's words, the write says so.

const editKinds = [
  "fire cell added",
  "fire cell removed",
  "fire cell moved",
  "module moved",
  "module deleted",
  "module added",
  "module replaced at its address",
  "product changed",
  "function changed",
] as const;
type EditKind = (typeof editKinds)[number];
const editOf = fc.record({ kind: fc.constantFrom(...editKinds), pick: fc.nat(), other: fc.nat(), third: fc.nat() });
type EditStep = typeof editOf extends fc.Arbitrary<infer U> ? U : never;

const t = englishTranslate;
const pickOf = <T,>(items: readonly T[], pick: number): T | undefined => (items.length === 0 ? undefined : items[pick % items.length]);
const usedCells = (project: Project) => fireCellsInUse(project).map(({ id }) => id);
const damperModules = (project: Project) => project.modules.filter((m): m is DamperModule => m.type === "Damper");
const ioModules = (project: Project) => project.modules.filter((m): m is IoModule | UnknownIoModule => m.type !== "Damper");
const functioned = (project: Project) =>
  ioModules(project).flatMap((module) => module.connections.filter((c) => c.action !== "").map((connection) => ({ module, connection })));
const addressWordOf = ({ group, station }: ModuleAddress) => (group === undefined || station === undefined ? undefined : (group << 8) | station);

/** The addresses a module may be moved to: the free ones it may take. */
function freeAddresses(project: Project, module: ProjectModule): ModuleAddress[] {
  const used = new Set(project.modules.map(({ address }) => addressWordOf(address)));
  const groups = module.type !== "IO" || groupAddressable[module.productId] ? [0, 61, 62, 63] : [0];
  return groups.flatMap((group) => Array.from({ length: 59 }, (_, i) => ({ group, station: i + 1 }))).filter((a) => !used.has(addressWordOf(a)));
}

/** A fire-cell list edited: one added, one removed or one replaced; nothing when the edit cannot be made. */
function editedCells(kind: EditKind, cells: readonly number[], offered: readonly number[], { pick, other }: EditStep): number[] | undefined {
  const absent = offered.filter((id) => !cells.includes(id));
  if (kind === "fire cell added") {
    const added = pickOf(absent, pick);
    return added === undefined ? undefined : [...cells, added];
  }
  if (kind === "fire cell removed") return cells.length < 2 ? undefined : cells.filter((_, i) => i !== pick % cells.length);
  const replacement = pickOf(absent, other);
  return cells.length === 0 || replacement === undefined ? undefined : cells.map((id, i) => (i === pick % cells.length ? replacement : id));
}

/** A module added as the editor adds one, then put at an address and given the functions of another. */
function addedInPlaceOf(project: Project, old: ProjectModule, product: SupportedProductId): { project: Project; id: string } | undefined {
  const result = addModules(t, removeModule(project, old.id), product, 1);
  if (!result.ok) return undefined;
  const [id] = result.added;
  let next = result.project;
  let module = changeAddress(next.modules.find((m) => m.id === id)!, old.address);
  if (module.type === "Damper" && old.type === "Damper") {
    next = setModuleFireCells(replaceModule(next, module), module, old.associatedFirecells);
    return { project: next, id };
  }
  if (module.type !== "Damper" && old.type !== "Damper") {
    for (const connection of old.connections.filter((c) => c.action !== "")) {
      const same = module.connections.find((c) => c.type === connection.type && c.position === connection.position);
      if (same === undefined) continue;
      module = updateConnection(module, same.id, { name: connection.name, action: connection.action, associatedFirecellIds: [...connection.associatedFirecellIds] } as Partial<IoConnection>) as IoModule;
    }
  }
  return { project: replaceModule(next, module), id };
}

/** The project after one edit, with the modules it touched; nothing when the edit cannot be made to it. */
function applyEdit(project: Project, step: EditStep): { project: Project; touched: string[] } | undefined {
  const { kind, pick, other, third } = step;
  switch (kind) {
    case "fire cell added":
    case "fire cell removed":
    case "fire cell moved": {
      const targets = [...damperModules(project).map((module) => ({ module })), ...functioned(project)];
      const target = pickOf(targets, third);
      if (target === undefined) return undefined;
      if ("connection" in target) {
        const cells = editedCells(kind, target.connection.associatedFirecellIds, usedCells(project), step);
        if (cells === undefined) return undefined;
        return { project: replaceModule(project, updateConnection(target.module, target.connection.id, { associatedFirecellIds: cells })), touched: [target.module.id] };
      }
      const module = target.module as DamperModule;
      // A damper module may name a fire cell the project has not yet: it is created.
      const offered = [...usedCells(project), Math.max(0, ...project.fireCells.map(({ id }) => id)) + 1];
      const cells = editedCells(kind, module.associatedFirecells, offered, step);
      return cells === undefined ? undefined : { project: setModuleFireCells(project, module, cells), touched: [module.id] };
    }
    case "module moved": {
      const module = pickOf(project.modules, pick);
      const address = module && pickOf(freeAddresses(project, module), other);
      return address === undefined ? undefined : { project: replaceModule(project, changeAddress(module!, address)), touched: [module!.id] };
    }
    case "module deleted": {
      const module = pickOf(project.modules, pick);
      return module === undefined ? undefined : { project: removeModule(project, module.id), touched: [module.id] };
    }
    case "module added": {
      const result = addModules(t, project, pickOf(supportedProductIds, pick)!, 1);
      return result.ok ? { project: result.project, touched: result.added } : undefined;
    }
    case "module replaced at its address": {
      const old = pickOf(project.modules, pick);
      if (old === undefined) return undefined;
      const products = old.type === "Damper" ? damperProductIds : ioProductIds;
      const replaced = addedInPlaceOf(project, old, pickOf(products, other)!);
      return replaced && { project: replaced.project, touched: [replaced.id] };
    }
    case "product changed": {
      const module = pickOf(project.modules, pick);
      if (module === undefined) return undefined;
      const products = module.type === "Damper" ? damperProductIds : module.type === "unknownIo" ? module.productId : ioProductIds;
      const change = changeProduct(t, module, pickOf(products, other)!);
      return change.ok ? { project: replaceModule(project, change.module), touched: [module.id] } : undefined;
    }
    case "function changed": {
      const channels = ioModules(project).flatMap((module) => module.connections.map((connection) => ({ module, connection })));
      const target = pickOf(channels, pick);
      if (target === undefined) return undefined;
      const { module, connection } = target;
      const actions = connection.type === "input" ? ["Fire Alarm Input", ""] : connection.type === "selectable" ? ["Fire Alarm Input", "Fire Alarm Output", ""] : ["Fire Alarm Output", ""];
      const action = pickOf(actions.filter((a) => a !== connection.action), other)!;
      const cells = connection.associatedFirecellIds.length > 0 || action === "" ? connection.associatedFirecellIds : [pickOf(usedCells(project), third)].filter((id) => id !== undefined);
      return { project: replaceModule(project, updateConnection(module, connection.id, { action, associatedFirecellIds: cells } as Partial<IoConnection>)), touched: [module.id] };
    }
  }
}

type Channel = string;
const channelOf = (entry: ComlistEntry): Channel | undefined =>
  entry.type === "damper_alarm_point" ? "damper" : entry.type === "fire_input" || entry.type === "fire_output" ? `${entry.type} ${entry.parameter} ${entry.bitmask}` : undefined;

// Word positions of an entry that the project holds; the others are the unit's. The alarm,
// damper and damper-2 names are the project's text or the unit's words.
const shownWords: Record<string, number[]> = { damper: [0, 2], io: [0, 2, 3, 4] };
const unitHeldWords: Record<string, number[]> = { damper: [3, 4, 5, 6, 7], io: [1, 5, 6, 7] };
const textFieldsOf: Record<string, number[]> = { damper: [8, 16, 24], io: [8] };
const secondDamperWords = { bit: 0x20, words: [4, 6], name: 24 };
const field = (words: readonly number[], at: number) => words.slice(at, at + 8).join();

/** Whether an entry's words of the unit hold anything but what a project alone writes. */
const holdsUnitValues = (kind: string, unit: readonly number[], plain: readonly number[]) =>
  unitHeldWords[kind].some((i) => unit[i] !== plain[i]) || (kind === "damper" && (unit[1] & ~shownDapBits) !== (plain[1] & ~shownDapBits));

const modelledUnitValues = ["polarity", "damper bits beside the shown three", "setpoints and logic bitmask"];

/** What the unit holds of each module, by the module's id: its entries per channel, and how many dampers they are of. */
interface UnitHeld {
  /** The address the unit holds the module at. */
  origin: Map<string, number>;
  /** `address channel` → the unit's entries, in image order. */
  entries: Map<string, ComlistEntry[]>;
  dampers: Map<string, number>;
  /** The unit's entries, bits split. */
  all: ComlistEntry[];
  /** A simple configuration, whose second name field is no damper's name. */
  simple: boolean;
}

/** What a unit's entries hold of the project's modules, each module by the address the unit holds it at. */
function unitHeld(unitEntries: ComlistEntry[], modules: readonly ProjectModule[], configType?: ConfigImage["header"]["configType"]): UnitHeld {
  const origin = new Map<string, number>();
  const entries = new Map<string, ComlistEntry[]>();
  for (const entry of unitEntries) {
    const channel = channelOf(entry);
    if (channel === undefined || !("zelkAddrParam" in entry)) continue;
    const key = `${entry.zelkAddrParam} ${channel}`;
    entries.set(key, [...(entries.get(key) ?? []), entry]);
  }
  const dampers = new Map<string, number>();
  for (const module of modules) {
    const word = addressWordOf(module.address);
    if (word === undefined) continue;
    origin.set(module.id, word);
    if (module.type !== "Damper") continue;
    // A second damper the unit's words use counts, whatever its product; a simple configuration's second name field is no damper's.
    const second = (entries.get(`${word} damper`) ?? []).some((e) => e.type === "damper_alarm_point" && (e.dapStruct.damper2 || (configType !== "simple" && e.damper2Id !== "")));
    dampers.set(module.id, second ? 2 : module.dampers.length);
  }
  return { origin, entries, dampers, all: unitEntries, simple: configType === "simple" };
}

const unitEntriesOf = (words: readonly number[]) => splitComlistBits(parseConfigImage((p) => words[p] ?? 0).comlistStructures);

/** The edits that the check lets through, as the user makes them; what they touched and the addresses they freed. */
function editedProject(start: Project, steps: readonly EditStep[], held: UnitHeld) {
  let project = start;
  const touched = new Map<string, EditKind[]>();
  const applied = new Set<EditKind>();
  const freed = new Set<number>();
  for (const step of steps) {
    const before = project;
    const edited = applyEdit(project, step);
    // An edit the check refuses is one the user mends before writing: it is not made here.
    if (edited === undefined || (validateProject(before) === undefined && validateProject(edited.project) !== undefined)) continue;
    if (step.kind === "module deleted" || step.kind === "module replaced at its address") {
      const gone = before.modules.find((m) => !edited.project.modules.some(({ id }) => id === m.id));
      const word = gone && held.origin.get(gone.id);
      if (word !== undefined) freed.add(word);
    }
    project = edited.project;
    applied.add(step.kind);
    for (const id of edited.touched) touched.set(id, [...(touched.get(id) ?? []), step.kind]);
  }
  return { project, touched, applied, freed };
}

const entryKey = (entry: ComlistEntry) =>
  `${"zelkAddrParam" in entry ? entry.zelkAddrParam : "-"} ${channelOf(entry) ?? entry.type} ${"fireCell" in entry ? entry.fireCell : ""}`;

/**
 * The faults of a write, module by module and channel by channel: a word the project shows that
 * is not the project's, a word the unit holds that is not the unit's own (reset), or one of the
 * unit's words in a module or an input it never held (carried); and what the write reached.
 */
function faultsOfWrite(written: readonly number[], ready: Project, held: UnitHeld, touched: Map<string, EditKind[]>, freed: Set<number>, writeNotes: readonly string[]) {
  const plainWords = compileProject({ ...ready, unitWords: undefined });
  const plainEntry = new Map(parseConfigImage((p) => plainWords[p]).comlistStructures.map((entry) => [entryKey(entry), entry.words!]));
  const byAddress = new Map(ready.modules.map((module) => [addressWordOf(module.address), module]));
  const faults: string[] = [];
  const hits = new Set<string>();
  const check = (actual: unknown, wanted: unknown, what: string) => {
    if (JSON.stringify(actual) !== JSON.stringify(wanted)) faults.push(`${what}: ${JSON.stringify(actual)}, not ${JSON.stringify(wanted)}`);
  };
  for (const entry of parseConfigImage((p) => written[p]).comlistStructures) {
    const channel = channelOf(entry);
    const mine = entry.words!;
    const expected = plainEntry.get(entryKey(entry))!;
    if (entry.type === "exercise") {
      const theirs = held.all.find((e) => e.type === "exercise" && e.fireCell === entry.fireCell);
      check(mine.slice(4, 8), (theirs?.words ?? expected).slice(4, 8), `fire cell ${entry.fireCell}: reserved words`);
      continue;
    }
    if (channel === undefined || !("zelkAddrParam" in entry)) continue;
    const module = byAddress.get(entry.zelkAddrParam)!;
    const kind = channel === "damper" ? "damper" : "io";
    const from = held.origin.get(module.id);
    const entries = from === undefined ? undefined : held.entries.get(`${from} ${channel}`);
    const theirs = (entries?.find((e) => "fireCell" in e && e.fireCell === entry.fireCell) ?? entries?.[0])?.words;
    const what = `${addressText(entry.zelkAddrParam)} ${channel} in fire cell ${entry.fireCell}`;
    if (theirs === undefined) {
      // A module or an input the unit never held: the project's words alone.
      check(mine, expected, `${what}, which the unit never held`);
      const before = held.entries.get(`${entry.zelkAddrParam} ${channel}`) ?? [];
      if (freed.has(entry.zelkAddrParam) && before.some((e) => holdsUnitValues(kind, e.words!, expected))) hits.add("module at a freed address carried nothing");
      continue;
    }
    const unitsOwn = theirs;
    const dropped = module.type === "Damper" && held.dampers.get(module.id) !== module.dampers.length;
    for (const i of shownWords[kind]) check(mine[i], expected[i], `${what}: word ${i} is the project's`);
    for (const i of unitHeldWords[kind]) {
      const own = dropped && secondDamperWords.words.includes(i) ? expected[i] : unitsOwn[i];
      check(mine[i], own, `${what}: word ${i} is the unit's`);
    }
    if (kind === "damper") {
      check(mine[1] & shownDapBits, expected[1] & shownDapBits, `${what}: the shown bits are the project's`);
      const ownBits = dropped ? ~shownDapBits & ~secondDamperWords.bit : ~shownDapBits;
      check(mine[1] & ownBits & 0xffff, unitsOwn[1] & ownBits & 0xffff, `${what}: the other bits are the unit's`);
    }
    for (const at of textFieldsOf[kind]) {
      const ofProject = field(mine, at) === field(expected, at);
      const ofUnit = field(mine, at) === field(unitsOwn, at) && !(dropped && at === secondDamperWords.name);
      // A simple configuration's second name field is written blank, not as a damper's name.
      const blanked = held.simple && at === secondDamperWords.name && mine.slice(at, at + 8).every((word) => word === 0);
      if (blanked) continue;
      check(ofProject || ofUnit, true, `${what}: text at ${at} is the project's or the unit's`);
    }
    if (dropped) {
      const secondName = !held.simple && unitsOwn.slice(24, 32).some((w) => w !== 0);
      const heldSecond = (unitsOwn[1] & secondDamperWords.bit) !== 0 || secondDamperWords.words.some((i) => unitsOwn[i] !== 0) || secondName;
      const noted = writeNotes.some((note) => note.startsWith(`Damper module ${addressText(entry.zelkAddrParam)} is a `));
      if (heldSecond) {
        check(noted, true, `${what}: the second damper's words left out unsaid`);
        hits.add("second damper's words left out with a note");
      }
    }
    if (holdsUnitValues(kind, unitsOwn, expected)) {
      hits.add("unit values kept");
      (touched.get(module.id) ?? []).forEach((edit) => hits.add(`unit values kept through ${edit}`));
      if (!entries!.some((e) => "fireCell" in e && e.fireCell === entry.fireCell)) hits.add("unit values kept in a fire cell the unit did not hold them in");
    }
  }
  // Every note of the write is about a product change that left words out.
  for (const note of writeNotes) if (!/^Damper module \d\d:\d\d is a GZ5-[01]_004 now/.test(note)) faults.push(`a note of the write: ${note}`);
  return { faults, hits };
}

/** A central unit that answers its type and the words it holds. */
const centralUnit = (words: readonly number[]) =>
  ({
    getTypeEnquiry: async () => ({ type: "ok", value: "NQ8 1.04" }) as const,
    getParameter: async (_unit: unknown, _memType: unknown, param: number) => ({ type: "ok", value: words[param] ?? 0 }) as const,
  }) as unknown as ZelkBusConnection;

const withChecksumOf = (words: Words) => (withChecksum(words), words);

/** What a unit holds, its com-list entries in any order: its switches, settings, header but the checksum, entries and module types. */
function heldWords(words: readonly number[]) {
  const image = parseConfigImage((p) => words[p] ?? 0);
  return {
    settings: [64, 65, 66, 67, 69, 70].map((param) => words[param]),
    header: words.slice(256, 262).concat(words.slice(264, 288)),
    entries: image.comlistStructures.map((entry) => entry.words!.join()).sort(),
    types: image.moduleTypes,
  };
}

const otherUnitNote = (notes: readonly string[]) => notes.some((note) => note.startsWith("This central unit holds another"));

const cutPlaces = [
  "cut in the header",
  "cut in the body",
  "cut between the checksum's words",
  "cut after the checksum, before the footer",
  "cut in the footer",
  "every word written, the last answer lost",
] as const;
type Ending = (typeof cutPlaces)[number] | "completed";

/** The words of the text a write cut at this place may have written, from the first to the last. */
function cutRange(cfgText: string, place: (typeof cutPlaces)[number]): [number, number] {
  const params = rawCfgWrites(cfgText).map(([param]) => param);
  // The header switches the tasks off and zeroes the checksum; the body ends before the real checksum.
  const afterChecksum = params.lastIndexOf(263) + 1;
  const ranges: Record<(typeof cutPlaces)[number], [number, number]> = {
    "cut in the header": [0, 3],
    "cut in the body": [4, afterChecksum - 2],
    "cut between the checksum's words": [afterChecksum - 1, afterChecksum - 1],
    "cut after the checksum, before the footer": [afterChecksum, afterChecksum],
    "cut in the footer": [afterChecksum + 1, params.length - 1],
    "every word written, the last answer lost": [params.length, params.length],
  };
  return ranges[place];
}

const otherUnits = ["another project's image", "a blank unit", "a unit that looks alike"] as const;
type OtherUnit = (typeof otherUnits)[number];

/** How the first write ended, with what came after it: more edits after a completed one, or a write to another unit. */
const endOf = fc.record({
  ending: fc.oneof(fc.constantFrom<Ending>(...cutPlaces), fc.constant<Ending>("completed")),
  cutAt: fc.nat(),
  later: fc.array(editOf, { minLength: 1, maxLength: 4 }),
  // One run in four writes next to another unit.
  toOtherUnit: fc.oneof({ weight: 3, arbitrary: fc.constant(null) }, { weight: 1, arbitrary: fc.constantFrom(...otherUnits) }),
});

// The SCP file is read as XML, as the page reads it.
globalThis.DOMParser ??= new JSDOM().window.DOMParser;

/** The project saved to an SCP file and opened again: the file holds none of the unit's words. */
const throughFile = (project: Project) => withTrimmedDamperNames(readScpProject(writeScpProject(project), t));

const filePoints = ["after the read", "after the edits", "between the writes", "before the write back"] as const;
type FilePoint = (typeof filePoints)[number];
// Where the user saved the project to a file and opened it, one run in five.
const filesOf = fc.oneof({ weight: 4, arbitrary: fc.constant<FilePoint[]>([]) }, { weight: 1, arbitrary: fc.subarray([...filePoints], { minLength: 1 }) });

const simpleForms = ["a simple configuration with its size", "a simple configuration without its size"] as const;
type SimpleForm = (typeof simpleForms)[number];
// The unit's image as this configurator writes it, or, one run in five, as a simple configuration: no checksum, its size or none.
const formOf = fc.oneof({ weight: 4, arbitrary: fc.constant(null) }, { weight: 1, arbitrary: fc.constantFrom(...simpleForms) });

/** The image as a simple configuration of the same entries, whose dampers all lie within its size. */
function asSimple(words: Words, form: SimpleForm): Words {
  const dampers = entries(words).filter(({ type }) => type === dapEntry).map(({ at }) => words[at + 2] ?? 0);
  Object.assign(words, { 256: 0xc0de, 262: 0, 263: 0, 68: Math.max(0, ...dampers) });
  if (form === "a simple configuration without its size") words[258] = 0;
  return words;
}

/**
 * Another unit: one that holds another project's image, a blank one, or one that shares the words
 * that tell no unit apart: the same entries with values of its own, as a simple configuration of
 * the same form, or its checksum zeroed by a write cut short.
 */
function otherUnit(kind: OtherUnit, project: Project, generated: UnitImage, form: SimpleForm | null): Words {
  if (kind === "a blank unit") return [];
  if (kind === "another project's image") {
    return withChecksumOf(unitAfterCfg(centralCfgText({ ...project, unitWords: undefined, settings: { ...project.settings, projectName: `${project.settings.projectName}+` } })));
  }
  // Another seed than the unit's: values of its own.
  const { words } = unitOf({ ...generated, kinds: [...new Set([...generated.kinds, ...modelledUnitValues])], seed: (generated.seed >>> 0 || 1) + 1 });
  return form === null ? Object.assign(words, { 64: 0, 65: 0, 262: 0, 263: 0 }) : asSimple(words, form);
}

/** A write that carries none of the unit's own words: the project's alone, each of the unit's it resets named. */
function expectCarriesNothing(write: CentralWrite, project: Project, unitWords: Words, what: string) {
  expect(write.cfgText, what).toBe(centralCfgText({ ...project, unitWords: undefined }));
  expect(write.unitWords, what).toBeUndefined();
  expect(unsaidResets(unitWords, unitAfterCfg(write.cfgText, { over: unitWords }), write.effect), `${what}; notes ${JSON.stringify(write.notes)}`).toEqual([]);
}

/** Whether two units hold the same words at these parameters, as a unit is told by: the watchdog's trigger bit aside. */
const sameWords = (a: Words, b: Words, params: readonly number[]) =>
  params.every((param) => param === 64 || param === 65 || ((a[param] ?? 0) & (param === 66 ? 0x7fff : 0xffff)) === ((b[param] ?? 0) & (param === 66 ? 0x7fff : 0xffff)));

/** The keys of a read's notes about names the unit holds otherwise in some fire cells: they say nothing a write changes. */
const aboutUnitNames = ["inconsistent_alarm_name", "inconsistent_damper_name", "conflicting_io_name"];

describe("a project read from a central unit, edited and written back", () => {
  it("keeps the unit's own words with the module and input they were read with, whatever the edits and however a write ended", async () => {
    const reached = tally();
    // Each run edits and writes, twice: the cases of the second write need more runs than the round trip.
    // Files, damaged images and other units take a share of them: the floors are of the runs before.
    const floorRuns = Math.max(1, Math.round(numRuns * 1.5));
    const modelRuns = floorRuns * 2;
    const started = performance.now();
    await fc.assert(
      fc.asyncProperty(unitImage, fc.array(editOf, { minLength: 1, maxLength: 6 }), endOf, formOf, filesOf, async (generated, steps, end, form, files) => {
        await new Promise<void>((resolve) => setImmediate(resolve));
        // Each module's entries hold values of the unit's own, for the edits to carry; the cut writes give damaged images enough.
        const { words: image } = unitOf({ ...generated, kinds: [...new Set([...generated.kinds, ...modelledUnitValues])], zeroed: false });
        const words = form === null ? image : asSimple(image, form);
        let unit: ConfigImage;
        let project: Project;
        const readNotes: Note[] = [];
        try {
          unit = parseConfigImage((p) => words[p] ?? 0);
          project = imageToProject(unit, recordingTranslate(readNotes), () => {});
        } catch (error) {
          // Refusals the round trip above looks into.
          expect(error instanceof ImageParseError || error instanceof ImageConversionError).toBe(true);
          return;
        }
        // A simple configuration has no project name: the user gives it one.
        if (form !== null) project = { ...project, settings: { ...project.settings, projectName: "Simple" } };
        // A fire cell 0 the read renumbered, as its note says.
        const renumbered = readNotes.find(({ key }) => key === "firecell_zero")?.values.firecell as number | undefined;
        const unitEntries = splitComlistBits(unit.comlistStructures).map((entry) =>
          renumbered !== undefined && "fireCell" in entry && entry.fireCell === 0 ? { ...entry, fireCell: renumbered } : entry,
        );
        // A damaged image's words are not taken, nor does a file hold any: such a project's writes carry none.
        const damaged = unit.checksumMatches === false;
        const filed = (point: FilePoint, of: Project) => {
          if (!files.includes(point)) return of;
          reached.count(`saved to a file and opened ${point}`);
          return throughFile(of);
        };
        project = filed("after the read", project);
        // What the unit held, by the module of the read and its input or output.
        const held = unitHeld(unitEntries, project.modules, unit.header.configType);
        const first = editedProject(project, steps, held);
        if (validateProject(first.project) !== undefined) {
          reached.count("refused by the check");
          return;
        }
        const ready = filed("after the edits", withTrimmedDamperNames(first.project));
        const carries = !damaged && !files.includes("after the read") && !files.includes("after the edits");
        const write = await prepareCentralWrite(centralUnit(words), ready, t);
        // The read unit is the one written: no note says otherwise.
        expect(otherUnitNote(write.notes)).toBe(false);
        const written = unitAfterCfg(write.cfgText, { over: words });
        const kindOfRead = form ?? (damaged ? "a damaged image" : "an image of this configurator");
        if (carries) {
          const firstWrite = faultsOfWrite(written, ready, held, first.touched, first.freed, write.notes);
          expect(firstWrite.faults, `notes of the read ${JSON.stringify(readNotes)}, of the write ${JSON.stringify(write.notes)}`).toEqual([]);
          firstWrite.hits.forEach((hit) => reached.count(hit));
          reached.count(`read from ${kindOfRead}, written carrying the unit's words`);
        } else {
          expectCarriesNothing(write, ready, words, "a write of a project of a file or of a damaged image");
          if ((write.effect?.resets ?? []).length > 0) reached.count("a write that carried nothing named the unit's settings it resets");
          reached.count(`read from ${kindOfRead}, written carrying nothing`);
        }
        first.applied.forEach((kind) => reached.count(`written after ${kind}`));
        reached.count("written");

        // The write begun, the page's project knows the unit by what it leaves there; completed, by what it holds.
        const { ending } = end;
        const completed = ending === "completed";
        const begun = projectAfterWriteBegun(ready, write);
        const kept = filed("between the writes", completed ? projectAfterWriteCompleted(begun, write) : begun);
        const carriesAgain = carries && !files.includes("between the writes");
        let cutAfter = Infinity;
        if (!completed) {
          const [from, to] = cutRange(write.cfgText, ending);
          cutAfter = from + (end.cutAt % (to - from + 1));
        }
        const left = unitAfterCfg(write.cfgText, { over: words, cutAfter });
        // The next Write, not Retry: after a write that stopped short the same project, after a completed one more edits.
        const heldNow = completed ? unitHeld(unitEntriesOf(left), ready.modules) : held;
        const second = completed ? editedProject(kept, end.later, heldNow) : { project: kept, touched: first.touched, freed: first.freed, applied: new Set<EditKind>() };
        if (validateProject(second.project) !== undefined) return;
        const readyAgain = withTrimmedDamperNames(second.project);

        if (end.toOtherUnit !== null) {
          // Another unit gets none of this unit's words, however like it it looks, and hears of each of its own the write resets.
          const other = otherUnit(end.toOtherUnit, readyAgain, generated, form);
          const toOther = await prepareCentralWrite(centralUnit(other), readyAgain, t);
          // A unit that holds every word of the image this one was read with, or of one the write can leave here cut anywhere, is
          // this one, for all a write can tell: the words the read never took, those the write had not reached, and the tasks'
          // switches tell nothing.
          const read = (unit.sourceWords ?? []).map(([param]) => param);
          const writes = rawCfgWrites(write.cfgText);
          const leftAfter = (cut: number) => ({ state: unitAfterCfg(write.cfgText, { over: words, cutAfter: cut }), params: [...read, ...writes.slice(0, cut).map(([param]) => param)] });
          if (Array.from({ length: writes.length + 1 }, (_, cut) => leftAfter(cut)).some(({ state, params }) => sameWords(other, state, params))) return;
          const what = `${end.toOtherUnit} after a write ${ending}`;
          expectCarriesNothing(toOther, readyAgain, other, what);
          if (toOther.cfgText !== centralCfgText(readyAgain)) expect(otherUnitNote(toOther.notes), what).toBe(true);
          reached.count(`${end.toOtherUnit} after a write ${completed ? "completed" : "stopped short"} got none of the unit's words`);
          if (carriesAgain) reached.count(`${end.toOtherUnit} got none of the words the project carries`);
          if ((toOther.effect?.resets ?? []).length > 0) reached.count(`${end.toOtherUnit} heard of its own settings the write resets`);
          return;
        }
        const again = await prepareCentralWrite(centralUnit(left), readyAgain, t);
        expect(otherUnitNote(again.notes), `the unit called another after a write ${ending}`).toBe(false);
        const writtenAgain = unitAfterCfg(again.cfgText, { over: left });
        if (carriesAgain) {
          // What the first write said before it began, it said of the words this one writes too.
          const said = completed ? again.notes : [...write.notes, ...again.notes];
          const secondWrite = faultsOfWrite(writtenAgain, readyAgain, heldNow, second.touched, second.freed, said);
          expect(secondWrite.faults, `the second write after a write ${ending}; notes ${JSON.stringify(again.notes)}`).toEqual([]);
          // Stopped short, the same project writes what it wrote.
          if (!completed) expect(again.cfgText, `after a write ${ending}`).toBe(write.cfgText);
        } else {
          expectCarriesNothing(again, readyAgain, left, `the second write after a write ${ending}`);
        }
        const carried = again.cfgText !== centralCfgText({ ...readyAgain, unitWords: undefined });
        reached.count(`written again after a write ${ending}${carried ? ", carrying the unit's words" : ""}`);
        if (completed) second.applied.forEach((kind) => reached.count(`written again after ${kind}`));

        // Read again: the unit gives the project as written, nothing a write would change, and written back it stays.
        const rereadNotes: Note[] = [];
        const reread = imageToProject(parseConfigImage((p) => writtenAgain[p] ?? 0), recordingTranslate(rereadNotes), () => {});
        expect(rereadNotes.map(({ key }) => key).filter((key) => !aboutUnitNames.includes(key)), "notes of the read after the write").toEqual([]);
        const readyBack = filed("before the write back", withTrimmedDamperNames(reread));
        const back = await prepareCentralWrite(centralUnit(writtenAgain), readyBack, t);
        if (files.includes("before the write back")) {
          expectCarriesNothing(back, readyBack, writtenAgain, "the unit read again, saved, opened and written back");
          return;
        }
        expect(back.notes).toEqual([]);
        // The read gives the modules in address order: a write of them may put the entries in another order, no word otherwise.
        expect(heldWords(unitAfterCfg(back.cfgText, { over: writtenAgain })), "the unit read again and written back").toEqual(heldWords(writtenAgain));
      }),
      { ...runs, numRuns: modelRuns },
    );
    console.log(`unit image model (${modelRuns} runs, ${Math.round(performance.now() - started)} ms): ${reached.text()}`);
    if (replay.seed !== undefined) return;
    const floor = Math.ceil(floorRuns / 60);
    for (const kind of editKinds) expect(reached.of(`written after ${kind}`), kind).toBeGreaterThanOrEqual(floor);
    for (const kind of ["fire cell added", "fire cell moved", "module moved", "product changed"] as const) {
      expect(reached.of(`unit values kept through ${kind}`), `kept through ${kind}`).toBeGreaterThanOrEqual(floor);
    }
    expect(reached.of("unit values kept in a fire cell the unit did not hold them in")).toBeGreaterThanOrEqual(floor);
    expect(reached.of("module at a freed address carried nothing")).toBeGreaterThanOrEqual(floor);
    expect(reached.of("second damper's words left out with a note")).toBeGreaterThanOrEqual(1);
    // Every way a write ends, each followed by a Write that carries the unit's words: each a share of the runs.
    const secondFloor = Math.ceil(floorRuns / 150);
    for (const ending of [...cutPlaces, "completed"]) {
      expect(reached.of(`written again after a write ${ending}, carrying the unit's words`), ending).toBeGreaterThanOrEqual(secondFloor);
    }
    for (const kind of ["fire cell added", "module moved", "product changed", "module replaced at its address"] as const) {
      expect(reached.of(`written again after ${kind}`), `written again after ${kind}`).toBeGreaterThanOrEqual(secondFloor);
    }
    for (const kind of otherUnits) {
      for (const ending of ["completed", "stopped short"]) {
        expect(reached.of(`${kind} after a write ${ending} got none of the unit's words`), `${kind} after a write ${ending}`).toBeGreaterThanOrEqual(secondFloor);
      }
      expect(reached.of(`${kind} got none of the words the project carries`), kind).toBeGreaterThanOrEqual(secondFloor);
    }
    expect(reached.of("a unit that looks alike heard of its own settings the write resets")).toBeGreaterThanOrEqual(secondFloor);
    // Projects of a file and of a damaged image, and simple configurations read and written back.
    for (const point of filePoints) expect(reached.of(`saved to a file and opened ${point}`), point).toBeGreaterThanOrEqual(floor);
    for (const form of simpleForms) expect(reached.of(`read from ${form}, written carrying the unit's words`), form).toBeGreaterThanOrEqual(secondFloor);
    expect(reached.of("read from a damaged image, written carrying nothing")).toBeGreaterThanOrEqual(floor);
    expect(reached.of("a write that carried nothing named the unit's settings it resets")).toBeGreaterThanOrEqual(floor);
  }, 180_000);
});

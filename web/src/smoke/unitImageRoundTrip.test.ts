import fc from "fast-check";
import { describe, expect, it } from "vitest";
import type { Translate } from "../catalogue/translate";
import { centralCfgText } from "./centralTransfer";
import { configChecksum } from "./image/checksum";
import { compileProject } from "./image/compileProject";
import type { ComlistEntry, ConfigImage } from "./image/configImage";
import { ImageConversionError, imageToProject, splitComlistBits } from "./image/imageToProject";
import { ImageParseError, parseConfigImage } from "./image/parseConfigImage";
import { decodeTextWords, encodeTextField } from "./image/textField";
import { unitAfterCfg } from "./image/unitAfterCfg";
import { entryInImage } from "./image/unitWords";
import { withTrimmedDamperNames } from "./editor/editing";
import { describedValidProject } from "./project/arbitraryProject";
import { englishTranslate } from "./project/englishTranslate";
import type { Project } from "./project/project";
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
});
type UnitImage = typeof unitImage extends fc.Arbitrary<infer U> ? U : never;

/** The unit's words, and what the generator put into them. */
function unitOf({ first, kinds, seed, typeChange, cut }: UnitImage) {
  const words = unitAfterCfg(centralCfgText(first.project));
  const n = numbers(seed);
  for (const kind of kinds) unitValueKinds[kind](words, n);
  const typeChanged = typeChange !== null && withTypeList(words, typeChange.change, typeChange.pick);
  withChecksum(words);
  words[68] = 0;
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

const entryKinds: Record<string, Record<number, string>> = {
  exercise: { 1: "time and days", 2: "time and days", 3: "time and days", 4: "fire cell reserved words" },
  damper: { 1: "damper bits", 3: "setpoints and logic bitmask" },
  io: { 1: "I/O reserved words", 5: "polarity", 6: "I/O reserved words" },
};
const kindOf = (slot: string, index: number) => {
  const kinds = entryKinds[slot.split(" ")[0]];
  const at = Object.keys(kinds).map(Number).filter((i) => i <= index).pop();
  return index >= 8 ? "names" : `${kinds[at!]}`;
};

const settingsKinds: Record<number, string> = { 66: "watchdog word", 67: "DO4 word", 69: "language id", 70: "exercise interval" };

/** Each word of the unit's image that the written image gives otherwise, what it is and whom it is about. */
function differences(unit: ConfigImage, unitWords: Words, written: Words) {
  const found: { kind: string; subject: Subject }[] = [];
  const image = parseConfigImage((p) => written[p]);
  for (const param of [66, 67, 69, 70]) {
    if (unitWords[param] !== written[param]) found.push({ kind: settingsKinds[param], subject: { global: "settings" } });
  }
  const header = (words: Words, from: number, to: number) => words.slice(from, to + 1);
  if (unit.header.reservedWords !== undefined && header(unitWords, 272, 272).concat(header(unitWords, 275, 287)).join() !== header(written, 272, 272).concat(header(written, 275, 287)).join()) {
    found.push({ kind: "reserved header words", subject: { global: "header" } });
  }
  if (header(unitWords, 264, 271).join() !== header(written, 264, 271).join() || unit.header.magicId !== image.header.magicId) {
    found.push({ kind: "project name or kind", subject: { global: "header" } });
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
    unitEntryWords.forEach((word, i) => word !== mine.words![i] && found.push({ kind: kindOf(slot, i), subject }));
  }
  for (const [slot, [entry]] of ours) if (!theirs.has(slot)) found.push({ kind: "entry added", subject: subjectOf(entry) });
  const unitTypes = unit.moduleTypes ?? {};
  const writtenTypes = image.moduleTypes ?? {};
  for (const address of new Set([...Object.keys(unitTypes), ...Object.keys(writtenTypes)])) {
    if (unitTypes[address] !== writtenTypes[address]) found.push({ kind: "module type", subject: { address: wordOfText(address) } });
  }
  return found;
}

const numRuns = Number(process.env.ZELK_PROPERTY_RUNS ?? 300);
const replay = process.env.ZELK_PROPERTY_SEED === undefined ? {} : { seed: Number(process.env.ZELK_PROPERTY_SEED), path: process.env.ZELK_PROPERTY_PATH };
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
      yieldingProperty(unitImage, (generated) => {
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
        // As the page writes it: damper names trimmed.
        const written = compileProject(withTrimmedDamperNames(project)).map((word) => word ?? 0);
        const changed = differences(unit, words, written);
        for (const { kind, subject } of changed) {
          expect(named(notes, subject), `${kind} of ${JSON.stringify(subject)} changed unsaid; notes ${JSON.stringify(notes)}`).toBe(true);
        }
        new Set(changed.map(({ kind }) => kind)).forEach((kind) => reached.count(`noted ${kind}`));
        // What the unit's own words kept: each would have been reset by a write of the project alone.
        const reset = new Set(differences(unit, words, compileProject({ ...project, unitWords: undefined }).map((word) => word ?? 0)).map(({ kind }) => kind));
        changed.forEach(({ kind }) => reset.delete(kind));
        reset.forEach((kind) => kept.count(kind));
        reached.count(generated.cut === null ? "written" : "written over a cut write");
      }),
      runs,
    );
    console.log(`unit image round trip: ${reached.text()}`);
    console.log(`unit values a write kept: ${kept.text()}`);
    if (replay.seed !== undefined) return;
    const floor = Math.ceil(numRuns / 60);
    for (const kind of ["polarity", "I/O reserved words", "damper bits", "setpoints and logic bitmask", "fire cell reserved words", "time and days", "names", "exercise interval", "DO4 word", "watchdog word", "language id", "reserved header words"]) {
      expect(kept.of(kind), kind).toBeGreaterThanOrEqual(floor);
    }
    expect(reached.of("with a wrong checksum")).toBeGreaterThanOrEqual(floor * 3);
    for (const change of typeChanges) expect(reached.of(`with a ${change}`), change).toBeGreaterThanOrEqual(floor);
    expect(reached.of("written") + reached.of("written over a cut write")).toBeGreaterThanOrEqual(numRuns / 3);
  }, 600_000);
});

// The central unit a project's own words are of, known by the words of its image: the image the
// project was read with, and every image a write of the project since can have left there, cut
// after any word, written again, or whole. Words many units share (a blank unit's zeros, a simple
// configuration without checksum, a checksum zeroed by a cut write) tell no unit apart; the whole
// image does.

import { rawCfgWrites } from "../../cfg/cfgText";
import { runSwitchParams, settingsParams } from "./configImage";
import type { UnitWords } from "./unitWords";

type Pairs = readonly (readonly [number, number])[];

export const identitySlot = {
  /** The image the words are of, as parameter and word pairs one after another. */
  image: "image",
  /** The writes begun on that unit since, in turn, each as the parameter and word pairs of its text in the order written. */
  write: (n: number) => `write ${n}`,
};

// The unit switches its tasks on and off and clears the watchdog's trigger bit of its own accord:
// they tell nothing of the image.
const ignored = new Set<number>([runSwitchParams.userLogic, runSwitchParams.smokeTask]);
const watchdogTrigger = 0x8000;
const asHeld = (param: number, word: number) => (param === settingsParams.watchdog ? word & ~watchdogTrigger & 0xffff : word);

/** Writes kept before the project forgets its unit: a unit written this often without a completed write is no longer told by them. */
export const maxWritesKept = 8;

const flat = (pairs: Pairs): number[] => pairs.flatMap(([param, word]) => (ignored.has(param) ? [] : [param, asHeld(param, word)]));
const pairsOf = (words: readonly number[] | undefined): [number, number][] => {
  const pairs: [number, number][] = [];
  for (let i = 0; words !== undefined && i + 1 < words.length; i += 2) pairs.push([words[i], words[i + 1]]);
  return pairs;
};
const writesOf = (unitWords: UnitWords): number[][] => {
  const writes: number[][] = [];
  for (let n = 0; identitySlot.write(n) in unitWords; n += 1) writes.push(unitWords[identitySlot.write(n)]);
  return writes;
};
const isIdentitySlot = (slot: string) => slot === identitySlot.image || slot.startsWith("write ");
const withoutIdentity = (unitWords: UnitWords): UnitWords => Object.fromEntries(Object.entries(unitWords).filter(([slot]) => !isIdentitySlot(slot)));

/** The identity of an image read from these parameters and words. */
export const identityOfImage = (words: Pairs): UnitWords => ({ [identitySlot.image]: flat(words) });

export const hasIdentity = (unitWords: UnitWords | undefined): boolean => unitWords?.[identitySlot.image] !== undefined;

/**
 * What tells the unit once a write of the CFG text has begun on it: the images that text can
 * leave there too. The same text again (Retry, or Write with nothing changed) leaves no other.
 * Nothing, once the unit has been written so often that no write completed.
 */
export function identityAfterWriteBegun(unitWords: UnitWords, cfgText: string): UnitWords {
  if (!hasIdentity(unitWords)) return {};
  const identity = Object.fromEntries(Object.entries(unitWords).filter(([slot]) => isIdentitySlot(slot)));
  const writes = writesOf(unitWords);
  const written = flat(rawCfgWrites(cfgText));
  if (writes.length > 0 && writes[writes.length - 1].join() === written.join()) return identity;
  // Past so many writes that none completed, the unit is let go rather than judged by a longer chain.
  if (writes.length >= maxWritesKept) return {};
  return { ...identity, [identitySlot.write(writes.length)]: written };
}

/** The words once a write of the text completed: the unit holds that text's image, whatever it held before. */
export function identityAfterWriteCompleted(unitWords: UnitWords, cfgText: string): UnitWords {
  const last = new Map<number, number>();
  for (const [param, word] of rawCfgWrites(cfgText)) last.set(param, word);
  return { ...withoutIdentity(unitWords), ...identityOfImage([...last].sort(([a], [b]) => a - b)) };
}

/** The parameters a unit is judged by. */
export function identityParams(unitWords: UnitWords | undefined): number[] {
  if (!hasIdentity(unitWords)) return [];
  const params = new Set<number>();
  for (const words of [unitWords![identitySlot.image], ...writesOf(unitWords!)]) for (const [param] of pairsOf(words)) params.add(param);
  return [...params].sort((a, b) => a - b);
}

/**
 * Whether a unit that holds these words is the one the project's words are of: it holds the
 * image they were read with, or one that the writes since can have left. Each write is taken from
 * the last: the furthest it can have gone (every parameter it wrote by then holding a word it
 * wrote there) explains the most, and what it did not reach must be explained by the writes before
 * it and, at the bottom, by the image read. Words without an image are of no unit.
 */
export function isUnitOfWords(unitWords: UnitWords | undefined, wordAt: (param: number) => number | undefined): boolean {
  if (!hasIdentity(unitWords)) return false;
  const held = (param: number) => {
    const word = wordAt(param);
    return word === undefined ? undefined : asHeld(param, word);
  };
  const unexplained = new Set(identityParams(unitWords));
  const writes = writesOf(unitWords!).map(pairsOf);
  for (const write of writes.reverse()) {
    const times = new Map<number, number>();
    for (const [param] of write) times.set(param, (times.get(param) ?? 0) + 1);
    // A parameter written more than once holds one of the words written by then, as the write went on or was tried again.
    const wordsSoFar = new Map<number, Set<number>>();
    const unmatched = new Set<number>();
    let reached = 0;
    for (let k = 0; k < write.length; k += 1) {
      const [param, word] = write[k];
      if (unexplained.has(param)) {
        if (times.get(param) === 1) {
          if (held(param) !== word) break;
        } else {
          const so = wordsSoFar.get(param) ?? new Set<number>();
          so.add(word);
          wordsSoFar.set(param, so);
          const now = held(param);
          if (now !== undefined && so.has(now)) unmatched.delete(param);
          else unmatched.add(param);
        }
      }
      if (unmatched.size === 0) reached = k + 1;
    }
    for (const [param] of write.slice(0, reached)) unexplained.delete(param);
  }
  const read = new Map(pairsOf(unitWords![identitySlot.image]));
  // A parameter the read never took may hold anything: it was no word of the image read.
  return [...unexplained].every((param) => !read.has(param) || held(param) === read.get(param));
}

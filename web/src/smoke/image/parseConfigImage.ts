import { formatHexWords } from "../../cfg/hexWords";
import {
  addressOfWord,
  comlistTypes,
  dapBits,
  imageStart,
  logicTypeNames,
  magic,
  maxImageWords,
  runSwitchParams,
  settingsParams,
  type ComlistEntry,
  type ConfigHeader,
  type ConfigImage,
  type ExtraParameters,
  type ImageAddress,
  type IoEntryType,
  type LeftOutEntry,
  type LogicNode,
} from "./configImage";
import { configChecksum } from "./checksum";
import { decodeImageCharacter, decodeTextWords, textFieldWords } from "./textField";

/** The word of a parameter, or nothing when the source has none. */
export type WordReader = (param: number) => number | undefined;

export class ImageParseError extends Error {}

const parameterCount = 16384;
const extendedVersions = { first: 258, last: 512 };
const childrenFlag = 0x8000;

const fail = (message: string): never => {
  throw new ImageParseError(message);
};

class Cursor {
  position = imageStart;
  constructor(private readonly reader: WordReader) {}

  read(): number {
    if (this.position >= parameterCount) fail(`Too large param cursor: ${this.position}`);
    const word = this.reader(this.position);
    if (word === undefined) fail(`Read undefined at ${this.position}`);
    this.position += 1;
    return word!;
  }

  readMany(count: number): number[] {
    return Array.from({ length: count }, () => this.read());
  }

  text(): string {
    return decodeTextWords(this.readMany(textFieldWords));
  }

  skip(count: number) {
    this.position += count;
  }

  /** The words from a position up to the cursor, all read before. */
  readSince(start: number): number[] {
    return Array.from({ length: this.position - start }, (_, i) => this.reader(start + i)!);
  }
}

const addressText = ({ group, station }: ImageAddress) =>
  `${String(group).padStart(2, "0")}:${String(station).padStart(2, "0")}`;

function readHeader(cursor: Cursor): ConfigHeader {
  const [magicId, version, totalSize, comlistOffset, logicOffset, pinCode, checksumHigh, checksumLow] = cursor.readMany(8);
  const header: ConfigHeader = {
    magicId,
    version,
    totalSize,
    comlistOffset,
    logicOffset,
    pinCode,
    configChecksum: ((checksumHigh << 16) | checksumLow) >>> 0,
    projectName: cursor.text(),
  };
  header.projectNameWords = cursor.readSince(cursor.position - textFieldWords);
  if (magicId === magic.smokeEdit) header.configType = "smokeEdit";
  else if (magicId === magic.simple) header.configType = "simple";
  return header;
}

/** Parameter 68 means something, and is written, only in a simple configuration. */
function readExtraParameters(cursor: Cursor, configType: ConfigHeader["configType"]): ExtraParameters {
  cursor.position = settingsParams.watchdog;
  const [watchdogParam, do4CfgParam] = cursor.readMany(2);
  const simpleModuleCount = configType === "simple" ? cursor.read() : (cursor.skip(1), undefined);
  const [languageId, excerciseInterval] = cursor.readMany(2);
  return {
    watchdogParam,
    watchdog: watchdogParam & 0xff,
    do4CfgParam,
    do4Cfg: {
      fire: (do4CfgParam & 0x8) !== 0,
      sumAlarm: (do4CfgParam & 0x4) !== 0,
      nightMode: (do4CfgParam & 0x2) !== 0,
      functionTest: (do4CfgParam & 0x1) !== 0,
    },
    ...(simpleModuleCount !== undefined && { simpleModuleCount }),
    languageId,
    language: languageId === 1 ? "Swedish" : "English",
    excerciseInterval,
  };
}

const typeOfByte = new Map<number, ComlistEntry["type"]>(
  Object.entries(comlistTypes).map(([name, byte]) => [byte, name as ComlistEntry["type"]]),
);

function readEntry(cursor: Cursor, first: number): ComlistEntry {
  const typeByte = first >> 8;
  const fireCell = first & 0xff;
  const type = typeOfByte.get(typeByte) ?? fail(`Unexpected typeId ${formatHexWords(typeByte)}.`);
  switch (type) {
    case "exercise": {
      const [hour, min, weekdaysBitmap] = cursor.readMany(3).map((word) => word & 0xff);
      cursor.readMany(4);
      return { type, fireCell, hour, min, weekdaysBitmap, name: cursor.text() };
    }
    case "move_ram": {
      const [src, srcPar, srcMask, dest, destPar, destMask] = cursor.readMany(6);
      cursor.readMany(1);
      return {
        type,
        srcZelkAddrParam: src,
        srcZelkAddr: addressOfWord(src),
        srcPar,
        srcMask,
        destZelkAddrParam: dest,
        destZelkAddr: addressOfWord(dest),
        destPar,
        destMask,
        id: cursor.text(),
      };
    }
    case "damper_alarm_point": {
      const [dapBitmask, address, setpoint1, setpoint2, setpointUnit1, setpointUnit2, logicBitmask] = cursor.readMany(7);
      return {
        type,
        fireCell,
        dapBitmask,
        dapStruct: {
          damper1: (dapBitmask & dapBits.damper1) !== 0,
          damper2: (dapBitmask & dapBits.damper2) !== 0,
          alarm: (dapBitmask & dapBits.alarm) !== 0,
          regulating1: (dapBitmask & dapBits.regulating1) !== 0,
          regulating2: (dapBitmask & dapBits.regulating2) !== 0,
        },
        zelkAddrParam: address,
        zelkAddr: addressOfWord(address),
        setpoint1,
        setpoint2,
        setpointUnit1,
        setpointUnit2,
        logicBitmask,
        alarmId: cursor.text(),
        damper1Id: cursor.text(),
        damper2Id: cursor.text(),
      };
    }
    default: {
      const [, address, parameter, bitmask, polarity] = cursor.readMany(5);
      cursor.readMany(2);
      return {
        type: type as IoEntryType,
        fireCell,
        zelkAddrParam: address,
        zelkAddr: addressOfWord(address),
        parameter,
        bitmask,
        polarity,
        id: cursor.text(),
      };
    }
  }
}

/**
 * Where the list of entries must have ended, its closing 0 word included: at the first part of the
 * image that the header puts after the list's start (logic trees, the slice list, the type list,
 * or the image's end). Only a smoke configuration's header says where its parts are.
 */
function comlistBound(header: ConfigHeader, sliceList: number, typeList: number): number | undefined {
  if (header.configType !== "smokeEdit") return undefined;
  const start = header.comlistOffset >> 1;
  const parts = [header.logicOffset, sliceList, typeList].map((address) => address >> 1);
  if (header.totalSize > 0) parts.push(imageStart + (header.totalSize >> 1));
  const after = parts.filter((part) => part > start);
  return after.length === 0 ? undefined : Math.min(...after);
}

const leftOutOf = (entry: ComlistEntry, position: number, reason: LeftOutEntry["reason"]): LeftOutEntry => ({
  reason,
  position,
  type: entry.type,
  ...("fireCell" in entry && { fireCell: entry.fireCell }),
  ...("zelkAddrParam" in entry && { zelkAddrParam: entry.zelkAddrParam }),
});

/**
 * The entries up to the list's closing 0 word. An entry must end before the word where the list
 * must close: one that runs past it holds words of the part after the list, and it and every entry
 * after it are left out, read only as far as they make entries, to be named. In a damaged image a
 * list that closes early was cut there by a write that stopped: its last entry may hold words of
 * the image it was written over, and is left out too.
 */
function readComlist(cursor: Cursor, header: ConfigHeader, extra: ExtraParameters, bound: number | undefined, damaged: boolean) {
  cursor.position = header.comlistOffset >> 1;
  const entries: ComlistEntry[] = [];
  const leftOut: LeftOutEntry[] = [];
  for (;;) {
    const start = cursor.position;
    const outside = leftOut.length > 0;
    let entry: ComlistEntry;
    try {
      const first = cursor.read();
      if (first === 0) {
        if (!outside && damaged && bound !== undefined && start < bound - 1 && entries.length > 0) {
          const last = entries.pop()!;
          leftOut.push(leftOutOf(last, start - last.words!.length, "cut"));
        }
        break;
      }
      entry = { ...readEntry(cursor, first), words: [] };
    } catch (error) {
      // Past the list, words that make no entry are simply another part's.
      if (outside && error instanceof ImageParseError) break;
      throw error;
    }
    entry.words = cursor.readSince(start);
    if (outside || (bound !== undefined && cursor.position > bound - 1)) {
      leftOut.push(leftOutOf(entry, start, "overrun"));
      continue;
    }
    // A simple configuration lists its dampers first; the ones past its size are left-overs.
    if (header.configType === "simple" && entry.type === "damper_alarm_point" && entry.zelkAddrParam > (extra.simpleModuleCount ?? 0)) {
      break;
    }
    entries.push(entry);
  }
  return { entries, leftOut };
}

const bitSet = (flags: number, bit: number) => (flags & (1 << bit)) !== 0;

function readNodeFields(cursor: Cursor, code: number): Partial<LogicNode> {
  switch (code) {
    case 1:
    case 20:
    case 30:
      return {};
    case 2:
    case 3: {
      const flags = cursor.read();
      return { flags, completeBooleanEvaluation: bitSet(flags, 3), invertChildren: bitSet(flags, 5) };
    }
    case 6:
    case 7: {
      const [flags, cacheIndex, cacheMask] = cursor.readMany(3);
      return { flags, completeBooleanEvaluation: bitSet(flags, 3), invertChildren: bitSet(flags, 5), cacheIndex, cacheMask };
    }
    case 8:
    case 9: {
      const [flags, cacheIndex, cacheMask] = cursor.readMany(3);
      return { flags, invertChildren: bitSet(flags, 5), cacheIndex, cacheMask };
    }
    case 10: {
      const [flags, cacheIndex, cacheMask, failState] = cursor.readMany(4);
      return {
        flags,
        invert: bitSet(flags, 0),
        useFailState: bitSet(flags, 1),
        triggerOn: bitSet(flags, 4),
        invertChildren: bitSet(flags, 5),
        cacheIndex,
        cacheMask,
        failState,
      };
    }
    case 11:
    case 13:
    case 14: {
      const [flags, cacheIndex, cacheMask, failState] = cursor.readMany(4);
      return {
        flags,
        invert: bitSet(flags, 0),
        useFailState: bitSet(flags, 1),
        invertChildren: bitSet(flags, 5),
        cacheIndex,
        cacheMask,
        failState,
      };
    }
    case 21:
    case 31: {
      const [flags, cacheIndex, group, station, parameter, errorParameter, errorMask] = cursor.readMany(7);
      return { flags, callDAP: bitSet(flags, 2), cacheIndex, zelkAddr: { group, station }, parameter, errorParameter, errorMask };
    }
    default:
      return fail(`Unknown logic typeCode: ${code}.`);
  }
}

/**
 * Reads the trees depth first: a node's children before its next sibling. Each position is read
 * once, so pointers that lead back to a node cannot make the walk loop or blow up.
 */
function readLogicTrees(cursor: Cursor, logicOffset: number): LogicNode[] {
  const trees: LogicNode[] = [];
  const stack: [number, LogicNode[]][] = [[logicOffset >> 1, trees]];
  const visited = new Set<number>();
  while (stack.length > 0) {
    const [position, list] = stack.pop()!;
    if (position === 0) continue;
    if (visited.has(position)) fail(`Logic tree node reached twice at ${position}`);
    visited.add(position);
    cursor.position = position;
    const typeWord = cursor.read();
    if (typeWord >> 8 !== (typeWord & 0xff)) fail(`Invalid logic typeTypeCode: ${formatHexWords(typeWord)}.`);
    const sizeWord = cursor.read();
    const size = sizeWord & ~childrenFlag & 0xffff;
    if (size % 2 !== 0) fail("Odd size in logic tree.");
    const sibling = cursor.read();
    const code = typeWord & 0xff;
    const fields = readNodeFields(cursor, code);
    const bytesRead = (cursor.position - position) * 2;
    if (bytesRead > size) fail(`Overran length: read: ${bytesRead} bytes, size: ${size} bytes`);
    cursor.position = position;
    const rawParameters = cursor.readMany(size / 2);
    const node: LogicNode = { position, type: logicTypeNames[code] ?? code, size, children: [], rawParameters, ...fields };
    if (sibling !== 0) {
      if (sibling % 2 !== 0) fail("Odd sibling in logic tree.");
      stack.push([position + sibling / 2, list]);
    }
    if (sizeWord & childrenFlag) stack.push([position + size / 2, node.children]);
    list.push(node);
  }
  return trees;
}

function readSlices(cursor: Cursor, sliceList: number): ImageAddress[] {
  cursor.position = sliceList >> 1;
  const addresses: ImageAddress[] = [];
  const seen = new Set<number>();
  for (let firstWord = cursor.read(); firstWord !== 0; firstWord = cursor.read()) {
    const lastWord = cursor.read();
    const first = addressOfWord(firstWord);
    const last = addressOfWord(lastWord);
    if (first.group !== last.group) fail("Mismatched groups in address slice");
    if (first.station > last.station) fail(`Invalid slice ${addressText(first)}-${addressText(last)}`);
    for (let word = firstWord; word <= lastWord; word += 1) {
      if (seen.has(word)) fail("Overlapping zelk address slices");
      seen.add(word);
      addresses.push(addressOfWord(word));
    }
  }
  return addresses;
}

function readTypeList(cursor: Cursor, typeList: number, addresses: readonly ImageAddress[]): Record<string, string> {
  cursor.position = typeList >> 1;
  const types: Record<string, string> = {};
  for (const address of addresses) {
    const textAddress = cursor.read();
    if (textAddress === 0) fail("Type list is too short");
    const resume = cursor.position;
    cursor.position = textAddress >> 1;
    let text = "";
    for (;;) {
      const word = cursor.read();
      const high = word >> 8;
      const low = word & 0xff;
      if (high === 0) break;
      text += decodeImageCharacter(high);
      if (low === 0) break;
      text += decodeImageCharacter(low);
    }
    types[addressText(address)] = text;
    cursor.position = resume;
  }
  return types;
}

const checksumWords = 8;
const watchdogTrigger = 0x8000;

/**
 * Whether the header's checksum is the one of the image its size gives. A size that leaves out
 * the checksum or runs past the largest image, or a word the source lacks, cannot match.
 */
function checksumMatches(reader: WordReader, header: ConfigHeader): boolean {
  const end = imageStart + header.totalSize / 2;
  if (!Number.isInteger(end) || end < imageStart + checksumWords || end > maxImageWords) return false;
  const words: (number | undefined)[] = [];
  for (const param of [settingsParams.watchdog, settingsParams.do4, settingsParams.language, settingsParams.exerciseInterval]) {
    words[param] = reader(param);
  }
  // The smoke CFG text sets the watchdog's trigger bit after the checksum, for the unit to act on
  // and clear: a unit read before it has is not damaged.
  if (words[settingsParams.watchdog] !== undefined) words[settingsParams.watchdog]! &= ~watchdogTrigger;
  for (let param = imageStart; param < end; param += 1) words[param] = reader(param);
  let complete = true;
  const computed = configChecksum(words, () => {
    complete = false;
    return 0;
  });
  return complete && computed === header.configChecksum;
}

/**
 * Whether the unit's user logic or smoke task is off. A write of a smoke configuration switches
 * both off first and on again at its very end, after the checksum: a write that stopped between
 * leaves a whole image that the unit does not run. Nothing when the source lacks either word.
 */
function tasksSwitchedOff(reader: WordReader): boolean | undefined {
  const words = [runSwitchParams.userLogic, runSwitchParams.smokeTask].map((param) => reader(param));
  if (words.some((word) => word === undefined)) return undefined;
  return words.includes(0);
}

/** Reads a configuration image from any source of parameter words. */
export function parseConfigImage(source: WordReader): ConfigImage {
  const taken = new Map<number, number>();
  const reader: WordReader = (param) => {
    const word = source(param);
    if (word !== undefined) taken.set(param, word);
    return word;
  };
  const cursor = new Cursor(reader);
  const header = readHeader(cursor);
  let sliceList = 0;
  let typeList = 0;
  const extended = header.version >= extendedVersions.first && header.version <= extendedVersions.last;
  if (extended) {
    // The reserved words mean nothing to the configurator, but are the unit's: a write gives them back.
    const [mark, slices, types] = cursor.readMany(3);
    [sliceList, typeList] = [slices, types];
    header.reservedWords = [mark, ...cursor.readMany(13)];
  }
  const extraParameters = readExtraParameters(cursor, header.configType);
  // Only a smoke configuration has a checksum, and its writes switch the unit's tasks off and on.
  const matches = header.configType === "smokeEdit" ? checksumMatches(reader, header) : undefined;
  const { entries, leftOut } = readComlist(cursor, header, extraParameters, comlistBound(header, sliceList, typeList), matches === false);
  const logicTrees = header.configType === "simple" ? [] : readLogicTrees(cursor, header.logicOffset);
  const addresses = sliceList === 0 ? [] : readSlices(cursor, sliceList);
  const image: ConfigImage = { header, extraParameters, comlistStructures: entries, logicTrees };
  if (typeList !== 0) image.moduleTypes = readTypeList(cursor, typeList, addresses);
  if (matches !== undefined) {
    image.checksumMatches = matches;
    const switchedOff = tasksSwitchedOff(reader);
    if (switchedOff !== undefined) image.tasksSwitchedOff = switchedOff;
  }
  if (leftOut.length > 0) image.leftOut = leftOut;
  image.sourceWords = [...taken].sort(([a], [b]) => a - b);
  return image;
}

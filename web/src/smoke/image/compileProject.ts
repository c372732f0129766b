import { formatModuleAddress } from "../project/address";
import { fireCellsInUse } from "../project/modules";
import {
  isSupportedDamperProduct,
  weekdayBitmap,
  type IoConnection,
  type ModuleAddress,
  type Project,
  type ProjectModule,
} from "../project/project";
import { configChecksum } from "./checksum";
import { imageStart, magic, maxImageWords } from "./configImage";
import { encodeTextField } from "./textField";
import { dropsSecondDamper, damperCountChanged, settingsSlotParams, unitSlot, withUnitWords, type UnitWords } from "./unitWords";

const imageVersion = 258;
const extendedHeaderMark = 0xaded;
const reservedHeaderWords = 13;
const exerciseInterval = 5;
const modbusStarted = 0x80;
const standardGroups = [0, 61, 62, 63];

export class CompilationError extends Error {}

/** What a write says before it starts: its key below `smoke_configurator.transfer.note.` and its values. */
export interface WriteNote {
  name: string;
  values: Record<string, unknown>;
}
export type WriteNoteReceiver = (note: WriteNote) => void;

function assert(condition: boolean, text: string): asserts condition {
  if (!condition) throw new CompilationError(`Compilation assertion failed: ${text}`);
}

export function sizeMessage(length: number): string {
  const excess = length - maxImageWords;
  return [
    "The configuration is too large!",
    `Max: ${maxImageWords}`,
    `Size: ${length} (${excess} over limit)`,
    `Reduce size by ${((excess / maxImageWords) * 100).toFixed(1)}%`,
  ].join("\n");
}

/** The word array under construction, with slots reserved for values known only later. */
class ImageWriter {
  readonly words: (number | undefined)[] = Array.from({ length: imageStart }, () => undefined);
  private readonly pending = new Set<number>();

  constructor(private readonly unitWords: UnitWords | undefined) {}

  append(...words: number[]) {
    this.words.push(...words);
  }

  /** A slot of the image, with the words of the unit it was read from where the project leaves them as they were. */
  entry(slot: string, words: readonly number[], options?: Parameters<typeof withUnitWords>[3]) {
    this.append(...withUnitWords(this.unitWords, slot, words, options));
  }

  placeholder(): number {
    this.words.push(undefined);
    this.pending.add(this.words.length - 1);
    return this.words.length - 1;
  }

  /** Fills the slot with the byte address of the next word. */
  label(slot: number) {
    assert(this.pending.has(slot) || this.words[slot] !== undefined, "Can't label what's not missing!");
    assert(this.words[slot] === undefined, `Label pointer already filled at ${slot}`);
    this.words[slot] = this.words.length * 2;
    this.pending.delete(slot);
  }

  fill(slot: number, value: number) {
    assert(this.pending.has(slot) || this.words[slot] !== undefined, "Can't fill in what's not missing!");
    assert(this.words[slot] === undefined, `Value pointer already filled at ${slot}`);
    this.words[slot] = value;
    this.pending.delete(slot);
  }

  unfilled(): number[] {
    return [...this.pending].sort((a, b) => a - b);
  }

  addressWord(address: ModuleAddress): number {
    const { group, station } = address;
    assert(group !== undefined, "Missing group");
    assert(station !== undefined, "Missing station");
    assert(group >= 0 && group <= 63, "Group out of range");
    assert(station >= 1 && station <= 63, "Station out of range");
    assert(standardGroups.includes(group), "Group should be standard.");
    return (group << 8) | station;
  }
}

function pinWord(pin: string): number {
  assert(/^[0-9]{4}$/.test(pin), "Pin should be 4 decimal digits.");
  return parseInt(pin, 16);
}

const assertFireCellNumber = (n: number) => assert(Number.isInteger(n) && n >= 1 && n <= 255, "Fire cell id out of range");

// The image keeps the fire cells that damper modules name, as the SCP file does: the others have
// nothing in them to test, and no screen shows or edits them.
function writeFireCells(image: ImageWriter, project: Project) {
  for (const fireCell of fireCellsInUse(project)) {
    assertFireCellNumber(fireCell.id);
    const test = fireCell.functionTestSettings;
    let time: number[];
    if (test.option === "modbus_input") {
      time = [0, 0, modbusStarted];
    } else {
      const [hour, minute] = test.selectedTime.split(":").map(Number);
      const bitmap = weekdayBitmap(test.selectedDays);
      assert(bitmap !== 0, "No weekdays selected");
      time = [hour, minute, bitmap];
    }
    image.entry(unitSlot.exercise(fireCell.id), [(comlistType.exercise << 8) | fireCell.id, ...time, 0, 0, 0, 0, ...encodeTextField(fireCell.name)]);
  }
}

const comlistType = { exercise: 0xfe, damperAlarmPoint: 0xda, fireInput: 0xf1, fireOutput: 0xf0 } as const;

function writeDamperModules(image: ImageWriter, project: Project, onNote: WriteNoteReceiver | undefined) {
  for (const module of project.modules) {
    if (module.type !== "Damper") continue;
    assert(isSupportedDamperProduct(module.productId), "Only PELQA/TAVRO are damper modules");
    assert(module.associatedFirecells.length > 0, "Damper module needs fire cell");
    assert(module.dampers.length <= 2, "Should be max 2 dampers.");
    const [first, second] = module.dampers;
    const dap = (first?.enabled ? 1 : 0) + (second?.enabled ? 2 : 0) + (module.alarm.enabled ? 4 : 0);
    // After a product change, a second damper is not the one the unit held.
    const options = { first: unitSlot.damper(module.id), secondDamper: !damperCountChanged(project.unitWords, module) };
    for (const fireCell of module.associatedFirecells) {
      assertFireCellNumber(fireCell);
      const address = image.addressWord(module.address);
      image.entry(unitSlot.damper(module.id, fireCell), [
        (comlistType.damperAlarmPoint << 8) | fireCell, dap, address, 0, 0, 0, 0, 0,
        ...encodeTextField(module.alarm.name || "Alarm"),
        ...encodeTextField(first === undefined ? "" : first.name || "D1"),
        ...encodeTextField(second === undefined ? "" : second.name || "D2"),
      ], options);
    }
    if (dropsSecondDamper(project.unitWords, module)) {
      onNote?.({ name: "second_damper_dropped", values: { zelkAddr: formatModuleAddress(module.address), productName: module.productId } });
    }
  }
}

function ioBinding(connection: IoConnection, label: string): { type: number; parameter: number; bit: number } {
  if (connection.action === "Fire Alarm Input" && "inputParameter" in connection) {
    return { type: comlistType.fireInput, parameter: connection.inputParameter, bit: connection.inputBit };
  }
  if (connection.action === "Fire Alarm Output" && "outputParameter" in connection) {
    return { type: comlistType.fireOutput, parameter: connection.outputParameter, bit: connection.outputBit };
  }
  assert(false, `${label} unsupported action ${connection.action}`);
}

function writeIoModules(image: ImageWriter, project: Project) {
  const fireCellIds = new Set(fireCellsInUse(project).map(({ id }) => id));
  for (const module of project.modules) {
    if (module.type === "Damper") continue;
    for (const connection of module.connections) {
      if (connection.action === "") continue;
      const label = `IO module ${formatModuleAddress(module.address)}, ${connection.type} #${connection.position}`;
      const { type, parameter, bit } = ioBinding(connection, label);
      const fireCells = connection.associatedFirecellIds;
      assert(fireCells.length > 0, `${label} have no firecells`);
      for (const fireCell of fireCells) {
        assert(Number.isInteger(fireCell) && fireCell >= 1 && fireCell <= 255, `${label} firecell ${fireCell} is out of range`);
        assert(fireCellIds.has(fireCell), `${label} firecell ${fireCell} does not exist`);
      }
      const channel = { typeByte: type, parameter, bitmask: 1 << bit };
      for (const fireCell of fireCells) {
        const address = image.addressWord(module.address);
        image.entry(unitSlot.io(module.id, channel, fireCell), [
          (type << 8) | fireCell, 0, address, parameter, 1 << bit, 0, 0, 0, ...encodeTextField(connection.name),
        ], { first: unitSlot.io(module.id, channel) });
      }
    }
  }
}

/** One pair of address words per run of consecutive stations in one group. */
function writeSlices(image: ImageWriter, sorted: readonly ProjectModule[]) {
  let run: { first: ModuleAddress; last: ModuleAddress } | undefined;
  const flush = () => {
    if (run !== undefined) image.append(image.addressWord(run.first), image.addressWord(run.last));
  };
  for (const { address } of sorted) {
    if (run !== undefined && address.group === run.last.group && address.station === run.last.station! + 1) {
      run.last = address;
    } else {
      flush();
      run = { first: address, last: address };
    }
  }
  flush();
  image.append(0);
}

function writeTypeList(image: ImageWriter, sorted: readonly ProjectModule[]) {
  const slotsOfProduct = new Map<string, number[]>();
  for (const module of sorted) {
    assert(module.type !== "unknownIo", "Unknown IO module cannot be uploaded");
    const slots = slotsOfProduct.get(module.productId) ?? [];
    slots.push(image.placeholder());
    slotsOfProduct.set(module.productId, slots);
  }
  image.append(0);
  const written = new Set<string>();
  for (const [productId, slots] of slotsOfProduct) {
    assert(!written.has(productId), "String references already written");
    written.add(productId);
    slots.forEach((slot) => image.label(slot));
    const bytes = [...Array.from(productId, (c) => c.charCodeAt(0)), 0];
    if (bytes.length % 2 === 1) bytes.push(0);
    for (let i = 0; i < bytes.length; i += 2) image.append((bytes[i] << 8) | bytes[i + 1]);
  }
}

const sortKey = ({ address }: ProjectModule) => address.group! * 64 + address.station!;

/**
 * The central unit's configuration image of the project: parameters 66, 67, 69, 70 and
 * 256 to the image's last word, with its checksum. The notes say which of the unit's own
 * settings the project carries an edit has made meaningless, and the write leaves out.
 */
export function compileProject(project: Project, onNote?: WriteNoteReceiver): (number | undefined)[] {
  const image = new ImageWriter(project.unitWords);
  const { settings } = project;
  const { do4 } = settings;
  const settingsWords = withUnitWords(project.unitWords, unitSlot.settings, [
    settings.watchdogTimeout & 0xff,
    (do4.fire ? 8 : 0) | (do4.sumAlarm ? 4 : 0) | (do4.nightMode ? 2 : 0) | (do4.functionTest ? 1 : 0),
    settings.language === "Swedish" ? 1 : 0,
    exerciseInterval,
  ]);
  settingsSlotParams.forEach((param, i) => (image.words[param] = settingsWords[i]));

  image.append(magic.smokeEdit, imageVersion);
  const totalSize = image.placeholder();
  const comlistOffset = image.placeholder();
  const logicOffset = image.placeholder();
  image.append(pinWord(settings.pin));
  const checksumHigh = image.placeholder();
  const checksumLow = image.placeholder();
  const [mark, ...reserved] = withUnitWords(project.unitWords, unitSlot.header, [extendedHeaderMark, ...Array(reservedHeaderWords).fill(0)]);
  image.append(...withUnitWords(project.unitWords, unitSlot.projectName, encodeTextField(settings.projectName)), mark);
  const sliceList = image.placeholder();
  const typeList = image.placeholder();
  image.append(...reserved);

  image.label(comlistOffset);
  writeFireCells(image, project);
  writeDamperModules(image, project, onNote);
  writeIoModules(image, project);
  image.append(0);
  image.fill(logicOffset, 0);

  project.modules.forEach(({ address }) => image.addressWord(address));
  const sorted = [...project.modules].sort((a, b) => sortKey(a) - sortKey(b));
  image.label(sliceList);
  writeSlices(image, sorted);
  image.label(typeList);
  writeTypeList(image, sorted);

  if (image.words.length > maxImageWords) throw new CompilationError(sizeMessage(image.words.length));
  image.fill(totalSize, (image.words.length - imageStart) * 2);
  const checksum = configChecksum(image.words, (position) => {
    throw new CompilationError(`Compilation assertion failed: Can't checksum undefined param at ${position.toString(16)}.`);
  });
  image.fill(checksumHigh, checksum >>> 16);
  image.fill(checksumLow, checksum & 0xffff);
  const unfilled = image.unfilled();
  assert(unfilled.length === 0, `Skipped params (${unfilled.map((p) => p.toString(16)).join(", ")}) not populated!`);
  return image.words;
}

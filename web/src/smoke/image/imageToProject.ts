import { dataPointsAt } from "../../catalogue/dataPointLookups";
import { productCatalogue } from "../../catalogue/products";
import type { Translate } from "../../catalogue/translate";
import { formatHexWords } from "../../cfg/hexWords";
import { formatModuleAddress } from "../project/address";
import { defaultFunctionTest, newProject } from "../project/defaults";
import { ioConnectionTemplates } from "../project/ioConnectionTemplates";
import { defaultAlarmName, defaultDamperName } from "../project/modules";
import { newId } from "../project/newId";
import { readAddress, readFireCellName, readWatchdog } from "../project/readValues";
import {
  isSupportedDamperProduct,
  isSupportedIoProduct,
  isSupportedProduct,
  supportedProductIds,
  weekdaysOfBitmap,
  type DamperModule,
  type DamperProductId,
  type FireCell,
  type FunctionTestSettings,
  type IoConnection,
  type IoProductId,
  type ModuleAddress,
  type NamedPart,
  type Project,
  type ProjectModule,
  type SupportedProductId,
} from "../project/project";
import {
  addressOfWord,
  ioEntryTypes,
  type ComlistEntry,
  type ConfigImage,
  type DamperAlarmPointEntry,
  type ExerciseEntry,
  type IoEntry,
  type LeftOutEntry,
} from "./configImage";
import { entryInImage, unitWordsOfImage, usesSecondDamper } from "./unitWords";

export type NoteReceiver = (note: string) => void;

export class ImageConversionError extends Error {}

const noteKey = (name: string) => `smoke_configurator.parse_error.${name}`;
const modbusStarted = 0x80;
const weekdayBits = 0x7f;
const oneDamperProduct: DamperProductId = "GZ5-1_004";
const twoDamperProduct: DamperProductId = "GZ5-0_004";

const isIoEntry = (entry: ComlistEntry): entry is IoEntry => (ioEntryTypes as readonly string[]).includes(entry.type);

/** Entries of I/O bits with several bits in their mask become one entry per bit, low bit first. */
export function splitComlistBits(entries: readonly ComlistEntry[]): ComlistEntry[] {
  return entries.flatMap((entry): ComlistEntry[] => {
    if (!isIoEntry(entry)) return [entry];
    const bits = Array.from({ length: 16 }, (_, bit) => bit).filter((bit) => entry.bitmask & (1 << bit));
    return bits.map((bit): IoEntry => ({ ...entry, bitmask: 1 << bit }));
  });
}

type ChannelKind = "input" | "output" | "relay" | "io";

function channelKind(name: string): ChannelKind | undefined {
  if (/^digitalInput\d+$/.test(name)) return "input";
  if (/^digitalOutputRelay\d+$/.test(name)) return "relay";
  if (/^digitalOutput\d+$/.test(name)) return "output";
  if (/^digitalIo\d+$/.test(name)) return "io";
  return undefined;
}

const inputEntryTypes: readonly string[] = ["fire_input", "exercise_input"];

function hasFittingDataPoint(product: SupportedProductId, entry: IoEntry): boolean {
  const fitting: readonly ChannelKind[] = inputEntryTypes.includes(entry.type) ? ["input", "io"] : ["output", "relay", "io"];
  return dataPointsAt(entry.parameter, product, entry.bitmask).some((name) => {
    const kind = channelKind(name);
    return kind !== undefined && fitting.includes(kind);
  });
}

/**
 * The products that a module could be, judged by its com-list entries: damper entries rule out
 * I/O products (and a second damper the one-damper product), I/O entries every product without
 * a fitting channel at that parameter and bit.
 */
export function guessModuleProducts(entries: readonly ComlistEntry[], configType?: ConfigImage["header"]["configType"]): SupportedProductId[] {
  let candidates: SupportedProductId[] = [...supportedProductIds];
  for (const entry of entries) {
    if (entry.type === "damper_alarm_point") {
      candidates = candidates.filter((product) => !isSupportedIoProduct(product));
      if (usesSecondDamper(entry, configType)) candidates = candidates.filter((product) => product !== oneDamperProduct);
    } else if (isIoEntry(entry)) {
      candidates = candidates.filter((product) => hasFittingDataPoint(product, entry));
    }
  }
  if (candidates.includes(oneDamperProduct) && candidates.includes(twoDamperProduct)) {
    candidates = candidates.filter((product) => product !== twoDamperProduct);
  }
  return candidates;
}

class Notes {
  private readonly perAddress = new Map<number, Map<string, Record<string, unknown>>>();

  constructor(
    private readonly t: Translate,
    private readonly onNote: NoteReceiver | undefined,
  ) {}

  now(name: string, values?: Record<string, unknown>) {
    this.onNote?.(this.t(noteKey(name), values));
  }

  /** Kept until all modules are built; each key once per address. */
  forAddress(addressWord: number, name: string, values: Record<string, unknown> = {}) {
    const notes = this.perAddress.get(addressWord) ?? new Map<string, Record<string, unknown>>();
    if (!notes.has(name)) notes.set(name, { zelkAddr: formatModuleAddress(addressOfWord(addressWord)), ...values });
    this.perAddress.set(addressWord, notes);
  }

  flushAddresses() {
    for (const notes of this.perAddress.values()) for (const [name, values] of notes) this.now(name, values);
    this.perAddress.clear();
  }
}

const twoDigits = (n: number) => String(n).padStart(2, "0");

function readFireCells(entries: readonly ComlistEntry[], notes: Notes): FireCell[] {
  const localTimers: number[] = [];
  const invalid: number[] = [];
  const fireCells = entries
    .filter((entry): entry is ExerciseEntry => entry.type === "exercise")
    .map((entry) => {
      const modbus = (entry.weekdaysBitmap & modbusStarted) !== 0;
      const days = entry.weekdaysBitmap & weekdayBits;
      let functionTestSettings: FunctionTestSettings;
      if (!modbus && days === 0) {
        localTimers.push(entry.fireCell);
        functionTestSettings = defaultFunctionTest();
      } else if (modbus && days !== 0) {
        invalid.push(entry.fireCell);
        functionTestSettings = defaultFunctionTest();
      } else if (modbus) {
        functionTestSettings = { option: "modbus_input" };
      } else if (entry.hour > 23 || entry.min > 59) {
        // No time of the day: the project could not hold it, and the unit would be written it again.
        invalid.push(entry.fireCell);
        functionTestSettings = defaultFunctionTest();
      } else {
        functionTestSettings = {
          option: "weekly_schedule",
          selectedDays: weekdaysOfBitmap(days),
          // Two-digit hours, the form the project model holds.
          selectedTime: `${twoDigits(entry.hour)}:${twoDigits(entry.min)}`,
        };
      }
      const name = readFireCellName(entry.fireCell, entry.name);
      if (name.note) notes.now(name.note.name, name.note.values);
      return { id: entry.fireCell, name: name.value, functionTestSettings };
    });
  if (localTimers.length > 0) notes.now("local_function_test", { firecells: localTimers.join(", ") });
  if (invalid.length > 0) notes.now("invalid_function_test", { firecells: invalid.join(", ") });
  return fireCells;
}

const entryAddress = (entry: ComlistEntry): number | undefined =>
  entry.type === "damper_alarm_point" || isIoEntry(entry) ? entry.zelkAddrParam : undefined;

function groupByAddress(entries: readonly ComlistEntry[]): Map<number, ComlistEntry[]> {
  const groups = new Map<number, ComlistEntry[]>();
  for (const entry of entries) {
    const address = entryAddress(entry);
    if (address === undefined) continue;
    groups.set(address, [...(groups.get(address) ?? []), entry]);
  }
  return groups;
}

/** One damper or alarm point from the entries' bit and name field. */
function namedPartFromEntries(
  entries: readonly DamperAlarmPointEntry[],
  isOn: (entry: DamperAlarmPointEntry) => boolean,
  nameOf: (entry: DamperAlarmPointEntry) => string,
  defaultName: string,
  noteInconsistent: () => void,
  noteNames: () => void,
  noteUnnamed: () => void,
): NamedPart {
  const states = new Set(entries.map(isOn));
  const enabled = states.has(true);
  if (states.size > 1) noteInconsistent();
  if (!enabled) return { id: newId(), name: "", enabled };
  const names = [...new Set(entries.filter(isOn).map(nameOf).filter((name) => name !== ""))];
  if (names.length > 1) noteNames();
  // The name the project gives it is written back in place of the unit's empty one.
  if (entries.some((entry) => isOn(entry) && nameOf(entry) === "")) noteUnnamed();
  return { id: newId(), name: names[0] ?? defaultName, enabled };
}

function damperModule(
  t: Translate,
  product: DamperProductId,
  addressWord: number,
  entries: readonly ComlistEntry[],
  fireCellIds: ReadonlySet<number>,
  configType: ConfigImage["header"]["configType"],
  notes: Notes,
): DamperModule {
  const address = projectAddress(addressWord, notes);
  const daps = entries.filter((entry): entry is DamperAlarmPointEntry => entry.type === "damper_alarm_point");
  if (daps.length === 0) notes.forAddress(addressWord, "module_missing_in_com_list");
  const named = [...new Set(daps.map(({ fireCell }) => fireCell))];
  if ((productCatalogue[product].dampers ?? 0) < 2 && daps.some((entry) => usesSecondDamper(entry, configType))) {
    notes.forAddress(addressWord, "second_damper_dropped", { productName: product });
  }
  const dropped = named.filter((id) => !fireCellIds.has(id));
  if (dropped.length > 0) notes.forAddress(addressWord, "damper_in_missing_firecell", { fireCells: dropped.join(", ") });
  const alarm = namedPartFromEntries(
    daps,
    (entry) => entry.dapStruct.alarm,
    (entry) => entry.alarmId,
    defaultAlarmName(t, address),
    () => notes.forAddress(addressWord, "inconsistent_alarm"),
    () => notes.forAddress(addressWord, "inconsistent_alarm_name"),
    () => notes.forAddress(addressWord, "unnamed_part"),
  );
  // A project trims damper names: one of blanks only is none, and would switch its damper off.
  const damperName = (name: string) => (name.trim() === "" ? "" : name);
  const damperFields = [
    { on: (entry: DamperAlarmPointEntry) => entry.dapStruct.damper1, name: (entry: DamperAlarmPointEntry) => damperName(entry.damper1Id) },
    { on: (entry: DamperAlarmPointEntry) => entry.dapStruct.damper2, name: (entry: DamperAlarmPointEntry) => damperName(entry.damper2Id) },
  ].slice(0, productCatalogue[product].dampers);
  const dampers = damperFields.map(({ on, name }, i) =>
    namedPartFromEntries(
      daps,
      on,
      name,
      defaultDamperName(t, address, i + 1),
      () => notes.forAddress(addressWord, "inconsistent_damper"),
      () => notes.forAddress(addressWord, "inconsistent_damper_name"),
      () => notes.forAddress(addressWord, "unnamed_part"),
    ),
  );
  return {
    id: newId(),
    type: "Damper",
    address,
    productId: product,
    dampers,
    alarm,
    associatedFirecells: named.filter((id) => fireCellIds.has(id)),
  };
}

const bitOfMask = (mask: number) => 31 - Math.clz32(mask);

/** A module's address as a project holds it: a group or station above 63 is none a bus has, and is left unset. */
function projectAddress(addressWord: number, notes: Notes): ModuleAddress {
  const { group, station } = addressOfWord(addressWord);
  const { address, note } = readAddress(group, station);
  if (note !== undefined) notes.forAddress(addressWord, note.name);
  return address;
}

function applyIoEntry(connections: IoConnection[], entry: IoEntry, undecided: boolean, addressWord: number, notes: Notes) {
  const input = entry.type === "fire_input";
  const bit = bitOfMask(entry.bitmask);
  let connection = connections.find((c) =>
    input
      ? (c.type === "input" || c.type === "selectable") && c.inputParameter === entry.parameter && c.inputBit === bit
      : c.type !== "input" && c.outputParameter === entry.parameter && c.outputBit === bit,
  );
  if (connection === undefined && undecided) {
    const position = 16 * (entry.parameter - (input ? 9 : 8)) + bit + 1;
    if (position >= 1) {
      const blank = { id: newId(), position, name: "", action: "" as const, associatedFirecellIds: [] as number[] };
      connection = input
        ? { ...blank, type: "input", inputParameter: entry.parameter, inputBit: bit }
        : { ...blank, type: "output", outputParameter: entry.parameter, outputBit: bit };
      connections.push(connection);
    }
  }
  if (connection === undefined) {
    notes.forAddress(addressWord, "unknown_io_parameter");
    return;
  }
  const action = input ? "Fire Alarm Input" : "Fire Alarm Output";
  if (connection.action === "") connection.action = action;
  else if (connection.action !== action) {
    notes.forAddress(addressWord, "conflicting_io_actions");
    return;
  }
  const first = connection.associatedFirecellIds.length === 0;
  if (first && connection.name === "") connection.name = entry.id;
  // An entry of the unit without the name the others give is written back with it.
  else if (entry.id !== connection.name) notes.forAddress(addressWord, "conflicting_io_name");
  if (!connection.associatedFirecellIds.includes(entry.fireCell)) connection.associatedFirecellIds.push(entry.fireCell);
}

function ioModule(
  product: IoProductId | IoProductId[],
  addressWord: number,
  entries: readonly ComlistEntry[],
  notes: Notes,
): ProjectModule {
  const undecided = Array.isArray(product);
  const connections = undecided ? [] : ioConnectionTemplates(product);
  const ioEntries = entries.filter(isIoEntry);
  for (const type of ["fire_input", "fire_output"]) {
    for (const entry of ioEntries.filter((e) => e.type === type)) applyIoEntry(connections, entry, undecided, addressWord, notes);
  }
  const address = projectAddress(addressWord, notes);
  return undecided
    ? { id: newId(), type: "unknownIo", address, productId: product, connections }
    : { id: newId(), type: "IO", address, productId: product, connections };
}

const addressWordOfText = (text: string): number | undefined => {
  const match = /^(\d{2}):(\d{2})$/.exec(text);
  return match === null ? undefined : (Number(match[1]) << 8) | Number(match[2]);
};

/**
 * The product of every address: from the image's type list, or guessed from its entries. An
 * address of the com list that the type list leaves out is guessed too, with a note; so is one
 * whose type in a damaged image is no product, a text that a write cut short may have stopped in.
 */
function moduleProducts(
  image: ConfigImage,
  groups: ReadonlyMap<number, ComlistEntry[]>,
  notes: Notes,
  damaged: boolean,
): [number, SupportedProductId | IoProductId[]][] {
  const products: [number, SupportedProductId | IoProductId[]][] = [];
  const listed = new Set<number>();
  const cutTypes = new Set<number>();
  if (image.moduleTypes !== undefined) {
    for (const [addressText, productId] of Object.entries(image.moduleTypes)) {
      const word = addressWordOfText(addressText);
      if (damaged && word !== undefined && !isSupportedProduct(productId) && groups.has(word)) {
        notes.now("type_cut", { productName: productId, zelkAddr: addressText });
        cutTypes.add(word);
        continue;
      }
      if (word !== undefined) listed.add(word);
      if (word === undefined || !isSupportedProduct(productId)) notes.now("product_unknown", { productName: productId, zelkAddr: addressText });
      else products.push([word, productId]);
    }
  }
  for (const [word, entries] of groups) {
    if (listed.has(word)) continue;
    const zelkAddr = formatModuleAddress(addressOfWord(word));
    if (image.moduleTypes !== undefined && !cutTypes.has(word)) notes.now("module_missing_in_type_list", { zelkAddr });
    const decided = decideProduct(guessModuleProducts(entries, image.header.configType));
    if (decided === undefined) notes.now("no_module_guess", { zelkAddr });
    else {
      if (Array.isArray(decided)) notes.now("multiple_module_guesses", { zelkAddr });
      products.push([word, decided]);
    }
  }
  return products;
}

/** The product left among the candidates, the undecided I/O products, or nothing. */
export function decideProduct(candidates: readonly SupportedProductId[]): SupportedProductId | IoProductId[] | undefined {
  if (candidates.length <= 1) return candidates[0];
  if (candidates.every(isSupportedIoProduct)) return [...candidates] as IoProductId[];
  throw new ImageConversionError("Damper module remains in candidateDeviceTypes");
}

const unsupportedTypes: readonly string[] = [
  "damper_failure_output",
  "exercise_input",
  "exercise_output",
  "communication_failure_output",
  "move_ram",
];

const sortKey = ({ group, station }: ModuleAddress) => (group ?? 0) * 64 + (station ?? 0);

const hasFireCell = (entry: ComlistEntry): entry is Exclude<ComlistEntry, { type: "move_ram" }> => entry.type !== "move_ram";

/**
 * A central unit may hold a fire cell 0, which a project numbers 1 to 255: it becomes the lowest
 * number no entry uses, in every entry, with a note.
 */
function withoutFireCellZero(entries: readonly ComlistEntry[], notes: Notes): ComlistEntry[] {
  const used = new Set(entries.filter(hasFireCell).map(({ fireCell }) => fireCell));
  if (!used.has(0)) return [...entries];
  const free = Array.from({ length: 255 }, (_, i) => i + 1).find((n) => !used.has(n));
  if (free === undefined) return [...entries];
  notes.now("firecell_zero", { firecell: free });
  return entries.map((entry) => (hasFireCell(entry) && entry.fireCell === 0 ? { ...entry, fireCell: free } : entry));
}

/** The low byte of parameter 66 may be more than the 63 s a project holds: then 63 s, with a note. */
function watchdogTimeout(seconds: number, notes: Notes): number {
  const read = readWatchdog(seconds);
  // A byte is never negative nor broken.
  if (!read.ok) throw new ImageConversionError(`Watchdog timeout ${seconds} s`);
  if (read.note !== undefined) notes.now(read.note.name, read.note.values);
  return read.value;
}

/**
 * Rebuilds a project from a central unit's configuration image, reporting as notes what had to
 * be guessed, changed or left out.
 */
export function imageToProject(image: ConfigImage, t: Translate, onNote?: NoteReceiver): Project {
  const notes = new Notes(t, onNote);
  // A damaged image's words cannot be told apart from those of the image it was written over.
  const damaged = image.checksumMatches === false;
  if (damaged) notes.now("checksum_mismatch");
  if (image.tasksSwitchedOff === true) notes.now("tasks_switched_off");
  if (image.header.configType !== "smokeEdit") notes.now("converted_config", { magic: formatHexWords(image.header.magicId) });
  noteLeftOut(image.leftOut ?? [], t, notes);
  noteIoWithoutBit(image.comlistStructures, notes);
  const entries = withoutFireCellZero(splitComlistBits(image.comlistStructures), notes);
  noteRepeatedEntries(entries, notes);
  const fireCells = readFireCells(entries, notes);
  const fireCellIds = new Set(fireCells.map(({ id }) => id));
  const groups = groupByAddress(entries);

  const products = moduleProducts(image, groups, notes, damaged);
  const modules = products.map(([word, product]) => {
    const moduleEntries = groups.get(word) ?? [];
    const damper = !Array.isArray(product) && isSupportedDamperProduct(product);
    // Entries of the other kind of module than the type list names are not the module's.
    if (moduleEntries.some((entry) => (entry.type === "damper_alarm_point") !== damper)) {
      notes.forAddress(word, "entries_of_other_product", { productName: String(product) });
    }
    if (damper) return damperModule(t, product, word, moduleEntries, fireCellIds, image.header.configType, notes);
    return ioModule(product as IoProductId | IoProductId[], word, moduleEntries, notes);
  });
  notes.flushAddresses();
  const moduleAt = new Map(modules.map((module, i) => [products[i][0], module]));
  const unitWords = damaged ? undefined : unitWordsOfImage(image, entries, (word) => moduleAt.get(word));

  const damperCells = new Set(modules.flatMap((module) => (module.type === "Damper" ? module.associatedFirecells : [])));
  const unwritten = fireCells.filter(({ id }) => !damperCells.has(id)).map(({ id }) => id);
  if (unwritten.length > 0) notes.now("firecell_without_dampers", { firecells: unwritten.join(", ") });

  const unsupported = [...new Set(entries.map(({ type }) => type).filter((type) => unsupportedTypes.includes(type)))];
  if (unsupported.length > 0) notes.now("unsupported_io_structs", { types: unsupported.join(", ") });
  if (image.logicTrees.length > 0) notes.now("unsupported_io");

  const { header, extraParameters } = image;
  return {
    ...newProject(),
    settings: {
      projectName: header.configType === "simple" ? "" : header.projectName,
      watchdogTimeout: watchdogTimeout(extraParameters.watchdog, notes),
      pin: header.pinCode.toString(16).toUpperCase().padStart(4, "0"),
      language: extraParameters.language,
      do4: { ...extraParameters.do4Cfg },
    },
    fireCells,
    modules: modules.sort((a, b) => sortKey(a.address) - sortKey(b.address)),
    ...(unitWords !== undefined && { unitWords }),
  };
}

/** What an entry is of, as a note names it: its module and fire cell, or its fire cell. */
export function entrySubject(t: Translate, entry: { zelkAddrParam?: number; fireCell?: number }): string {
  if (entry.zelkAddrParam !== undefined) {
    const zelkAddr = formatModuleAddress(addressOfWord(entry.zelkAddrParam));
    return t("smoke_configurator.image_entry.module", { zelkAddr, firecell: entry.fireCell ?? "" });
  }
  return t("smoke_configurator.image_entry.firecell", { firecell: entry.fireCell ?? "" });
}

/** The entries that do not lie whole in the image's list, each named. */
function noteLeftOut(leftOut: readonly LeftOutEntry[], t: Translate, notes: Notes) {
  for (const entry of leftOut) {
    const values = {
      entry: entrySubject(t, entry),
      ...(entry.zelkAddrParam !== undefined && { zelkAddr: formatModuleAddress(addressOfWord(entry.zelkAddrParam)) }),
      ...(entry.fireCell !== undefined && { firecell: entry.fireCell }),
    };
    notes.now(entry.reason === "cut" ? "entry_cut" : "entry_overruns", values);
  }
}

/** An input or output without a bit stands for none: it is left out, with its module named. */
function noteIoWithoutBit(entries: readonly ComlistEntry[], notes: Notes) {
  for (const entry of entries) if (isIoEntry(entry) && entry.bitmask === 0) notes.forAddress(entry.zelkAddrParam, "io_entry_without_bit");
}

/** The entries the unit holds more than once, which a project holds, and a write gives, once. */
function noteRepeatedEntries(entries: readonly ComlistEntry[], notes: Notes) {
  const repeatedCells = new Set<number>();
  const seen = new Set<string>();
  for (const entry of entries) {
    const identity = entryInImage(entry);
    if (identity === undefined) continue;
    if (!seen.has(identity)) {
      seen.add(identity);
      continue;
    }
    const address = entryAddress(entry);
    if (address !== undefined) notes.forAddress(address, "repeated_entries");
    else if (entry.type === "exercise") repeatedCells.add(entry.fireCell);
  }
  if (repeatedCells.size > 0) notes.now("repeated_firecells", { firecells: [...repeatedCells].join(", ") });
}

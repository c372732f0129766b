import { productCatalogue, productIds, type ProductId } from "../../catalogue/products";
import type { Translate } from "../../catalogue/translate";
import { defaultFunctionTest, newProject } from "../project/defaults";
import { ioConnectionTemplates } from "../project/ioConnectionTemplates";
import { newId } from "../project/newId";
import {
  isInputAction,
  isOutputAction,
  isSupportedIoProduct,
  isSupportedProduct,
  weekdaysOfBitmap,
  type DamperModule,
  type FireCell,
  type FunctionTestSettings,
  type IoConnection,
  type IoModule,
  type ModuleAddress,
  type Project,
  type ProjectModule,
} from "../project/project";
import { languageMark } from "../project/names";
import { readAddress, readFireCellName, readWatchdog, type ReadNote } from "../project/readValues";
import { minuteFraction } from "./scpTables";

export class ScpReadError extends Error {}

export type NoteReceiver = (note: string) => void;

const errorKey = (name: string) => `smoke_configurator.parse_error.${name}`;
const defaultProjectName = "Vorez Iziv";
const defaultWatchdog = 30;
const defaultPin = "8172";

const ofType = (root: Element, type: string): Element[] =>
  Array.from(root.getElementsByTagName("*")).filter((element) => element.getAttribute("Type") === type);
const firstOfType = (root: Element, type: string): Element | undefined => ofType(root, type)[0];
const englishPart = (name: string) => name.split(languageMark)[0];

/** A whole number within the given range, else nothing. */
function wholeNumber(text: string | null, max: number): number | undefined {
  if (text === null || !/^\s*\d+\s*$/.test(text)) return undefined;
  const value = Number(text);
  return value <= max ? value : undefined;
}

/** An address part as the file writes it: a whole number, of any size (the project's rule comes after). */
const addressPart = (text: string | null) => wholeNumber(text, Number.POSITIVE_INFINITY);

function productOfName(productName: string): ProductId | undefined {
  return productIds.find((id) => productCatalogue[id].productName !== "" && productCatalogue[id].productName === productName);
}

class Reader {
  readonly notes: string[] = [];
  readonly localTimers: number[] = [];
  readonly invalidTests: number[] = [];
  /** Fire cells whose test time was no fraction of a day, and is now 12:00. */
  readonly replacedTimes: number[] = [];
  readonly brokenReferences = new Set<string>();
  connectionMismatch = false;

  constructor(
    readonly t: Translate,
    private readonly onNote: NoteReceiver | undefined,
  ) {}

  note(name: string, values?: Record<string, unknown>) {
    this.onNote?.(this.t(errorKey(name), values));
  }

  noteOf(note: ReadNote | undefined) {
    if (note !== undefined) this.note(note.name, note.values);
  }

  fail(name: string, values?: Record<string, unknown>): never {
    throw new ScpReadError(this.t(errorKey(name), values));
  }
}

function readSettings(reader: Reader, project: Element, central: Element): Project["settings"] {
  const watchdogText = project.getAttribute("Watchdog");
  let watchdogTimeout = defaultWatchdog;
  if (watchdogText !== null && watchdogText !== "") {
    const read = readWatchdog(Number(watchdogText));
    if (!read.ok) reader.fail("watchdog");
    reader.noteOf(read.note);
    watchdogTimeout = read.value;
  }
  const pin = central.getAttribute("PinCode") || defaultPin;
  if (!/^[0-9]{4}$/.test(pin)) reader.fail("pin");
  const language = central.getAttribute("Language") ?? "English";
  if (language !== "English" && language !== "Swedish") reader.fail("language", { language: language || "(none)" });
  const isTrue = (name: string) => central.getAttribute(name) === "True";
  return {
    projectName: project.getAttribute("Name") || defaultProjectName,
    watchdogTimeout,
    pin,
    language,
    do4: { fire: isTrue("Fire"), functionTest: isTrue("FunctionTest"), nightMode: isTrue("Night"), sumAlarm: isTrue("SumAlarm") },
  };
}

/**
 * Fire-cell numbers from the IDs, else from the names' trailing digits, else from the positions.
 * Numbers that are not the IDs change what the file says, so the reader notes them.
 */
function fireCellNumbers(reader: Reader, elements: readonly Element[]): number[] {
  const distinct = (numbers: (number | undefined)[]): numbers is number[] =>
    numbers.every((n) => n !== undefined && n >= 1) && new Set(numbers).size === numbers.length;
  const ids = elements.map((element) => wholeNumber(element.getAttribute("ID"), 255));
  if (distinct(ids)) return ids;
  const trailing = elements.map((element) => wholeNumber(/(\d+)$/.exec(element.getAttribute("Name") ?? "")?.[1] ?? null, 255));
  const numbers = distinct(trailing) ? trailing : elements.map((_, i) => i + 1);
  reader.note("firecells_renumbered", {
    ids: elements.map((element) => JSON.stringify(element.getAttribute("ID") ?? "")).join(", "),
    numbers: numbers.join(", "),
  });
  return numbers;
}

function readFunctionTest(reader: Reader, element: Element, number: number): FunctionTestSettings {
  if (element.getAttribute("DamperFunctionTest.Input") === "Yes") return { option: "modbus_input" };
  const weekdaysText = element.getAttribute("DamperFunctionTest.Weekdays");
  if (weekdaysText === null || weekdaysText === "0") {
    reader.localTimers.push(number);
    return defaultFunctionTest();
  }
  const bits = /^\d+$/.test(weekdaysText) ? Number(weekdaysText) : 0;
  if (bits === 0) {
    reader.invalidTests.push(number);
    return defaultFunctionTest();
  }
  const selectedDays = weekdaysOfBitmap(bits);
  const timeText = element.getAttribute("DamperFunctionTest.Time");
  const fraction = timeText === null || timeText.trim() === "" ? NaN : Number(timeText);
  if (!(fraction >= 0 && fraction <= 1)) {
    reader.replacedTimes.push(number);
    return { option: "weekly_schedule", selectedDays, selectedTime: "12:00" };
  }
  // A whole day comes back as midnight: the model knows no 24:00.
  const minutes = Math.round(fraction / minuteFraction) % (24 * 60);
  const selectedTime = `${String(Math.floor(minutes / 60)).padStart(2, "0")}:${String(minutes % 60).padStart(2, "0")}`;
  return { option: "weekly_schedule", selectedDays, selectedTime };
}

/**
 * What one occurrence of a damper module says of its dampers and alarm point: each enabled part's
 * name up to the language mark, and the whole names whose Swedish part that leaves out.
 */
function occurrenceParts(occurrence: Element) {
  const cut: { name: string; kept: string }[] = [];
  const nameOf = (element: Element) => {
    const name = element.getAttribute("Name") ?? "";
    const kept = englishPart(name);
    if (kept !== name && name.slice(kept.length + languageMark.length) !== "") cut.push({ name, kept });
    return kept;
  };
  const dampers = ofType(occurrence, "Damper").map((damper) => {
    const enabled = damper.getAttribute("Enabled") !== "No";
    return { name: enabled ? nameOf(damper) : "", enabled };
  });
  const detector = firstOfType(occurrence, "SmokeDetector");
  const alarm = detector === undefined || detector.getAttribute("Enabled") !== "No";
  const alarmName = alarm && detector !== undefined ? nameOf(detector) : "";
  return { dampers, alarm, alarmName, cut };
}

type OccurrenceParts = ReturnType<typeof occurrenceParts>;

/**
 * Whether two occurrences of one module name its dampers and alarm point alike (an alarm point
 * on in one and off in the other has a note of its own).
 */
function sameNames(first: OccurrenceParts, other: OccurrenceParts, damperCount: number): boolean {
  const off = { name: "", enabled: false };
  const sameDampers = Array.from({ length: damperCount }, (_, i) => [first.dampers[i] ?? off, other.dampers[i] ?? off]).every(
    ([a, b]) => a.enabled === b.enabled && a.name === b.name,
  );
  return sameDampers && (!first.alarm || !other.alarm || first.alarmName === other.alarmName);
}

function readDamperModules(
  reader: Reader,
  fireCellElements: readonly Element[],
  numbers: readonly number[],
  occurrencesRead: Set<Element>,
): DamperModule[] {
  const modules: DamperModule[] = [];
  const readAddresses = new Map<DamperModule, string>();
  const firstParts = new Map<DamperModule, OccurrenceParts>();
  const fileIds = new Map<DamperModule, string | null>();
  const otherIdsNoted = new Set<string>();
  fireCellElements.forEach((fireCell, index) => {
    const number = numbers[index];
    const notedHere = new Set<string>();
    for (const occurrence of Array.from(fireCell.children)) {
      if (occurrence.tagName !== "Component") continue;
      const productName = occurrence.getAttribute("ProductName");
      if (!productName) continue;
      occurrencesRead.add(occurrence);
      // Occurrences are matched on the address the file gives, which may be none a project holds.
      const { key: read, address, shown, note } = elementAddress(occurrence, 0);
      const parts = occurrenceParts(occurrence);
      const alarm = parts.alarm;
      const known = modules.find((module) => readAddresses.get(module) === read);
      if (known !== undefined) {
        // A module has one name per part: other names in a later fire cell are not read, which is said.
        if (!sameNames(firstParts.get(known)!, parts, known.dampers.length) && !notedHere.has(`names ${read}`)) {
          reader.note("occurrence_names_differ", { zelkAddr: shown, firecell: number, first: known.associatedFirecells[0] });
          notedHere.add(`names ${read}`);
        }
        if (!known.associatedFirecells.includes(number)) known.associatedFirecells.push(number);
        // One address is one module; an element of another module there is not read, which is said.
        const fileId = occurrence.getAttribute("ID");
        if (fileId && fileIds.get(known) && fileId !== fileIds.get(known) && !otherIdsNoted.has(read)) {
          reader.note("damper_module_ids_differ", { zelkAddr: shown, firecell: number });
          otherIdsNoted.add(read);
        }
        if (known.alarm.enabled !== alarm) {
          const key = shown;
          if (!notedHere.has(key)) reader.note("inconsistent_alarm", { zelkAddr: key });
          notedHere.add(key);
          known.alarm = { ...known.alarm, enabled: true };
        }
        continue;
      }
      const product = productOfName(productName);
      if (product === undefined || !isSupportedProduct(product) || isSupportedIoProduct(product)) {
        reader.fail("product_unknown", { productName });
      }
      const zelkAddr = shown;
      reader.noteOf(note);
      for (const { name, kept } of parts.cut) reader.note("swedish_name_part", { zelkAddr, name, kept });
      // Edits and removals find a module by its id, so two modules may not share one.
      let id = occurrence.getAttribute("ID") || newId();
      if (modules.some((module) => module.id === id)) {
        reader.note("duplicate_module_id", { zelkAddr });
        id = newId();
      }
      const found = parts.dampers.map((damper) => ({ id: newId(), ...damper }));
      const count = productCatalogue[product].dampers ?? 0;
      if (found.length !== count) reader.note("damper_count", { zelkAddr, found: found.length, count });
      const module: DamperModule = {
        id,
        type: "Damper",
        address,
        productId: product,
        dampers: Array.from({ length: count }, (_, i) => found[i] ?? { id: newId(), name: "", enabled: false }),
        alarm: { id: newId(), name: parts.alarmName, enabled: alarm },
        associatedFirecells: [number],
      };
      modules.push(module);
      readAddresses.set(module, read);
      firstParts.set(module, parts);
      fileIds.set(module, occurrence.getAttribute("ID"));
    }
  });
  return modules;
}

const placeholderName = /^(IN|OUT|IO|RELAY)\d+$/;

function matchConnection(
  reader: Reader,
  template: IoConnection,
  input: Element | undefined,
  output: Element | undefined,
  fireCellOfId: ReadonlyMap<string, number>,
): IoConnection {
  const inputAction = input !== undefined && (template.type === "input" || template.type === "selectable") ? input.getAttribute("Action") ?? "" : "";
  const outputAction = output !== undefined && template.type !== "input" ? output.getAttribute("Action") ?? "" : "";
  const knownInput = isInputAction(inputAction) ? inputAction : "";
  const knownOutput = isOutputAction(outputAction) ? outputAction : "";
  const action = knownInput || knownOutput;
  const nameElement = (knownInput ? input : output) ?? input!;
  let name = nameElement.getAttribute("Name") ?? "";
  const placeholderFlag = nameElement.getAttribute("NameIsPlaceholder");
  if (placeholderFlag === "Yes" || (placeholderFlag !== "No" && placeholderName.test(name) && action === "")) name = "";
  const fireCells: number[] = [];
  for (const reference of ofType(nameElement, "Reference")) {
    const target = reference.getAttribute("TargetID") ?? "";
    const number = fireCellOfId.get(target);
    if (number === undefined) reader.brokenReferences.add(target);
    else if (!fireCells.includes(number)) fireCells.push(number);
  }
  const matched = { ...template, name, action, associatedFirecellIds: fireCells };
  const fits =
    action === "" ||
    (matched.type === "input" && isInputAction(action)) ||
    ((matched.type === "output" || matched.type === "relay") && isOutputAction(action)) ||
    matched.type === "selectable";
  return fits ? (matched as IoConnection) : template;
}

function readIoModule(reader: Reader, element: Element, fireCellOfId: ReadonlyMap<string, number>): IoModule {
  const productName = element.getAttribute("ProductName");
  const product = productName ? productOfName(productName) : undefined;
  if (product === undefined) reader.fail("io_unknown", { productName: productName || "?" });
  if (!isSupportedIoProduct(product)) reader.fail("io_claim", { productName });
  const channels = Array.from(element.getElementsByTagName("*")).filter((e) => {
    const type = e.getAttribute("Type");
    return type === "ZELK_OutputBit" || type === "ZELK_InputBit";
  });
  const isOutput = (e: Element) => e.getAttribute("Type") === "ZELK_OutputBit";
  const templates = ioConnectionTemplates(product);
  // W38 writes each channel once; the others write outputs (relays first) and inputs apart.
  const runs = product === "W38"
    ? { shared: [...channels], outputs: [], inputs: [] }
    : { shared: [], outputs: channels.filter(isOutput), inputs: channels.filter((e) => !isOutput(e)) };
  type Side = "shared" | "outputs" | "inputs";
  // The channel a template's side is on, as the file names it: parameter and bit counted from 1.
  const channelOn = (template: IoConnection, side: Side): string | undefined => {
    if (side === "shared") return template.type === "selectable" ? `${template.inputParameter}:${template.inputBit + 1}` : undefined;
    if (side === "inputs") return "inputParameter" in template ? `${template.inputParameter}:${template.inputBit + 1}` : undefined;
    return "outputParameter" in template ? `${template.outputParameter}:${template.outputBit + 1}` : undefined;
  };
  const sidesOf = (template: IoConnection): Side[] =>
    product === "W38" ? ["shared"] : template.type === "selectable" ? ["inputs", "outputs"] : template.type === "input" ? ["inputs"] : ["outputs"];

  // An element that names a channel of the module is bound there; the others take the free
  // channels in the order of the file.
  const bound = new Map<string, Element>();
  const key = (index: number, side: Side) => `${index} ${side}`;
  const unnamed: Record<Side, Element[]> = { shared: [], outputs: [], inputs: [] };
  for (const side of ["shared", "outputs", "inputs"] as const) {
    for (const channel of runs[side]) {
      const parameter = addressPart(channel.getAttribute("Parameter"));
      const bitNumber = addressPart(channel.getAttribute("BitNumber"));
      if (parameter === undefined || bitNumber === undefined) {
        unnamed[side].push(channel);
        continue;
      }
      const index = templates.findIndex((template, i) => channelOn(template, side) === `${parameter}:${bitNumber}` && !bound.has(key(i, side)));
      if (index < 0) {
        reader.note("io_channel_not_found", { zelkAddr: elementAddress(element).shown, parameter, bitNumber });
        unnamed[side].push(channel);
      } else bound.set(key(index, side), channel);
    }
  }
  const take = (index: number, side: Side) => bound.get(key(index, side)) ?? unnamed[side].shift();

  const connections = templates.map((template, index) => {
    const sides = sidesOf(template);
    if (sides.some((side) => !bound.has(key(index, side)) && unnamed[side].length === 0)) return (reader.connectionMismatch = true), template;
    const [first, second] = sides.map((side) => take(index, side));
    const [input, output] =
      sides[0] === "shared" ? [first, first] : sides.length === 2 ? [first, second] : sides[0] === "inputs" ? [first, undefined] : [undefined, first];
    return matchConnection(reader, template, input, output, fireCellOfId);
  });
  return {
    id: newId(),
    type: "IO",
    address: ioModuleAddress(reader, element),
    productId: product,
    connections,
  };
}

/**
 * A module element's address. An absent part is one the project left empty (an absent group of a
 * damper module is group 0); a broken or too large one is left empty, with a note that shows it
 * as the file has it. The key tells the file's addresses apart.
 */
function elementAddress(element: Element, absentGroup?: number) {
  const texts = [element.getAttribute("GroupAddress"), element.getAttribute("StationAddress")];
  const [group, station] = texts.map((text, i) =>
    text === null || text === "" ? (i === 0 ? absentGroup : undefined) : (addressPart(text) ?? Number.NaN),
  );
  const { address, note } = readAddress(group, station);
  const shown = [group, station]
    .map((n, i) => (n === undefined ? "--" : Number.isNaN(n) ? texts[i] : String(n).padStart(2, "0")))
    .join(":");
  const key = [group, station].map((n, i) => (n !== undefined && Number.isNaN(n) ? `"${texts[i]}"` : String(n))).join(":");
  return { address, shown, key, note: note && { ...note, values: { ...note.values, zelkAddr: shown } } };
}

function ioModuleAddress(reader: Reader, element: Element): ModuleAddress {
  const { address, note } = elementAddress(element);
  reader.noteOf(note);
  return address;
}

const sortKey = ({ group, station }: ModuleAddress) =>
  (group ?? Number.MAX_SAFE_INTEGER) * 64 + (station ?? Number.MAX_SAFE_INTEGER);

/**
 * Reads an SCP project file. Failures throw `ScpReadError` with the translated text; what had to
 * be guessed or dropped goes to the note receiver.
 */
export function readScpProject(text: string, t: Translate, onNote?: NoteReceiver): Project {
  const reader: Reader = new Reader(t, onNote);
  const document = new DOMParser().parseFromString(text, "application/xml");
  const root = document.documentElement;
  const project = root.getElementsByTagName("parsererror").length > 0 ? undefined : firstOfType(root, "SmokeControl");
  if (project === undefined) reader.fail("project");
  const central = firstOfType(project, "SC_NQ8");
  if (central === undefined) reader.fail("central_unit");

  // What the file puts beside its central unit belongs to none, and is not read.
  const outside = ["FireCell", "DamperModule", "IOModule"].flatMap((type) => ofType(project, type)).filter((element) => !central.contains(element));
  if (outside.length > 0) reader.note("outside_central_unit", { num: outside.length });

  const settings = readSettings(reader, project, central);
  const fireCellElements = ofType(central, "FireCell");
  const numbers = fireCellNumbers(reader, fireCellElements);
  const fireCellOfId = new Map<string, number>();
  const fireCells: FireCell[] = fireCellElements.map((element, i) => {
    const id = element.getAttribute("ID");
    if (id !== null) fireCellOfId.set(id, numbers[i]);
    // The file's name goes only to the central unit, which keeps what it can hold of it.
    const name = readFireCellName(numbers[i], element.getAttribute("Name") ?? `Fire Cell ${numbers[i]}`);
    reader.noteOf(name.note);
    return { id: numbers[i], name: name.value, functionTestSettings: readFunctionTest(reader, element, numbers[i]) };
  });
  const occurrences = new Set<Element>();
  const dampers = readDamperModules(reader, fireCellElements, numbers, occurrences);
  // A damper module is read from its places in fire cells; one that the file gives elsewhere is said to be left out.
  for (const element of ofType(central, "DamperModule")) {
    if (!occurrences.has(element)) reader.note("damper_module_outside_firecell", { zelkAddr: elementAddress(element, 0).shown });
  }
  const ioModules = ofType(central, "IOModule").map((element) => readIoModule(reader, element, fireCellOfId));

  if (reader.connectionMismatch) reader.note("io_connection_mismatch");
  if (reader.brokenReferences.size > 0) reader.note("broken_references", { num: reader.brokenReferences.size });
  if (reader.localTimers.length > 0) reader.note("local_function_test", { firecells: reader.localTimers.join(", ") });
  if (reader.invalidTests.length > 0) reader.note("invalid_function_test", { firecells: reader.invalidTests.join(", ") });
  if (reader.replacedTimes.length > 0) reader.note("function_test_time_replaced", { firecells: reader.replacedTimes.join(", ") });

  const modules: ProjectModule[] = [...dampers, ...ioModules].sort((a, b) => sortKey(a.address) - sortKey(b.address));
  return { ...newProject(), settings, fireCells, modules };
}

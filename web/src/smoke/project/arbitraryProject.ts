// Generators of projects for property tests: every product, fire cells with gaps and out of
// range, names of any text, channels with and without functions, settings at and beyond their
// ranges. Most values come from small pools of what users and readers give, so that a good part
// of the projects pass the project check and go on through the writers and readers.

import fc from "fast-check";
import { ioConnectionTemplates } from "./ioConnectionTemplates";
import {
  damperProductIds,
  inputActions,
  ioProductIds,
  outputActions,
  weekdays,
  type DamperModule,
  type FireCell,
  type FunctionTestSettings,
  type IoConnection,
  type IoModule,
  type ModuleAddress,
  type NamedPart,
  type Project,
  type ProjectModule,
  type UnknownIoModule,
} from "./project";
import { groupAddressable, productCatalogue } from "../../catalogue/products";
import { nextFreeAddress } from "./modules";
import { maxNameLength, nameProblem, pinPattern, projectNamePattern, timeOfDayPattern } from "./names";
import { watchdogSeconds, watchdogTextOf } from "./watchdogText";

/** Texts of every kind: any code points (control characters and lone surrogates too), and the awkward ones. */
export const anyText = fc.oneof(
  { arbitrary: fc.string({ unit: "binary", maxLength: 18 }), weight: 2 },
  { arbitrary: fc.string({ unit: "grapheme", maxLength: 18 }), weight: 1 },
  {
    arbitrary: fc.constantFrom("A{$SVE}B", "{$SVE}", "Tab\tin", "Line\nfeed", "€uro", "\u0086ngel", "\u007f", "x".repeat(16), " lead", "trail "),
    weight: 2,
  },
);

/** A name a user might give: Latin-1 letters, digits and signs, up to 16 characters as the fields allow. */
const typedName = fc.stringMatching(/^[ -~À-ÿ]{1,16}$/);
const nameOf = (pool: readonly string[]) =>
  fc.oneof({ arbitrary: fc.constantFrom(...pool), weight: 3 }, { arbitrary: typedName, weight: 3 }, { arbitrary: anyText, weight: 1 });

const fireCellIds = fc.oneof(
  { arbitrary: fc.integer({ min: 1, max: 12 }), weight: 30 },
  { arbitrary: fc.constantFrom(0, 99, 100, 255, 256), weight: 1 },
);

const time = fc.oneof(
  { arbitrary: fc.tuple(fc.integer({ min: 0, max: 23 }), fc.integer({ min: 0, max: 59 })), weight: 30 },
  { arbitrary: fc.constantFrom<[number, number]>([24, 0], [25, 0], [12, 60], [99, 99]), weight: 1 },
).map(([hour, minute]) => `${String(hour).padStart(2, "0")}:${String(minute).padStart(2, "0")}`);

const functionTest: fc.Arbitrary<FunctionTestSettings> = fc.oneof(
  fc.constant({ option: "modbus_input" as const }),
  fc.record({
    option: fc.constant("weekly_schedule" as const),
    // Days in any order, repeated or none at all.
    selectedDays: fc.oneof(
      { arbitrary: fc.subarray([...weekdays], { minLength: 1 }), weight: 20 },
      { arbitrary: fc.array(fc.constantFrom(...weekdays), { maxLength: 8 }), weight: 1 },
    ),
    selectedTime: time,
  }),
);

const fireCell = (id: number): fc.Arbitrary<FireCell> =>
  fc.record({
    id: fc.constant(id),
    name: fc.oneof({ arbitrary: fc.constant(`Fire Cell ${id}`), weight: 3 }, { arbitrary: anyText, weight: 1 }),
    functionTestSettings: functionTest,
  });

const address: fc.Arbitrary<ModuleAddress> = fc.oneof(
  { arbitrary: fc.record({ group: fc.constant(0), station: fc.integer({ min: 1, max: 59 }) }), weight: 30 },
  { arbitrary: fc.record({ group: fc.constantFrom(61, 62, 63), station: fc.integer({ min: 1, max: 59 }) }), weight: 8 },
  {
    arbitrary: fc.record(
      { group: fc.constantFrom(0, 5, 63), station: fc.constantFrom(0, 60, 63) },
      { requiredKeys: [] },
    ),
    weight: 1,
  },
);

const moduleId = fc.oneof({ arbitrary: fc.uuid(), weight: 20 }, { arbitrary: fc.constantFrom("same-a", "same-b"), weight: 1 });

/** A damper or alarm point: switched on with a name, off without, and now and then the odd mix. */
const part = (defaultName: string, pool: readonly string[]) =>
  fc.oneof(
    { arbitrary: nameOf([defaultName, ...pool]).map((name) => ({ name, enabled: true })), weight: 20 },
    { arbitrary: fc.constant({ name: "", enabled: false }), weight: 14 },
    { arbitrary: fc.record({ name: fc.constantFrom("", "Smoke", defaultName), enabled: fc.boolean() }), weight: 1 },
  );

const cellsOf = (ids: readonly number[], minLength = 0) =>
  ids.length === 0 ? fc.constant<number[]>([]) : fc.uniqueArray(fc.constantFrom(...ids), { minLength, maxLength: 3 });

function damperModule(cellIds: readonly number[]): fc.Arbitrary<DamperModule> {
  return fc.constantFrom(...damperProductIds).chain((productId) =>
    fc
      .record({
        id: moduleId,
        address,
        dampers: fc.tuple(...Array.from({ length: productCatalogue[productId].dampers ?? 0 }, (_, i) => part(`Damper ${i + 1}`, ["Hall", "Door", "Room 1"]))),
        alarm: part("Alarm", ["Smoke", "Detector", "Hall"]),
        // Mostly fire cells of the project, now and then one it lacks.
        associatedFirecells: fc.oneof(
          { arbitrary: cellsOf(cellIds, 1), weight: 30 },
          { arbitrary: cellsOf(cellIds), weight: 1 },
          { arbitrary: cellsOf([...cellIds, 7, 200]), weight: 1 },
        ),
      })
      .map(({ id, address, dampers, alarm, associatedFirecells }) => ({
        id,
        type: "Damper" as const,
        address,
        productId,
        dampers: dampers.map((d, i) => ({ id: `${id}-d${i}`, ...d })),
        alarm: { id: `${id}-a`, ...alarm },
        associatedFirecells,
      })),
  );
}

function connectionChange(connection: IoConnection, cellIds: readonly number[]): fc.Arbitrary<IoConnection> {
  const fitting =
    connection.type === "input"
      ? ["Fire Alarm Input"]
      : connection.type === "selectable"
        ? ["Fire Alarm Input", "Fire Alarm Output"]
        : ["Fire Alarm Output"];
  const others = connection.type === "input" ? inputActions : connection.type === "selectable" ? [...inputActions, ...outputActions] : outputActions;
  return fc
    .record({
      name: fc.oneof({ arbitrary: fc.constant(""), weight: 2 }, { arbitrary: nameOf(["Fan", "Door", "IN3", "OUT1"]), weight: 3 }),
      action: fc.oneof(
        { arbitrary: fc.constant(""), weight: 3 },
        { arbitrary: fc.constantFrom(...fitting), weight: 30 },
        { arbitrary: fc.constantFrom(...others), weight: 1 },
      ),
      associatedFirecellIds: fc.oneof({ arbitrary: cellsOf(cellIds, 1), weight: 12 }, { arbitrary: cellsOf(cellIds), weight: 1 }),
    })
    .map((change) => ({ ...connection, ...change }) as IoConnection);
}

/** A few of the product's channels changed, the others as a new module has them. */
function connections(templates: readonly IoConnection[], cellIds: readonly number[]): fc.Arbitrary<IoConnection[]> {
  const change = fc.nat({ max: templates.length - 1 }).chain((index) => connectionChange(templates[index], cellIds).map((c) => [index, c] as const));
  return fc.array(change, { maxLength: 4 }).map((changes) => {
    const result = [...templates];
    for (const [index, changed] of changes) result[index] = changed;
    return result;
  });
}

function ioModule(cellIds: readonly number[]): fc.Arbitrary<IoModule | UnknownIoModule> {
  const known = fc.constantFrom(...ioProductIds).chain((productId) =>
    fc
      .record({
        id: moduleId,
        address,
        connections: connections(ioConnectionTemplates(productId), cellIds),
      })
      .map(({ id, address, connections }): IoModule => ({
        id,
        type: "IO",
        address,
        productId,
        connections: connections.map((c, i) => ({ ...c, id: `${id}-c${i}` })),
      })),
  );
  const undecided = fc
    .record({ id: moduleId, address, productId: fc.subarray([...ioProductIds], { minLength: 2 }) })
    .map(({ id, address, productId }): UnknownIoModule => ({ id, type: "unknownIo", address, productId, connections: [] }));
  return fc.oneof({ arbitrary: known, weight: 30 }, { arbitrary: undecided, weight: 1 });
}

function withChannelsInDamperCells(modules: readonly ProjectModule[]): ProjectModule[] {
  const named = [...new Set(modules.flatMap((m) => (m.type === "Damper" ? m.associatedFirecells : [])))];
  const inDamperCells = (c: IoConnection): IoConnection => {
    const kept = c.associatedFirecellIds.filter((id) => named.includes(id));
    return { ...c, associatedFirecellIds: kept.length === 0 && c.action !== "" && named.length > 0 ? [named[0]] : kept };
  };
  return modules.map((module) => (module.type === "Damper" ? module : { ...module, connections: module.connections.map(inDamperCells) }));
}

export const arbitraryProject: fc.Arbitrary<Project> = fc
  .record({
    settings: fc.record({
      projectName: fc.oneof(
        { arbitrary: fc.stringMatching(/^[ -~ÅÄÖåäö]{1,16}$/), weight: 30 },
        { arbitrary: fc.constantFrom("", "Hall", "A{$SVE}B"), weight: 2 },
        { arbitrary: anyText, weight: 1 },
      ),
      watchdogTimeout: fc.oneof({ arbitrary: fc.integer({ min: 7, max: 63 }), weight: 30 }, { arbitrary: fc.integer({ min: 0, max: 6 }), weight: 1 }),
      pin: fc.oneof({ arbitrary: fc.stringMatching(/^\d{4}$/), weight: 30 }, { arbitrary: fc.constantFrom("", "12", "A1B2", "12345"), weight: 1 }),
      language: fc.constantFrom("English" as const, "Swedish" as const),
      do4: fc.record({ fire: fc.boolean(), functionTest: fc.boolean(), nightMode: fc.boolean(), sumAlarm: fc.boolean() }),
    }),
    cellIds: fc.oneof({ arbitrary: fc.uniqueArray(fireCellIds, { minLength: 1, maxLength: 6 }), weight: 30 }, { arbitrary: fc.array(fireCellIds, { maxLength: 4 }), weight: 1 }),
  })
  .chain(({ settings, cellIds }) =>
    fc
      .record({
        fireCells: fc.tuple(...cellIds.map(fireCell)),
        modules: fc.array(fc.oneof({ arbitrary: damperModule(cellIds), weight: 3 }, { arbitrary: ioModule(cellIds), weight: 2 }), {
          minLength: 1,
          maxLength: 6,
        }),
      })
      .chain(({ fireCells, modules }) =>
        // Mostly, as the editor keeps it, channels only in fire cells that damper modules name.
        fc.oneof({ arbitrary: fc.constant(true), weight: 4 }, { arbitrary: fc.constant(false), weight: 1 }).map((asEditorKeepsIt) => ({
          settings,
          fireCells,
          modules: asEditorKeepsIt ? withChannelsInDamperCells(modules) : modules,
        })),
      ),
  );

/** The project as a counterexample is best read: channels only where something is set. */
export function describeProject(project: Project): string {
  const modules = project.modules.map((module) => {
    if (module.type === "Damper") return module;
    const set = module.connections.filter((c) => c.name !== "" || c.action !== "" || c.associatedFirecellIds.length > 0);
    return { ...module, connections: `${module.connections.length} channels, set: ${JSON.stringify(set.map(({ id: _, ...c }) => c))}` };
  });
  return JSON.stringify({ ...project, modules });
}

/** The generated projects, printed by `describeProject` when one fails. */
export const describedProject = arbitraryProject.map((project) =>
  Object.defineProperty(project, fc.toStringMethod, { value: () => describeProject(project), enumerable: false }),
);

/**
 * A project with what its watchdog field shows: mostly the text of the project's timeout, else a
 * text typed key by key, each key passing on what the field passes on (so "70" leaves 7).
 */
export const describedEditedProject = fc
  .tuple(describedProject, fc.option(fc.array(fc.constantFrom(..."0123456789"), { minLength: 1, maxLength: 2 }), { freq: 3 }))
  .map(([project, keys]) => {
    if (keys === null) return { project, watchdogText: watchdogTextOf(project.settings.watchdogTimeout) };
    let watchdogTimeout = project.settings.watchdogTimeout;
    let text = "";
    for (const key of keys) {
      text += key;
      watchdogTimeout = watchdogSeconds(text) ?? watchdogTimeout;
    }
    const typed = { ...project, settings: { ...project.settings, watchdogTimeout } };
    Object.defineProperty(typed, fc.toStringMethod, { value: () => describeProject(typed), enumerable: false });
    return { project: typed, watchdogText: text };
  });

const writableActions: readonly string[] = ["Fire Alarm Input", "Fire Alarm Output"];
const validGroups = [0, 61, 62, 63];

function addressFits(module: ProjectModule, taken: ReadonlySet<string>): boolean {
  const { group, station } = module.address;
  if (group === undefined || station === undefined || !validGroups.includes(group) || station < 1 || station > 59) return false;
  if (taken.has(`${group}:${station}`)) return false;
  return module.type === "unknownIo" || groupAddressable[module.productId] || group === 0;
}

/** Names that the check takes, each once: a name with a problem or taken gets the next free stand-in. */
function uniqueNames(stem: string) {
  const taken = new Set<string>();
  let next = 1;
  return (part: NamedPart): NamedPart => {
    if (!part.enabled && part.name === "") return part;
    if (!part.enabled) return { ...part, name: "" };
    let name = part.name;
    if (name === "" || nameProblem(name, true) !== undefined || taken.has(name)) {
      while (taken.has(`${stem} ${next}`)) next++;
      name = `${stem} ${next}`;
    }
    taken.add(name);
    return { ...part, name };
  };
}

/**
 * The project with every rule of the project check kept, each broken value put right as a user
 * would (a stand-in name, the next free address, a fire cell the project has); the odd values
 * that the check takes (fire cell 255, names of any Latin-1 text, channels without a function)
 * stay as they were.
 */
export function fitToCheck(project: Project): Project {
  const { settings } = project;
  const name = settings.projectName;
  const fitted = {
    ...settings,
    projectName: name !== "" && projectNamePattern.test(name) && name.length <= maxNameLength ? name : "Hall",
    pin: pinPattern.test(settings.pin) ? settings.pin : "1234",
    watchdogTimeout: settings.watchdogTimeout >= 7 && settings.watchdogTimeout <= 63 ? settings.watchdogTimeout : 30,
  };
  const cells = new Map<number, FireCell>();
  for (const cell of project.fireCells) {
    if (cell.id < 1 || cell.id > 255 || cells.has(cell.id)) continue;
    cells.set(cell.id, nameProblem(cell.name, false) === undefined ? cell : { ...cell, name: `Fire Cell ${cell.id}` });
  }
  if (cells.size === 0) cells.set(1, { id: 1, name: "Fire Cell 1", functionTestSettings: { option: "modbus_input" } });
  const [firstCell] = cells.keys();

  const ids = new Set<string>();
  const ownId = (id: string) => {
    let own = id;
    for (let n = 2; ids.has(own); n++) own = `${id}-${n}`;
    ids.add(own);
    return own;
  };
  const damperName = uniqueNames("Damper");
  const alarmName = uniqueNames("Alarm");
  let modules: ProjectModule[] = project.modules.map((module) => {
    const id = ownId(module.id);
    if (module.type === "Damper") {
      const kept = module.associatedFirecells.filter((cell) => cells.has(cell));
      return {
        ...module,
        id,
        dampers: module.dampers.map(damperName),
        alarm: alarmName(module.alarm),
        associatedFirecells: kept.length > 0 ? kept : [firstCell],
      };
    }
    const productId = module.type === "unknownIo" ? module.productId[0] : module.productId;
    const connections = module.type === "unknownIo" ? ioConnectionTemplates(productId) : module.connections;
    return { ...module, id, type: "IO" as const, productId, connections: connections.map((c, i) => ({ ...c, id: `${id}-c${i}` })) };
  });
  const damperCells = [...new Set(modules.flatMap((m) => (m.type === "Damper" ? m.associatedFirecells : [])))];
  modules = modules.map((module) => {
    if (module.type === "Damper") return module;
    const connections = module.connections.map((c): IoConnection => {
      const action = writableActions.includes(c.action) ? c.action : "";
      const inDamperCells = c.associatedFirecellIds.filter((cell) => damperCells.includes(cell));
      const cellsOfChannel = action !== "" && inDamperCells.length === 0 && damperCells.length > 0 ? [damperCells[0]] : inDamperCells;
      return {
        ...c,
        name: nameProblem(c.name, false) === undefined ? c.name : "",
        action: cellsOfChannel.length === 0 ? "" : action,
        associatedFirecellIds: cellsOfChannel,
      } as IoConnection;
    });
    return { ...module, connections };
  });
  const taken = new Set<string>();
  const placed = modules.map((module) => {
    if (!addressFits(module, taken)) return undefined;
    taken.add(`${module.address.group}:${module.address.station}`);
    return module;
  });
  modules.forEach((module, i) => {
    if (placed[i] !== undefined || module.type === "unknownIo") return;
    placed[i] = { ...module, address: nextFreeAddress(module.productId, placed.filter((m) => m !== undefined)) };
  });
  modules = placed.filter((m) => m !== undefined);
  const inUse = new Set(damperCells);
  const fireCells = [...cells.values()].map((cell) => {
    const test = cell.functionTestSettings;
    const broken = test.option === "weekly_schedule" && (test.selectedDays.length === 0 || !timeOfDayPattern.test(test.selectedTime));
    return inUse.has(cell.id) && broken ? { ...cell, functionTestSettings: { option: "modbus_input" as const } } : cell;
  });
  return { settings: fitted, fireCells, modules };
}

/** Projects that pass the project check, with what the watchdog field shows: the text of the timeout. */
export const describedValidProject = arbitraryProject.map((generated) => {
  const project = fitToCheck(generated);
  Object.defineProperty(project, fc.toStringMethod, { value: () => describeProject(project), enumerable: false });
  return { project, watchdogText: watchdogTextOf(project.settings.watchdogTimeout) };
});

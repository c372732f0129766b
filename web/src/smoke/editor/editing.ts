import { productCatalogue } from "../../catalogue/products";
import type { Translate } from "../../catalogue/translate";
import { ioConnectionTemplates } from "../project/ioConnectionTemplates";
import { defaultAlarmName, defaultDamperName, ensureFireCells, newModule, nextFreeAddress } from "../project/modules";
import { maxNameLength, withoutControlCharacters } from "../project/names";
import { newId } from "../project/newId";
import {
  isInputAction,
  isOutputAction,
  isSupportedDamperProduct,
  type DamperModule,
  type DamperProductId,
  type IoConnection,
  type IoModule,
  type IoProductId,
  type ModuleAddress,
  type Project,
  type ProjectModule,
  type SupportedProductId,
  type UnknownIoModule,
} from "../project/project";

export const maxModules = 236;

export type AddResult =
  | { ok: true; project: Project; added: string[] }
  | { ok: false; key: "add_module.error.reached_max" }
  | { ok: false; key: "add_module.error.quantity_left"; qty: number };

/** Adds modules one by one, each at the next free address in the fire cells of the last damper module. */
export function addModules(t: Translate, project: Project, product: SupportedProductId, quantity: number): AddResult {
  const left = maxModules - project.modules.length;
  if (left <= 0) return { ok: false, key: "add_module.error.reached_max" };
  if (quantity > left) return { ok: false, key: "add_module.error.quantity_left", qty: left };
  const fireCells = ensureFireCells(project.fireCells, project.fireCells.length === 0 ? [1] : []);
  const modules = [...project.modules];
  const added: string[] = [];
  for (let i = 0; i < quantity; i += 1) {
    const lastDamper = [...modules].reverse().find((module): module is DamperModule => module.type === "Damper");
    const cells = lastDamper ? [...lastDamper.associatedFirecells] : [fireCells[0].id];
    const module = newModule(t, product, nextFreeAddress(product, modules), cells);
    modules.push(module);
    added.push(module.id);
  }
  return { ok: true, project: { ...project, fireCells, modules }, added };
}

export const replaceModule = (project: Project, module: ProjectModule): Project => ({
  ...project,
  modules: project.modules.map((m) => (m.id === module.id ? module : m)),
});

export const removeModule = (project: Project, id: string): Project => ({
  ...project,
  modules: project.modules.filter((m) => m.id !== id),
});

export const changeAddress = (module: ProjectModule, address: ModuleAddress): ProjectModule => ({ ...module, address });

/** Keeps the first dampers up to the new product's count and adds the missing ones named and enabled. */
export function changeDamperProduct(t: Translate, module: DamperModule, product: DamperProductId): DamperModule {
  const count = productCatalogue[product].dampers ?? 0;
  const dampers = Array.from(
    { length: count },
    (_, i) => module.dampers[i] ?? { id: newId(), name: defaultDamperName(t, module.address, i + 1), enabled: true },
  );
  return { ...module, productId: product, dampers };
}

const outputSide = (c: IoConnection) =>
  c.type === "relay" || c.type === "output" || (c.type === "selectable" && (c.action === "" || isOutputAction(c.action)));
const inputSide = (c: IoConnection) => c.type === "input" || (c.type === "selectable" && isInputAction(c.action));

/**
 * The new product's connections, each taking the name, action and fire cells of an old one on
 * the same output (or input) parameter and bit.
 */
export function changeIoProduct(module: IoModule | UnknownIoModule, product: IoProductId): IoModule {
  const kept = module.connections.filter((c) => c.name !== "" || c.action !== "");
  const connections = ioConnectionTemplates(product).map((template) => {
    const match = kept.find((old) => {
      if (outputSide(old) && template.type !== "input" && "outputParameter" in old) {
        return old.outputParameter === template.outputParameter && old.outputBit === template.outputBit;
      }
      if (inputSide(old) && (template.type === "input" || template.type === "selectable") && "inputParameter" in old) {
        return old.inputParameter === template.inputParameter && old.inputBit === template.inputBit;
      }
      return false;
    });
    if (match === undefined) return template;
    const action = match.action;
    const fits =
      action === "" ||
      template.type === "selectable" ||
      (template.type === "input" ? isInputAction(action) : isOutputAction(action));
    if (!fits) return template;
    return { ...template, name: match.name, action, associatedFirecellIds: [...match.associatedFirecellIds] } as IoConnection;
  });
  return { id: module.id, type: "IO", address: module.address, productId: product, connections };
}

export type ProductChange =
  | { ok: true; module: ProjectModule }
  | { ok: false; key: "smoke_configurator.error.cant_switch_from_io_to_damper" | "smoke_configurator.error.cant_switch_from_damper_to_io" };

/** A product change within the module's kind; a damper module cannot become an I/O module or back. */
export function changeProduct(t: Translate, module: ProjectModule, product: SupportedProductId): ProductChange {
  const toDamper = isSupportedDamperProduct(product);
  if (module.type === "Damper") {
    return toDamper
      ? { ok: true, module: changeDamperProduct(t, module, product) }
      : { ok: false, key: "smoke_configurator.error.cant_switch_from_damper_to_io" };
  }
  return toDamper
    ? { ok: false, key: "smoke_configurator.error.cant_switch_from_io_to_damper" }
    : { ok: true, module: changeIoProduct(module, product) };
}

export type PartRef = { kind: "damper"; index: number } | { kind: "alarm" };

const partOf = (module: DamperModule, ref: PartRef) => (ref.kind === "alarm" ? module.alarm : module.dampers[ref.index]);

function withPart(module: DamperModule, ref: PartRef, part: DamperModule["alarm"]): DamperModule {
  if (ref.kind === "alarm") return { ...module, alarm: part };
  return { ...module, dampers: module.dampers.map((d, i) => (i === ref.index ? part : d)) };
}

const defaultPartName = (t: Translate, module: DamperModule, ref: PartRef) =>
  ref.kind === "alarm" ? defaultAlarmName(t, module.address) : defaultDamperName(t, module.address, ref.index + 1);

/** Ticking names the part by default; unticking empties its name. */
export function setPartEnabled(t: Translate, module: DamperModule, ref: PartRef, enabled: boolean): DamperModule {
  const part = partOf(module, ref);
  return withPart(module, ref, { ...part, enabled, name: enabled ? defaultPartName(t, module, ref) : "" });
}

export const partNameLength = maxNameLength;

/**
 * A typed name enables the part exactly when it is not empty; a single blank toggles the check
 * box instead (the answer says so, for the field to select its text). Control characters are
 * refused: they cannot stand in an SCP file.
 */
export function setPartName(t: Translate, module: DamperModule, ref: PartRef, value: string): { module: DamperModule; toggled: boolean } {
  const part = partOf(module, ref);
  if (value === " ") return { module: setPartEnabled(t, module, ref, !part.enabled), toggled: true };
  const name = withoutControlCharacters(value).slice(0, partNameLength);
  return { module: withPart(module, ref, { ...part, name, enabled: name !== "" }), toggled: false };
}

/** A damper's name loses its surrounding blanks when its field is left, so that "Room 1" can be typed. */
export function trimPartName(module: DamperModule, ref: PartRef): DamperModule {
  const part = partOf(module, ref);
  if (ref.kind !== "damper" || part.name.trim() === part.name) return module;
  const name = part.name.trim();
  return withPart(module, ref, { ...part, name, enabled: name !== "" });
}

/** The project with every damper name trimmed, as saving and writing take it; unchanged when none needs it. */
export function withTrimmedDamperNames(project: Project): Project {
  let changed = false;
  const modules = project.modules.map((module) => {
    if (module.type !== "Damper") return module;
    const trimmed = module.dampers.reduce((m, _, index) => trimPartName(m, { kind: "damper", index }), module);
    changed ||= trimmed !== module;
    return trimmed;
  });
  return changed ? { ...project, modules } : project;
}

/** Sets a damper module's fire cells; the project gets every chosen fire cell it lacks. */
export function setModuleFireCells(project: Project, module: DamperModule, fireCells: readonly number[]): Project {
  const updated = replaceModule(project, { ...module, associatedFirecells: [...fireCells] });
  return { ...updated, fireCells: ensureFireCells(project.fireCells, fireCells) };
}

export function updateConnection(module: IoModule | UnknownIoModule, connectionId: string, change: Partial<IoConnection>): ProjectModule {
  return {
    ...module,
    connections: module.connections.map((c) => (c.id === connectionId ? ({ ...c, ...change } as IoConnection) : c)),
  };
}

const kindOrder: IoConnection["type"][] = ["selectable", "input", "output", "relay"];
const kindKeys: Record<IoConnection["type"], string> = {
  selectable: "smoke_configurator.io_connections.selectable",
  input: "smoke_configurator.io_connections.input",
  output: "smoke_configurator.io_connections.output",
  relay: "smoke_configurator.io_connections.relay",
};

export const connectionKindText = (t: Translate, kind: IoConnection["type"]) => t(kindKeys[kind]);

/** Per kind present: its text and (connections with an action/all connections), as "Input/Output (1/4)". */
export function ioSectionTitle(t: Translate, connections: readonly IoConnection[]): string {
  return kindOrder
    .filter((kind) => connections.some((c) => c.type === kind))
    .map((kind) => {
      const ofKind = connections.filter((c) => c.type === kind);
      return `${t(kindKeys[kind])} (${ofKind.filter((c) => c.action !== "").length}/${ofKind.length})`;
    })
    .join(" ");
}

export const isDamperProductId = (id: string): id is DamperProductId => isSupportedDamperProduct(id);

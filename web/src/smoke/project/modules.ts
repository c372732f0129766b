import { groupAddressable, productCatalogue } from "../../catalogue/products";
import type { Translate } from "../../catalogue/translate";
import { formatModuleAddress } from "./address";
import { newFireCell } from "./defaults";
import { ioConnectionTemplates } from "./ioConnectionTemplates";
import { newId } from "./newId";
import {
  isSupportedDamperProduct,
  isSupportedIoProduct,
  type DamperModule,
  type FireCell,
  type ModuleAddress,
  type Project,
  type ProjectModule,
  type SupportedProductId,
} from "./project";

export function defaultDamperName(t: Translate, address: ModuleAddress, damperNumber: number): string {
  return `${formatModuleAddress(address)} ${t("component.damper.one")} ${damperNumber}`;
}

export function defaultAlarmName(t: Translate, address: ModuleAddress): string {
  return `${formatModuleAddress(address)} ${t("component.alarm.one")}`;
}

export function newModule(
  t: Translate,
  product: string,
  address: ModuleAddress,
  fireCells: number[] = [1],
  id: string = newId(),
): ProjectModule {
  if (isSupportedDamperProduct(product)) {
    const dampers = Array.from({ length: productCatalogue[product].dampers ?? 0 }, (_, i) => ({
      id: newId(),
      name: defaultDamperName(t, address, i + 1),
      enabled: true,
    }));
    return {
      id,
      type: "Damper",
      address,
      productId: product,
      dampers,
      alarm: { id: newId(), name: "", enabled: false },
      associatedFirecells: [...fireCells],
    };
  }
  if (isSupportedIoProduct(product)) {
    return { id, type: "IO", address, productId: product, connections: ioConnectionTemplates(product) };
  }
  throw new Error(`Unsupported product for a new module: ${product}`);
}

const groupZero = 0;
const extraGroups = [61, 62, 63];
const stations = Array.from({ length: 59 }, (_, i) => i + 1);

/** Where a module that the user adds goes: group 0 first, then 61 to 63 where the product may sit there. */
export function nextFreeAddress(product: SupportedProductId, modules: readonly ProjectModule[]): ModuleAddress {
  const used = new Set(modules.map(({ address }) => `${address.group}:${address.station}`));
  const free = (group: number, station: number) => !used.has(`${group}:${station}`);
  const groupZeroOrder = isSupportedDamperProduct(product) ? stations : [...stations].reverse();
  const inGroupZero = groupZeroOrder.find((station) => free(groupZero, station));
  if (inGroupZero !== undefined) return { group: groupZero, station: inGroupZero };
  if (!groupAddressable[product]) return { group: groupZero };
  for (const group of extraGroups) {
    const station = stations.find((s) => free(group, s));
    if (station !== undefined) return { group, station };
  }
  return {};
}

/**
 * The list with every chosen fire cell in it, sorted by id and each id once. A chosen id that is
 * missing is created; a list that ends below the highest chosen id grows up to it, as one numbered
 * from 1 always did. Lists with gaps come from SCP files and images, which hold only some fire cells.
 */
export function ensureFireCells(fireCells: readonly FireCell[], chosen: number | readonly number[]): FireCell[] {
  const wanted = typeof chosen === "number" ? [chosen] : chosen;
  const byId = new Map<number, FireCell>();
  // A repeated id (from an older project) keeps its first fire cell.
  for (const fireCell of fireCells) if (!byId.has(fireCell.id)) byId.set(fireCell.id, fireCell);
  const highest = Math.max(0, ...byId.keys());
  const grown = Array.from({ length: Math.max(0, Math.max(0, ...wanted) - highest) }, (_, i) => highest + 1 + i);
  for (const id of [...wanted, ...grown]) if (!byId.has(id)) byId.set(id, newFireCell(id));
  return [...byId.values()].sort((a, b) => a.id - b.id);
}

const damperModules = (project: Project): DamperModule[] =>
  project.modules.filter((module): module is DamperModule => module.type === "Damper");

/** The fire cells that at least one damper module names, in list order. */
export function fireCellsInUse(project: Project): FireCell[] {
  const named = new Set(damperModules(project).flatMap((module) => module.associatedFirecells));
  return project.fireCells.filter(({ id }) => named.has(id));
}

export interface ProjectTotals {
  activeDampers: number;
  activeAlarms: number;
  /** Product id → count; undecided I/O modules count under "unknown". */
  damperModulesPerProduct: Record<string, number>;
  ioModulesPerProduct: Record<string, number>;
  damperModules: number;
  ioModules: number;
  fireCells: number;
}

export function projectTotals(project: Project): ProjectTotals {
  const totals: ProjectTotals = {
    activeDampers: 0,
    activeAlarms: 0,
    damperModulesPerProduct: {},
    ioModulesPerProduct: {},
    damperModules: 0,
    ioModules: 0,
    fireCells: 0,
  };
  const fireCells = new Set<number>();
  for (const module of project.modules) {
    if (module.type === "Damper") {
      totals.damperModules += 1;
      totals.damperModulesPerProduct[module.productId] = (totals.damperModulesPerProduct[module.productId] ?? 0) + 1;
      totals.activeDampers += module.dampers.filter(({ enabled }) => enabled).length;
      if (module.alarm.enabled) totals.activeAlarms += 1;
      module.associatedFirecells.forEach((id) => fireCells.add(id));
    } else {
      const product = module.type === "IO" ? module.productId : "unknown";
      totals.ioModules += 1;
      totals.ioModulesPerProduct[product] = (totals.ioModulesPerProduct[product] ?? 0) + 1;
    }
  }
  totals.fireCells = fireCells.size;
  return totals;
}

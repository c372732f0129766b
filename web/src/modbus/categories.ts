// The value categories of the register table, the fire-cell values of the
// smoke-control central unit, and which rows a device shows.

import type { BitParam, DataPoint } from "../catalogue/dataPoint";
import { moduleDefinitions } from "../catalogue/moduleDefinitions";
import type { ProductId } from "../catalogue/products";

const range = (prefix: string, first: number, last: number, suffix = "") =>
  Array.from({ length: last - first + 1 }, (_, i) => `${prefix}${first + i}${suffix}`);

export const categories = {
  statusBits: [
    "statusFlagStandBy", "statusFlagFire", "statusFlagFunctionTest", "statusFlagSmokeDetectorStandBy", "statusFlagSmokeDetected",
    "statusFlagSmokeDetectorCableBreak", "statusFlagSmokeDetectorPreviousCableBreak", "statusFlagSmokeDetectorService",
    "statusFlagOverTemperature", "statusFlagDamper1Open", "statusFlagDamper1Closed", "statusFlagDamper1Error", "statusFlagDamper2Open",
    "statusFlagDamper2Closed", "statusFlagDamper2Error", "statusFlagDamperErrorSum", "statusFlagTimerActive", "statusFlagButtonActivated",
  ],
  commandBits: ["commandForceOpenDamper", "commandExternalFire", "commandResetSmokeDetector", "commandCloseDamper", "commandRunFunctionTest", "commandSetRelay"],
  runningValues: [
    "currentTemperature", "currentPressure", "currentSmokeDetectorValue", "functionTestTimeRemaining", "analogInput", "analogInput1",
    "analogInput2", "timerTimeRemaining", "buttonActivated", "pressureSetpoint", "integrationTime", "pBand",
  ],
  analogOutputs: ["analogOutputDamper1", "analogOutputDamper2", "analogOutput1", "analogOutput2"],
  fireCellCommands: ["fireCellCloseDampers", "fireCellSetFire", "fireCellRunFunctionTest"],
  fireCellStatus: ["fireCellFireStatus", "fireCellFunctionTestStatus", "fireCellSumAlarm"],
  nq8IO: [
    "digitalInputExternalFire", "digitalInputResetExternalFire", "digitalInputCloseDampers", "digitalInputFunctionTest", "digitalOutputSumAlarm",
    "digitalOutputFireAlarm", "digitalOutputCustom", "digitalOutputSmokeDetectorServiceAlarm", "ledOk", "ledAlarm", "ledError",
  ],
  globalActions: ["commandCloseAllDampers", "commandFunctionTestAllDamper", "commandResetAllSmokeDetectors", "resetAllSmokeDetectorsFinished"],
  serviceMode: ["isInServiceMode", "exitServiceMode"],
  busStatus: ["fireAlarmAmount", "silentAmount", "damperErrorAmount", "smokeDetectorServiceAlarmAmount", "functionTestAmount"],
  digitalIO: range("digitalIo", 1, 64),
  digitalInputs: range("digitalInput", 1, 14),
  digitalOutputs: [...range("digitalOutput", 1, 7), ...range("digitalOutputRelay", 1, 4), ...range("digitalOutput", 1, 64, "Shorted")],
  counters: [...range("digitalIo", 1, 4, "Counter"), ...range("digitalInput", 8, 14, "Counter")],
} as const satisfies Record<string, readonly string[]>;

export type Category = keyof typeof categories;
export const categoryOrder = Object.keys(categories) as Category[];

export const centralUnits = ["NQ8", "NW7"] as const;
export type CentralUnit = (typeof centralUnits)[number];

export const modbusDevices = [
  "NQ8", "GZ5-0_004", "GZ5-0_108", "GZ5-0_109", "GZ5-1_004", "GZ5-1_015", "GZ5-1_021", "GZ5-1_022", "GZ5-1_108", "GZ5-1_109",
  "GV8", "W38", "W63", "P49",
] as const satisfies readonly ProductId[];
export type ModbusDevice = (typeof modbusDevices)[number];

export const isDamperDevice = (device: ModbusDevice) => device.startsWith("GZ5");

interface FireCellValue {
  baseParameter: number;
  writable: boolean;
}

export const fireCellValues: Record<string, FireCellValue> = {
  fireCellCloseDampers: { baseParameter: 40, writable: true },
  fireCellSetFire: { baseParameter: 162, writable: true },
  fireCellRunFunctionTest: { baseParameter: 176, writable: true },
  fireCellFireStatus: { baseParameter: 169, writable: false },
  fireCellFunctionTestStatus: { baseParameter: 190, writable: false },
  fireCellSumAlarm: { baseParameter: 183, writable: false },
};

export const isFireCellValue = (name: string) => Object.hasOwn(fireCellValues, name);

export const maxFireCell = 99;

// Fire cell n of a value: one bit, 16 cells to a parameter.
export function fireCellDataPoint(name: string, fireCell: number): DataPoint {
  const value = fireCellValues[name];
  const param: BitParam = { type: "bit", param: value.baseParameter + Math.floor((fireCell - 1) / 16), bit: (fireCell - 1) % 16 };
  return { type: "bool", param, defaultValue: false, zelkWritable: value.writable };
}

// Commands that the smoke-control central unit gives the dampers itself.
const leftOutWithNq8 = new Set(["commandCloseDamper", "commandForceOpenDamper", "commandExternalFire"]);

export interface CategoryRows {
  category: Category;
  names: string[];
}

export function deviceCategories(central: CentralUnit, device: ModbusDevice): CategoryRows[] {
  const table = moduleDefinitions[device];
  const rows = (category: Category) =>
    (categories[category] as readonly string[]).filter(
      (name) => (isFireCellValue(name) || Object.hasOwn(table, name)) && !(central === "NQ8" && leftOutWithNq8.has(name)),
    );
  const order: Category[] =
    device === "NQ8" ? ["fireCellCommands", "fireCellStatus", ...categoryOrder.filter((c) => c !== "fireCellCommands" && c !== "fireCellStatus")] : categoryOrder;
  return order
    .filter((category) => device === "NQ8" || !categories[category].some(isFireCellValue))
    .map((category) => ({ category, names: rows(category) }))
    .filter(({ names }) => names.length > 0);
}

// The order of the "Sort" box: by parameter, then bit; a whole value last.
export function sortKey(dataPoint: DataPoint): number {
  const location = dataPoint.param;
  const bit = location.type === "bit" || location.type === "partialParam" ? location.bit : 16;
  return location.param * 17 + bit;
}

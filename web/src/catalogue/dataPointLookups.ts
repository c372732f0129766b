import type { DataPoint } from "./dataPoint";
import { moduleDefinitions } from "./moduleDefinitions";
import { productIds, type ProductId } from "./products";
import type { Translate } from "./translate";

export function dataPointNames(product: ProductId): string[] {
  return Object.keys(moduleDefinitions[product]);
}

export function findDataPoint(product: ProductId, name: string): DataPoint | undefined {
  const table = Object.hasOwn(moduleDefinitions, product) ? moduleDefinitions[product] : undefined;
  return table !== undefined && Object.hasOwn(table, name) ? table[name] : undefined;
}

export function getDataPoint(product: ProductId, name: string): DataPoint {
  const dataPoint = findDataPoint(product, name);
  if (dataPoint === undefined) throw new Error(`Data point "${name}" does not exist for "${product}"`);
  return dataPoint;
}

const knownNames: ReadonlySet<string> = new Set(productIds.flatMap(dataPointNames));

export const isKnownDataPoint = (name: string): boolean => knownNames.has(name);

function covers(parameter: number, dataPoint: DataPoint): boolean {
  const location = dataPoint.param;
  if (location.type === "multiParam") {
    return parameter >= location.param && parameter < location.param + location.paramLength;
  }
  return parameter === location.param;
}

/** The bits of the parameter that the data point holds; 0 when it lies elsewhere. */
export function dataPointMask(parameter: number, dataPoint: DataPoint): number {
  if (!covers(parameter, dataPoint)) return 0;
  const location = dataPoint.param;
  switch (location.type) {
    case "fullParam":
    case "multiParam":
      return 0xffff;
    case "bit":
      return 1 << location.bit;
    case "partialParam":
      return ((1 << location.bitLength) - 1) << location.bit;
  }
}

const shiftOf = (dataPoint: DataPoint): number =>
  dataPoint.param.type === "bit" || dataPoint.param.type === "partialParam" ? dataPoint.param.bit : 0;

/** The names of the product's data points at the parameter, with a mask only those with exactly that mask. */
export function dataPointsAt(parameter: number, product: ProductId, mask?: number): string[] {
  return Object.entries(moduleDefinitions[product])
    .filter(([, dataPoint]) =>
      mask === undefined ? covers(parameter, dataPoint) : covers(parameter, dataPoint) && dataPointMask(parameter, dataPoint) === mask,
    )
    .map(([name]) => name);
}

/** The value a word of the parameter holds for the data point, scaled; nothing for texts and other parameters. */
export function decodeDataPointValue(parameter: number, word: number, dataPoint: DataPoint): number | boolean | undefined {
  if (dataPoint.param.type === "multiParam" || !covers(parameter, dataPoint)) return undefined;
  const mask = dataPointMask(parameter, dataPoint);
  if (dataPoint.type === "bool") return (word & mask) !== 0;
  let raw = (word & mask) >>> shiftOf(dataPoint);
  if (dataPoint.type === "signed") {
    const width = dataPoint.param.type === "partialParam" ? dataPoint.param.bitLength : 16;
    if (raw & (1 << (width - 1))) raw -= 2 ** width;
  }
  const scale = dataPoint.type === "unsigned" || dataPoint.type === "signed" ? (dataPoint.scale ?? 1) : 1;
  const offset = dataPoint.type === "unsigned" || dataPoint.type === "signed" ? (dataPoint.offset ?? 0) : 0;
  return raw * scale + offset;
}

/** The text of the enumerated value that the word holds, or nothing. */
export function enumValueText(t: Translate, word: number, name: string, product: ProductId): string | undefined {
  const dataPoint = findDataPoint(product, name);
  if (dataPoint === undefined || dataPoint.type !== "enum") return undefined;
  const raw = (word & dataPointMask(dataPoint.param.param, dataPoint)) >>> shiftOf(dataPoint);
  const entry = Object.entries(dataPoint.values).find(([, value]) => value === raw);
  return entry === undefined ? undefined : t(`data_point.enum_values.${name}.${entry[0]}`);
}

// Digits after the point that a number is written with (0.00001 is "1e-5").
function decimalPlaces(x: number): number {
  const [mantissa = "", exponent = "0"] = String(Math.abs(x)).split("e");
  const fraction = mantissa.split(".")[1]?.length ?? 0;
  return Math.max(0, fraction - Number(exponent));
}

// A scaled value to the digits its scale and offset can hold, so that float
// arithmetic shows no noise (3000 × 0.00001 is 0.03, not 0.030000000000000002).
function scaledText(value: number, dataPoint: DataPoint): string {
  const scaled = dataPoint.type === "unsigned" || dataPoint.type === "signed";
  const digits = scaled ? Math.max(decimalPlaces(dataPoint.scale ?? 1), decimalPlaces(dataPoint.offset ?? 0)) : 0;
  if (digits === 0) return String(value);
  const text = value.toFixed(Math.min(digits, 100)).replace(/\.?0+$/, "");
  return text === "-0" ? "0" : text;
}

export function formatDataPointValue(t: Translate, name: string, dataPoint: DataPoint, value: number | boolean | string): string {
  if ((name === "groupAddress" || name === "stationAddress") && typeof value === "number") {
    return String(value).padStart(2, "0");
  }
  if (name === "watchdogTimeout" && value === 0) return t("data_point.watchdog_disabled");
  if ((dataPoint.type === "unsigned" || dataPoint.type === "signed") && dataPoint.unit !== null && typeof value === "number") {
    return t(`data_point.unit.${dataPoint.unit}`, { value: scaledText(value, dataPoint) });
  }
  if (typeof value === "boolean") return t(value ? "data_point.true" : "data_point.false");
  if (typeof value === "number") return scaledText(value, dataPoint);
  return String(value);
}

/** The name with each run of digits replaced by "#", and those numbers. */
export function displayNameKey(name: string): { pattern: string; numbers: number[] } {
  const numbers = [...name.matchAll(/\d+/g)].map((match) => Number(match[0]));
  return { pattern: name.replace(/\d+/g, "#"), numbers };
}

import type {
  BitParam,
  BoolDataPoint,
  DataPoint,
  DataPointUnit,
  FullParam,
  MultiParam,
  NumberDataPoint,
  PartialParam,
} from "./dataPoint";

/** One row of a table under construction; tables keep the order of their rows. */
export type Row = readonly [name: string, dataPoint: DataPoint];

export const full = (param: number): FullParam => ({ type: "fullParam", param });
export const bitAt = (param: number, bit: number): BitParam => ({ type: "bit", param, bit });
/** The bits `low` to `high` of a parameter. */
export const bits = (param: number, low: number, high: number): PartialParam => ({
  type: "partialParam",
  param,
  bit: low,
  bitLength: high - low + 1,
});
/** The parameters `first` to `last`. */
export const params = (first: number, last: number): MultiParam => ({
  type: "multiParam",
  param: first,
  paramLength: last - first + 1,
});

type Extra = Partial<Pick<NumberDataPoint, "maxValue" | "minValue" | "scale" | "offset" | "description" | "override">>;

export function flag(
  param: number,
  bit: number,
  writable: boolean,
  extra: { defaultValue?: boolean; description?: string } = {},
): BoolDataPoint {
  return { type: "bool", param: bitAt(param, bit), defaultValue: extra.defaultValue ?? false, zelkWritable: writable, ...(extra.description !== undefined && { description: extra.description }) };
}

export function unsigned(
  param: NumberDataPoint["param"],
  defaultValue: number,
  writable: boolean,
  unit: DataPointUnit | null = null,
  extra: Extra = {},
): NumberDataPoint {
  return { type: "unsigned", param, defaultValue, unit, zelkWritable: writable, ...extra };
}

export function signed(
  param: NumberDataPoint["param"],
  defaultValue: number,
  writable: boolean,
  unit: DataPointUnit | null = null,
  extra: Extra = {},
): NumberDataPoint {
  return { type: "signed", param, defaultValue, unit, zelkWritable: writable, ...extra };
}

export const specialFunction = (param: number, value: number): DataPoint => ({
  type: "specialFunction",
  param: full(param),
  value,
  zelkWritable: true,
});

export const ansiString = (first: number, last: number, writable = true): DataPoint => ({
  type: "ansiString",
  param: params(first, last),
  defaultValue: "",
  zelkWritable: writable,
});

/**
 * The rows of a numbered bank, from the highest number down (the tables' usual order)
 * or rising.
 */
export function bank(
  first: number,
  last: number,
  row: (n: number) => Row,
  order: "falling" | "rising" = "falling",
): Row[] {
  const numbers = Array.from({ length: last - first + 1 }, (_, i) => first + i);
  return (order === "falling" ? numbers.reverse() : numbers).map(row);
}

export const withoutRows = (rows: readonly Row[], names: readonly string[]): Row[] =>
  rows.filter(([name]) => !names.includes(name));

function indexOfRow(rows: readonly Row[], name: string): number {
  const index = rows.findIndex(([rowName]) => rowName === name);
  if (index < 0) throw new Error(`No row "${name}" to place rows beside`);
  return index;
}

export function insertBefore(rows: readonly Row[], name: string, added: readonly Row[]): Row[] {
  const index = indexOfRow(rows, name);
  return [...rows.slice(0, index), ...added, ...rows.slice(index)];
}

export function insertAfter(rows: readonly Row[], name: string, added: readonly Row[]): Row[] {
  const index = indexOfRow(rows, name) + 1;
  return [...rows.slice(0, index), ...added, ...rows.slice(index)];
}

export function changeRow(rows: readonly Row[], name: string, change: Partial<DataPoint>): Row[] {
  indexOfRow(rows, name);
  return rows.map(([rowName, dataPoint]) =>
    rowName === name ? [rowName, { ...dataPoint, ...change } as DataPoint] : [rowName, dataPoint],
  );
}

export const table = (rows: readonly Row[]): Record<string, DataPoint> => Object.fromEntries(rows);

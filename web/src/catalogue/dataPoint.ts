/** Where a data point lies in a module's parameters. */
export type FullParam = { type: "fullParam"; param: number };
export type BitParam = { type: "bit"; param: number; bit: number };
/** A field of `bitLength` bits whose lowest bit is `bit`. */
export type PartialParam = { type: "partialParam"; param: number; bit: number; bitLength: number };
export type MultiParam = { type: "multiParam"; param: number; paramLength: number };
export type ParamLocation = FullParam | BitParam | PartialParam | MultiParam;

export const dataPointUnits = [
  "seconds",
  "celsius",
  "ampere",
  "volt",
  "pascal",
  "percent",
  "cubicMetersPerSecond",
] as const;
export type DataPointUnit = (typeof dataPointUnits)[number];

export interface DataPointCommon {
  zelkWritable: boolean;
  description?: string;
  introducedFw?: string;
  introducedPlc?: string;
  /** The name of a data point that this one takes the place of. */
  override?: string;
  extern?: string;
}

export interface NumberDataPoint extends DataPointCommon {
  type: "unsigned" | "signed";
  param: FullParam | PartialParam | MultiParam;
  defaultValue: number;
  unit: DataPointUnit | null;
  maxValue?: number;
  minValue?: number;
  /** The shown value is raw × scale + offset. */
  scale?: number;
  offset?: number;
}

export interface AnsiStringDataPoint extends DataPointCommon {
  type: "ansiString";
  param: MultiParam;
  defaultValue: string;
}

export interface EnumDataPoint extends DataPointCommon {
  type: "enum";
  param: FullParam | PartialParam;
  defaultValue: number;
  values: Record<string, number>;
}

export interface DateTimeDataPoint extends DataPointCommon {
  type: "date" | "time";
  param: FullParam;
  defaultValue: number;
}

export interface BoolDataPoint extends DataPointCommon {
  type: "bool";
  param: BitParam;
  defaultValue: boolean;
}

/** Writing `value` triggers the function. */
export interface SpecialFunctionDataPoint extends DataPointCommon {
  type: "specialFunction";
  param: FullParam;
  value: number;
}

export type DataPoint =
  | NumberDataPoint
  | AnsiStringDataPoint
  | EnumDataPoint
  | DateTimeDataPoint
  | BoolDataPoint
  | SpecialFunctionDataPoint;

/** Data-point name → data point, in table order. */
export type DataPointTable = Readonly<Record<string, DataPoint>>;

export interface ModuleDefinition {
  ramSize: number;
  eepromSize: number;
  schemaVersion: "zelkV1";
  dataPoints: Record<string, DataPoint>;
}

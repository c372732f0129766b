import { z } from "zod";
import { dataPointUnits, type ModuleDefinition } from "./dataPoint";

const bitIndex = z.number().int().min(0).max(15);
const parameter = z.number().int().min(0);

const fullParam = z.strictObject({ type: z.literal("fullParam"), param: parameter });
const bitParam = z.strictObject({ type: z.literal("bit"), param: parameter, bit: bitIndex });
const partialParam = z.strictObject({
  type: z.literal("partialParam"),
  param: parameter,
  bit: bitIndex,
  bitLength: z.number().int().min(1).max(15),
});
const multiParam = z.strictObject({
  type: z.literal("multiParam"),
  param: parameter,
  paramLength: z.number().int().min(0).max(16),
});

const common = {
  zelkWritable: z.boolean(),
  description: z.string().optional(),
  introducedFw: z.string().optional(),
  introducedPlc: z.string().optional(),
  override: z.string().optional(),
  extern: z.string().optional(),
};

const numberDataPoint = z.strictObject({
  ...common,
  type: z.enum(["unsigned", "signed"]),
  param: z.discriminatedUnion("type", [fullParam, partialParam, multiParam]),
  defaultValue: z.number().int().min(0),
  unit: z.enum(dataPointUnits).nullable(),
  maxValue: z.number().int().min(0).optional(),
  minValue: z.number().int().min(0).optional(),
  scale: z.number().optional(),
  offset: z.number().optional(),
});

const dataPointSchema = z.union([
  numberDataPoint,
  z.strictObject({ ...common, type: z.literal("ansiString"), param: multiParam, defaultValue: z.string() }),
  z.strictObject({
    ...common,
    type: z.literal("enum"),
    param: z.discriminatedUnion("type", [fullParam, partialParam]),
    defaultValue: z.number().int().min(0).max(0xffff),
    values: z.record(z.string(), z.number().int()),
  }),
  z.strictObject({
    ...common,
    type: z.enum(["date", "time"]),
    param: fullParam,
    defaultValue: z.number().int().min(0).max(0xffff),
  }),
  z.strictObject({ ...common, type: z.literal("bool"), param: bitParam, defaultValue: z.boolean() }),
  z.strictObject({ ...common, type: z.literal("specialFunction"), param: fullParam, value: z.number().int().min(0) }),
]);

/** The module-definition file that the Datapoint List page reads. */
export const moduleDefinitionSchema: z.ZodType<ModuleDefinition> = z.strictObject({
  ramSize: z.number().int().min(0),
  eepromSize: z.number().int().min(0),
  schemaVersion: z.literal("zelkV1"),
  dataPoints: z.record(z.string(), dataPointSchema),
});

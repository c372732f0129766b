import { z } from "zod";
import { timeOfDayPattern } from "./names";

export const weekdays = ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"] as const;
export type Weekday = (typeof weekdays)[number];

/** The days as the files and the central unit hold them, Monday 1 to Sunday 64; a day named twice counts once. */
export const weekdayBitmap = (days: readonly Weekday[]): number =>
  weekdays.reduce((bitmap, day, bit) => (days.includes(day) ? bitmap | (1 << bit) : bitmap), 0);

/** The days of a bitmap as above, Monday first. */
export const weekdaysOfBitmap = (bitmap: number): Weekday[] => weekdays.filter((_, bit) => (bitmap & (1 << bit)) !== 0);

export const inputActions = [
  "Standby Input",
  "Fire Alarm Input",
  "Damper Function Test Input",
  "Damper Close Input",
  "Damper Open Input",
  "Reset Detector Input",
  "Damper Error Input",
  "Force Open Input",
  "Detector Normal Operation Input",
] as const;
export const outputActions = [
  "Standby Output",
  "Fire Alarm Output",
  "Damper Function Test Output",
  "Damper Close Output",
  "Damper All Closed Output",
  "Damper Open Output",
  "Damper All Open Output",
  "Detector Service Output",
  "Damper Error Output",
  "Detector Error Output",
  "Force Open Output",
  "Communication Error Output",
] as const;
export type InputAction = (typeof inputActions)[number];
export type OutputAction = (typeof outputActions)[number];

export const isInputAction = (text: string): text is InputAction => (inputActions as readonly string[]).includes(text);
export const isOutputAction = (text: string): text is OutputAction => (outputActions as readonly string[]).includes(text);

export const damperProductIds = ["GZ5-1_004", "GZ5-0_004"] as const;
/** In the order the product lists show them. */
export const ioProductIds = ["GV8", "W38", "W63", "P49"] as const;
export const supportedProductIds = [...damperProductIds, ...ioProductIds] as const;
export type DamperProductId = (typeof damperProductIds)[number];
export type IoProductId = (typeof ioProductIds)[number];
export type SupportedProductId = DamperProductId | IoProductId;

export const isSupportedProduct = (text: string): text is SupportedProductId =>
  (supportedProductIds as readonly string[]).includes(text);
export const isSupportedDamperProduct = (text: string): text is DamperProductId =>
  (damperProductIds as readonly string[]).includes(text);
export const isSupportedIoProduct = (text: string): text is IoProductId =>
  (ioProductIds as readonly string[]).includes(text);

const bit = z.number().int().min(0).max(15);
const parameter = z.number().int().min(0).max(0x3fff);
const fireCellNumber = z.number().int().min(1).max(255);
const addressPart = z.number().int().min(0).max(63);

const functionTestSettingsSchema = z.discriminatedUnion("option", [
  z.object({
    option: z.literal("weekly_schedule"),
    selectedDays: z.array(z.enum(weekdays)),
    selectedTime: z.string().regex(timeOfDayPattern),
  }),
  z.object({ option: z.literal("modbus_input") }),
]);

const fireCellSchema = z.object({
  id: fireCellNumber,
  name: z.string(),
  functionTestSettings: functionTestSettingsSchema,
});

const addressSchema = z.object({ group: addressPart.optional(), station: addressPart.optional() });

const connectionCommon = {
  id: z.string(),
  position: z.number().int().min(1),
  name: z.string(),
  associatedFirecellIds: z.array(fireCellNumber),
};
const noAction = z.literal("");

const ioConnectionSchema = z.discriminatedUnion("type", [
  z.object({
    ...connectionCommon,
    type: z.literal("input"),
    action: z.union([z.enum(inputActions), noAction]),
    inputParameter: parameter,
    inputBit: bit,
  }),
  z.object({
    ...connectionCommon,
    type: z.enum(["output", "relay"]),
    action: z.union([z.enum(outputActions), noAction]),
    outputParameter: parameter,
    outputBit: bit,
  }),
  z.object({
    ...connectionCommon,
    type: z.literal("selectable"),
    action: z.union([z.enum(inputActions), z.enum(outputActions), noAction]),
    inputParameter: parameter,
    inputBit: bit,
    outputParameter: parameter,
    outputBit: bit,
  }),
]);

const namedPart = z.object({ id: z.string(), name: z.string(), enabled: z.boolean() });

const moduleSchema = z.discriminatedUnion("type", [
  z.object({
    id: z.string(),
    type: z.literal("Damper"),
    address: addressSchema,
    productId: z.enum(damperProductIds),
    dampers: z.array(namedPart),
    alarm: namedPart,
    associatedFirecells: z.array(fireCellNumber),
  }),
  z.object({
    id: z.string(),
    type: z.literal("IO"),
    address: addressSchema,
    productId: z.enum(ioProductIds),
    connections: z.array(ioConnectionSchema),
  }),
  z.object({
    id: z.string(),
    type: z.literal("unknownIo"),
    address: addressSchema,
    productId: z.array(z.enum(ioProductIds)),
    connections: z.array(ioConnectionSchema),
  }),
]);

export const projectSchema = z.object({
  settings: z.object({
    projectName: z.string(),
    watchdogTimeout: z.number().int().min(0).max(63),
    // The editor holds what the user typed; the compiler checks the four digits.
    pin: z.string(),
    language: z.enum(["English", "Swedish"]),
    do4: z.object({ fire: z.boolean(), functionTest: z.boolean(), nightMode: z.boolean(), sumAlarm: z.boolean() }),
  }),
  fireCells: z.array(fireCellSchema),
  modules: z.array(moduleSchema),
  // What a project read from a central unit keeps of the unit's own words, for the write back.
  unitWords: z.record(z.string(), z.array(z.number().int().min(0).max(0xffff))).optional(),
});

export type Project = z.infer<typeof projectSchema>;
export type ProjectSettings = Project["settings"];
export type ProjectLanguage = ProjectSettings["language"];
export type FireCell = z.infer<typeof fireCellSchema>;
export type FunctionTestSettings = z.infer<typeof functionTestSettingsSchema>;
export type ModuleAddress = z.infer<typeof addressSchema>;
export type IoConnection = z.infer<typeof ioConnectionSchema>;
export type IoConnectionKind = IoConnection["type"];
export type NamedPart = z.infer<typeof namedPart>;
export type ProjectModule = z.infer<typeof moduleSchema>;
export type DamperModule = Extract<ProjectModule, { type: "Damper" }>;
export type IoModule = Extract<ProjectModule, { type: "IO" }>;
export type UnknownIoModule = Extract<ProjectModule, { type: "unknownIo" }>;

/** Each value of a would-be project that the project schema refuses: where it is, what it is and why. */
export function refusedProjectValues(candidate: unknown): string[] {
  const checked = projectSchema.safeParse(candidate);
  if (checked.success) return [];
  return checked.error.issues.map((issue) => {
    const value = issue.path.reduce<unknown>((node, part) => (node as Record<PropertyKey, unknown> | undefined)?.[part], candidate);
    return `${issue.path.join(".")}: ${JSON.stringify(value)} (${issue.message})`;
  });
}

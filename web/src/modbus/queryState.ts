// The helper's step and choices, kept in the page address's query string.

import { z } from "zod";
import { centralUnits, modbusDevices, type CentralUnit, type ModbusDevice } from "./categories";

export type ModbusPageState =
  | { page: "centralUnit"; centralUnit?: CentralUnit }
  | { page: "device"; centralUnit: CentralUnit; device?: ModbusDevice }
  | { page: "result"; centralUnit: CentralUnit; device: ModbusDevice };

const central = z.enum(centralUnits);
const device = z.enum(modbusDevices);
// Read and checked for links that carry them; never written or used.
const extras = { action: z.string().optional(), dataPoints: z.string().optional() };

const querySchema = z.discriminatedUnion("page", [
  z.object({ page: z.literal("centralUnit"), centralUnit: central.optional(), ...extras }),
  z.object({ page: z.literal("device"), centralUnit: central, device: device.optional(), ...extras }),
  z.object({ page: z.literal("result"), centralUnit: central, device, ...extras }),
]);

const firstStep: ModbusPageState = { page: "centralUnit" };

export function readPageState(search: string): ModbusPageState {
  const query = Object.fromEntries(new URLSearchParams(search));
  if (query.page === undefined) return firstStep;
  const parsed = querySchema.safeParse(query);
  if (!parsed.success) {
    console.error("Parse failure: ", parsed.error.message);
    return firstStep;
  }
  const { action: _action, dataPoints: _dataPoints, ...state } = parsed.data;
  return state as ModbusPageState;
}

export function writePageState(state: ModbusPageState): string {
  const query = new URLSearchParams({ page: state.page });
  if (state.centralUnit) query.set("centralUnit", state.centralUnit);
  if (state.page !== "centralUnit" && state.device) query.set("device", state.device);
  return `?${query.toString()}`;
}

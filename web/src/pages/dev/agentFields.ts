// Reading the agent's module records, shared by the Manager and Agent View.

import { compareZelkAddr, type DataValue, type ModuleInfo, type ZelkAddr } from "../../api";

export type AgentModule = readonly [ZelkAddr, ModuleInfo];

export function fieldValue<T>(field: DataValue<T>): T | undefined {
  return typeof field === "object" && "value" in field ? field.value : undefined;
}

export function isSilent(module: ModuleInfo): boolean {
  const type = module.deviceType;
  return typeof type === "object" && "error" in type && type.error.type === "/errors/silent";
}

// The time of a reading on the UTC clock, as HH:MM:SS.
export function readingTime(time: Date): string {
  return time.toISOString().slice(11, 19);
}

export function fieldText<T>(field: DataValue<T>): string {
  if (field === "notApplicable") return "-";
  if (field === "none") return "...";
  return "error" in field ? field.error.title : String(field.value);
}

export function fieldTime<T>(field: DataValue<T>): string | undefined {
  return typeof field === "object" ? readingTime(field.time) : undefined;
}

export function inModuleOrder(modules: readonly AgentModule[]): AgentModule[] {
  return [...modules].sort(([a], [b]) => compareZelkAddr(a, b));
}

import type { ModuleAddress } from "./project";

const part = (value: number | undefined) => (value === undefined ? "--" : String(value).padStart(2, "0"));

/** Group and station with two digits each and a colon, "--" for a missing part. */
export const formatModuleAddress = (address: ModuleAddress): string => `${part(address.group)}:${part(address.station)}`;

export const sameAddress = (a: ModuleAddress, b: ModuleAddress): boolean =>
  a.group === b.group && a.station === b.station;

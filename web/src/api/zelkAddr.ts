// Module addresses: their text form, parsing, order and equality, and the
// other checks that the connect dialog shares.

import { z } from "./zodSetup";

export type ZelkAddr = { group: number; station: number };

// An address while it is being entered: either part may be missing.
export type PartialZelkAddr = { group?: number; station?: number };

const twoDigits = (n: number | undefined) => (n === undefined ? "--" : String(n).padStart(2, "0"));

export function zelkAddrToString(addr: PartialZelkAddr | undefined): string {
  return `${twoDigits(addr?.group)}:${twoDigits(addr?.station)}`;
}

// Group 0 to 63, station 1 to 63, each with a leading zero allowed.
export const zelkAddrPattern = /^(\d|[0-5]\d|6[0-3]):(0?[1-9]|[1-5]\d|6[0-3])$/;

export function parseZelkAddr(text: string): ZelkAddr | undefined {
  const match = zelkAddrPattern.exec(text);
  if (!match) return undefined;
  return { group: Number(match[1]), station: Number(match[2]) };
}

export const zelkAddrTextSchema = z
  .string()
  .regex(zelkAddrPattern, "Invalid ZELK address")
  .transform((text) => parseZelkAddr(text)!);

const key = (addr: PartialZelkAddr) => (addr.group ?? -1) * 64 + (addr.station ?? 0);

export function compareZelkAddr(a: PartialZelkAddr, b: PartialZelkAddr): number {
  return key(a) - key(b);
}

export function zelkAddrEquals(a: PartialZelkAddr, b: PartialZelkAddr): boolean {
  return key(a) === key(b);
}

export const baudrates = [300, 600, 1200, 2400, 4800, 9600, 19200] as const;
export type Baudrate = (typeof baudrates)[number];

export const baudrateSchema = z
  .number()
  .refine((rate): rate is Baudrate => (baudrates as readonly number[]).includes(rate), "Invalid baudrate");

const ipv4Part = "(25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]?\\d)";
const port = "([1-9]\\d{0,3}|[1-5]\\d{4}|6[0-4]\\d{3}|65[0-4]\\d{2}|655[0-2]\\d|6553[0-5])";

// An IPv4 address, optionally with ":" and a port.
export const ipv4WithPortPattern = new RegExp(`^${ipv4Part}(\\.${ipv4Part}){3}(:${port})?$`);

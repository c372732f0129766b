// What a Modbus master uses for one value: slave, register or coil
// addresses, bit, and function codes, with what is missing to know them.

import type { DataPoint } from "../catalogue/dataPoint";

export type ModbusMode = "register" | "coil";
export type ModbusBase = "0" | "1";

export interface BusAddress {
  group?: number;
  station?: number;
}

// The smoke-control central unit answers for itself at this slave.
export const centralSlave = 60;
// Its cached status of the module at slave s is register 256 + s.
export const cachedStatusRegister = 256;

export function slaveAddress(address: BusAddress): number | undefined {
  const { group, station } = address;
  if (group === undefined || station === undefined) return undefined;
  if (group === 0) return station;
  if (group >= 61 && group <= 63) return (group - 60) * 64 + station;
  return undefined;
}

export type Missing = "fireCells" | "notCoil" | "zelkAddress" | "modbusBase";

export interface RowAddressing {
  slave: number | "zelkAddress";
  addresses: number[] | Missing;
  bit: number | "fullRegister" | "coilBits" | "fireCells";
  readCode?: 1 | 3;
  writeCode?: 5 | 6;
}

export interface AddressingInput {
  dataPoint: DataPoint | undefined; // undefined: a fire-cell value without a chosen cell
  writable: boolean;
  isBool: boolean;
  mode: ModbusMode;
  cachedStatus: boolean; // a status flag read from the central unit
  address: BusAddress;
  base: ModbusBase | undefined;
}

function parameters(dataPoint: DataPoint): number[] {
  const location = dataPoint.param;
  if (location.type === "multiParam") return Array.from({ length: location.paramLength }, (_, i) => location.param + i);
  return [location.param];
}

export function modbusAddressing(input: AddressingInput): RowAddressing {
  const { dataPoint, mode, base } = input;
  const moduleSlave = slaveAddress(input.address);
  const cached = input.cachedStatus && input.isBool;
  const slave = cached ? centralSlave : (moduleSlave ?? "zelkAddress");

  const oneBit = dataPoint?.param.type === "bit" ? dataPoint.param.bit : undefined;
  const readCode = mode === "register" ? 3 : input.isBool ? 1 : undefined;
  // A value that is no coil gets no coil write code either.
  const writeCode = input.writable ? (mode === "register" ? 6 : input.isBool ? 5 : undefined) : undefined;

  let addresses: number[] | Missing;
  if (cached) addresses = moduleSlave === undefined ? "zelkAddress" : [cachedStatusRegister + moduleSlave];
  else if (!dataPoint) addresses = "fireCells";
  else addresses = parameters(dataPoint);

  let bit: RowAddressing["bit"] = !dataPoint ? "fireCells" : oneBit ?? "fullRegister";
  if (mode === "coil") {
    if (Array.isArray(addresses)) addresses = oneBit === undefined ? "notCoil" : addresses.map((register) => register * 16 + oneBit);
    if (bit !== "fireCells") bit = "coilBits";
  }
  if (base === undefined) addresses = "modbusBase";
  else if (base === "1" && Array.isArray(addresses)) addresses = addresses.map((a) => a + 1);

  return { slave, addresses, bit, ...(readCode ? { readCode } : {}), ...(writeCode ? { writeCode } : {}) };
}

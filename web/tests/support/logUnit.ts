// A unit with an event log in its EEPROM for log viewer tests: words in a
// map, range reads and bit writes recorded.

import type { ApiResult } from "../../src/api/apiResult";
import type { ZelkUnitConnection } from "../../src/api/zelkUnitConnection";

export interface LogLayout {
  start: number;
  size: number;
  oldest: number;
  next: number;
  latest: number;
  command: number;
}

export class LogUnit {
  words = new Map<number, number>();
  typeEnquiry: ApiResult<string> = { type: "ok", value: "GZ6-1 2.0.0" };
  bitWrites: { parameter: number; bit: number; value: boolean }[] = [];
  rangeReads: [number, number][] = [];
  failBitWrite = false;

  setHeader(layout: LogLayout) {
    const values = [1, layout.start, layout.size, 1, layout.next, layout.oldest, layout.latest, 0x3021, 0x6000, 0, layout.command, 0];
    values.forEach((value, i) => this.words.set(4096 + i, value));
  }

  // An EEPROM change of `parameter` from `oldValue` to `newValue`.
  setEntry(address: number, entry: { resource?: number; date?: number; time?: number; seqnr?: number; paramNr: number; newValue: number; oldValue: number }) {
    const values = [entry.resource ?? 1, entry.date ?? 0x3021, entry.time ?? 0x6000, entry.seqnr ?? 1, 0, entry.paramNr, entry.newValue, entry.oldValue];
    values.forEach((value, i) => this.words.set(address + i, value));
  }

  async getTypeEnquiry(): Promise<ApiResult<string>> {
    return this.typeEnquiry;
  }

  async getParameterRange(_memType: string, start: number, count: number): Promise<ApiResult<number[]>> {
    this.rangeReads.push([start, count]);
    return { type: "ok", value: Array.from({ length: count }, (_, i) => this.words.get(start + i) ?? 0) };
  }

  async setParameterBit(_memType: string, parameter: number, bit: number, value: boolean): Promise<ApiResult<boolean>> {
    this.bitWrites.push({ parameter, bit, value });
    if (this.failBitWrite) throw new Error("request failed");
    const old = this.words.get(parameter) ?? 0;
    this.words.set(parameter, value ? old | (1 << bit) : old & ~(1 << bit));
    return { type: "ok", value };
  }

  asConnection(): ZelkUnitConnection {
    return this as unknown as ZelkUnitConnection;
  }
}

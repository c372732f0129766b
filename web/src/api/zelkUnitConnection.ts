// A bus connection bound to one unit on it.

import type { ApiResult } from "./apiResult";
import type { MemType, ZelkUnit } from "./connectionProps";
import type { CfgProgress } from "./schemas";
import type { CfgUploadResult, Listener, ReleaseOutcome, ZelkBusConnection } from "./zelkBusConnection";

export class ZelkUnitConnection {
  readonly busConnection: ZelkBusConnection;
  readonly unit: ZelkUnit;

  constructor(busConnection: ZelkBusConnection, unit: ZelkUnit) {
    this.busConnection = busConnection;
    this.unit = unit;
  }

  getTypeEnquiry(): Promise<ApiResult<string>> {
    return this.busConnection.getTypeEnquiry(this.unit);
  }
  getParameter(memType: MemType, index: number): Promise<ApiResult<number>> {
    return this.busConnection.getParameter(this.unit, memType, index);
  }
  setParameter(memType: MemType, index: number, value: number): Promise<ApiResult<number>> {
    return this.busConnection.setParameter(this.unit, memType, index, value);
  }
  getParameterBit(memType: MemType, index: number, bit: number): Promise<ApiResult<boolean>> {
    return this.busConnection.getParameterBit(this.unit, memType, index, bit);
  }
  setParameterBit(memType: MemType, index: number, bit: number, value: boolean): Promise<ApiResult<boolean>> {
    return this.busConnection.setParameterBit(this.unit, memType, index, bit, value);
  }
  getParameterRange(memType: MemType, start: number, count: number): Promise<ApiResult<number[]>> {
    return this.busConnection.getParameterRange(this.unit, memType, start, count);
  }
  setParameterRange(memType: MemType, start: number, values: number[]): Promise<ApiResult<number[]>> {
    return this.busConnection.setParameterRange(this.unit, memType, start, values);
  }
  getParameterString(start: number): Promise<ApiResult<string>> {
    return this.busConnection.getParameterString(this.unit, start);
  }
  setParameterString(start: number, text: string): Promise<ApiResult<string>> {
    return this.busConnection.setParameterString(this.unit, start, text);
  }
  uploadCfg(cfgText: string, onProgress: (progress: CfgProgress) => void): [() => void, Promise<CfgUploadResult>] {
    return this.busConnection.uploadCfg(this.unit, cfgText, onProgress);
  }
  subscribeTypeEnquiry(listener: Listener<string>): () => void {
    return this.busConnection.subscribeTypeEnquiry(this.unit, listener);
  }
  subscribeParameter(memType: MemType, index: number, listener: Listener<number>): () => void {
    return this.busConnection.subscribeParameter(this.unit, memType, index, listener);
  }
  subscribeBit(memType: MemType, index: number, bit: number, listener: Listener<boolean>): () => void {
    return this.busConnection.subscribeBit(this.unit, memType, index, bit, listener);
  }
  subscribeString(start: number, listener: Listener<string>): () => void {
    return this.busConnection.subscribeString(this.unit, start, listener);
  }
  disconnect(): Promise<ReleaseOutcome> {
    return this.busConnection.disconnect();
  }
}

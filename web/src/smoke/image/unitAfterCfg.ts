// For tests: the central unit's parameters once a CFG text has been written into it.

import { rawCfgWrites } from "../../cfg/cfgText";

const watchdogParam = 66;
const watchdogTrigger = 0x8000;

/**
 * Its writes in text order, later words over earlier ones. Written over the parameters a unit
 * held before, and cut after a number of words as a write that stopped short leaves it.
 */
export function unitAfterCfg(cfgText: string, { over = [], cutAfter = Infinity }: { over?: readonly number[]; cutAfter?: number } = {}): number[] {
  const params = [...over];
  const writes = rawCfgWrites(cfgText);
  for (const [param, value] of writes.slice(0, cutAfter)) params[param] = value;
  // The unit acts on the watchdog trigger bit the smoke CFG text sets last, and clears it.
  if (cutAfter >= writes.length && params[watchdogParam] !== undefined) params[watchdogParam] &= ~watchdogTrigger;
  return params;
}

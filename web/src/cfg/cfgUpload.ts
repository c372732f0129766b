import type { ApiErrorKind } from "../api/apiResult";
import type { ZelkUnit } from "../api/connectionProps";
import type { CfgProgress } from "../api/schemas";
import type { CfgRefusal, CfgUploadResult } from "../api/zelkBusConnection";
import { endsWithTriggerWrite } from "./cfgText";

/** What stopped an upload: an error kind, or the gateway's refusal of the text. */
export type UploadFailure = ApiErrorKind | CfgRefusal;

/** A unit that answered every write, but `notTaken` of them with another value than was written. */
export interface NotTaken {
  notTaken: number;
}

/** How one unit's write ended: every value taken, some not taken, or stopped by a failure. */
export type UnitOutcome = "completed" | NotTaken | UploadFailure;

/** A unit's share of an upload: waiting, a fraction while written, or how its write ended. */
export type UnitProgress = "waiting" | number | UnitOutcome;
export type UploadState = "confirm" | "uploading" | "completed" | "notTaken" | UploadFailure;

export const isNotTaken = (p: UnitProgress | UploadState): p is NotTaken => typeof p === "object" && "notTaken" in p;

export const isUploadFailure = (p: UnitProgress): p is UploadFailure =>
  typeof p === "object" ? !isNotTaken(p) : typeof p === "string" && p !== "waiting" && p !== "completed";

/**
 * What a unit made of a CFG write, read from the gateway's events: its progress events (each
 * saying whether the unit answered the value written) and the upload's result. The write is
 * whole only when the stream completed and every write was taken; a trigger write that by
 * design reads back otherwise (the smoke configuration's last write) does not count as refused.
 */
export function readCfgWrite(cfgText: string, events: readonly CfgProgress[], result: CfgUploadResult): UnitOutcome {
  if (result !== "completed") return result;
  const triggerAtEnd = endsWithTriggerWrite(cfgText);
  const notTaken = events.filter((event) => !event.writeSuccessful && !(triggerAtEnd && event.progress === 1)).length;
  return notTaken === 0 ? "completed" : { notTaken };
}

/** Starts one unit's upload: a cancellation of its progress reports and the final result. */
export type UnitUploader = (
  unit: ZelkUnit,
  onProgress: (progress: CfgProgress) => void,
) => [cancel: () => void, result: Promise<CfgUploadResult>];

// A word of text is 5 characters and costs 20 characters of 11 bits on a 4800 baud bus.
const charactersPerWord = 5;
const busCharactersPerWord = 20;
const busCharactersPerSecond = 4800 / 11;

export function estimatedSeconds(cfgText: string, unitCount: number): number {
  return ((cfgText.length / charactersPerWord) * busCharactersPerWord * unitCount) / busCharactersPerSecond;
}

/** Below 100 seconds in seconds, else in minutes; both rounded up. */
export function estimateText(seconds: number): { unit: "seconds" | "minutes"; time: number } {
  return seconds < 100 ? { unit: "seconds", time: Math.ceil(seconds) } : { unit: "minutes", time: Math.ceil(seconds / 60) };
}

/** The mean over the units: 1 when done or failed, 0 while waiting, else the fraction written. */
export function overallProgress(progress: readonly UnitProgress[]): number {
  if (progress.length === 0) return 0;
  const share = (p: UnitProgress) => (p === "waiting" ? 0 : typeof p === "number" ? p : 1);
  return progress.reduce<number>((sum, p) => sum + share(p), 0) / progress.length;
}

/** The unit being written: the first whose progress is a fraction. */
export function currentUnitIndex(progress: readonly UnitProgress[]): number | undefined {
  const index = progress.findIndex((p) => typeof p === "number");
  return index < 0 ? undefined : index;
}

/**
 * Writes to the units one after another, stopping at the first failure; a unit that did not take
 * every value does not stop the others. Each change of the progress list goes to `onProgress`;
 * the result is "completed" when every unit took every value, "notTaken" when some did not, or
 * the failure that stopped it.
 */
export async function uploadInTurn(
  cfgText: string,
  units: readonly ZelkUnit[],
  upload: UnitUploader,
  onProgress: (progress: UnitProgress[]) => void,
  cancelled: () => boolean = () => false,
): Promise<"completed" | "notTaken" | UploadFailure> {
  const progress: UnitProgress[] = units.map(() => "waiting");
  const report = () => onProgress([...progress]);
  report();
  for (const [index, unit] of units.entries()) {
    const events: CfgProgress[] = [];
    const [cancel, result] = upload(unit, (event) => {
      events.push(event);
      progress[index] = event.progress;
      report();
    });
    const outcome = readCfgWrite(cfgText, events, await result);
    cancel();
    if (cancelled()) return isNotTaken(outcome) ? "notTaken" : outcome;
    progress[index] = outcome;
    report();
    if (isUploadFailure(outcome)) return outcome;
  }
  return progress.some(isNotTaken) ? "notTaken" : "completed";
}

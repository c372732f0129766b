import type { ApiErrorKind } from "../api/apiResult";
import type { ZelkUnit } from "../api/connectionProps";
import type { CfgProgress } from "../api/schemas";
import type { CfgRefusal, CfgUploadResult } from "../api/zelkBusConnection";

/** What stopped an upload: an error kind, or the gateway's refusal of the text. */
export type UploadFailure = ApiErrorKind | CfgRefusal;

/** A unit's share of an upload: waiting, a fraction while written, completed, or the failure that stopped it. */
export type UnitProgress = "waiting" | number | "completed" | UploadFailure;
export type UploadState = "confirm" | "uploading" | "completed" | UploadFailure;

export const isUploadFailure = (p: UnitProgress): p is UploadFailure =>
  typeof p === "object" || (typeof p === "string" && p !== "waiting" && p !== "completed");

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
 * Writes to the units one after another, stopping at the first failure. Each change of the
 * progress list goes to `onProgress`; the result is "completed" or the error that stopped it.
 */
export async function uploadInTurn(
  units: readonly ZelkUnit[],
  upload: UnitUploader,
  onProgress: (progress: UnitProgress[]) => void,
  cancelled: () => boolean = () => false,
): Promise<CfgUploadResult> {
  const progress: UnitProgress[] = units.map(() => "waiting");
  const report = () => onProgress([...progress]);
  report();
  for (const [index, unit] of units.entries()) {
    const [cancel, result] = upload(unit, ({ progress: fraction }) => {
      progress[index] = fraction;
      report();
    });
    const outcome = await result;
    cancel();
    if (cancelled()) return outcome;
    progress[index] = outcome;
    report();
    if (outcome !== "completed") return outcome;
  }
  return "completed";
}

import { describe, expect, it } from "vitest";
import type { ZelkUnit } from "../api/connectionProps";
import type { CfgUploadResult } from "../api/zelkBusConnection";
import { currentUnitIndex, estimatedSeconds, estimateText, overallProgress, uploadInTurn, type UnitProgress, type UnitUploader } from "./cfgUpload";

describe("estimate", () => {
  it.each([
    [5000, 2, 91.67, { unit: "seconds", time: 92 }],
    [20000, 2, 366.67, { unit: "minutes", time: 7 }],
    [2000, 1, 18.33, { unit: "seconds", time: 19 }],
    [5455, 2, 100.01, { unit: "minutes", time: 2 }],
  ])("%i characters to %i units take %f s", (length, units, seconds, text) => {
    const estimate = estimatedSeconds("x".repeat(length), units);
    expect(estimate).toBeCloseTo(seconds, 2);
    expect(estimateText(estimate)).toEqual(text);
  });
});

describe("progress", () => {
  it.each<[UnitProgress[], number, number | undefined]>([
    [["completed", 0.5, "waiting", "waiting"], 0.375, 1],
    [["completed", "silent", "waiting"], 2 / 3, undefined],
    [[0, "waiting"], 0, 0],
    [[], 0, undefined],
  ])("%j is %f overall with unit %s being written", (progress, overall, current) => {
    expect(overallProgress(progress)).toBeCloseTo(overall);
    expect(currentUnitIndex(progress)).toBe(current);
  });
});

/** An uploader whose units answer from a script: progress fractions, then a result. */
function scripted(results: Record<string, CfgUploadResult>) {
  const calls: string[] = [];
  const upload: UnitUploader = (unit, onProgress) => {
    const name = unit === "central" ? "central" : `${unit.group}:${unit.station}`;
    calls.push(name);
    let cancelled = false;
    const result = (async () => {
      await Promise.resolve();
      if (!cancelled) onProgress({ progress: 0.5, writeSuccessful: true });
      await Promise.resolve();
      return results[name] ?? "completed";
    })();
    return [() => (cancelled = true), result];
  };
  return { upload, calls };
}

describe("uploadInTurn", () => {
  const units: ZelkUnit[] = [{ group: 0, station: 1 }, { group: 0, station: 2 }, "central"];

  it("writes every unit in turn", async () => {
    const { upload, calls } = scripted({});
    const reports: UnitProgress[][] = [];
    expect(await uploadInTurn(units, upload, (p) => reports.push(p))).toBe("completed");
    expect(calls).toEqual(["0:1", "0:2", "central"]);
    expect(reports).toEqual([
      ["waiting", "waiting", "waiting"],
      [0.5, "waiting", "waiting"],
      ["completed", "waiting", "waiting"],
      ["completed", 0.5, "waiting"],
      ["completed", "completed", "waiting"],
      ["completed", "completed", 0.5],
      ["completed", "completed", "completed"],
    ]);
  });

  it("stops at the first failing unit and starts again from the first on retry", async () => {
    const { upload, calls } = scripted({ "0:2": "silent" });
    let last: UnitProgress[] = [];
    expect(await uploadInTurn(units, upload, (p) => (last = p))).toBe("silent");
    expect(last).toEqual(["completed", "silent", "waiting"]);
    expect(await uploadInTurn(units, upload, (p) => (last = p))).toBe("silent");
    expect(calls).toEqual(["0:1", "0:2", "0:1", "0:2"]);
  });

  it("reports nothing more once cancelled", async () => {
    const { upload, calls } = scripted({});
    let stopped = false;
    const reports: UnitProgress[][] = [];
    const result = uploadInTurn(units, upload, (p) => {
      reports.push(p);
      if (p[0] === 0.5) stopped = true;
    }, () => stopped);
    expect(await result).toBe("completed");
    expect(calls).toEqual(["0:1"]);
    expect(reports.at(-1)).toEqual([0.5, "waiting", "waiting"]);
  });
});

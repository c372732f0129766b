import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { completedEvent, failedEvent, MockApi, problem, progressEvent } from "../../tests/support/mockApi";
import { ApiServerConnection } from "../api/apiServerConnection";
import type { ZelkUnit } from "../api/connectionProps";
import { ZelkBusConnection, type CfgUploadResult } from "../api/zelkBusConnection";
import { writeCfgText } from "./cfgText";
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
    expect(await uploadInTurn("P0000 0001", units, upload, (p) => reports.push(p))).toBe("completed");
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
    expect(await uploadInTurn("P0000 0001", units, upload, (p) => (last = p))).toBe("silent");
    expect(last).toEqual(["completed", "silent", "waiting"]);
    expect(await uploadInTurn("P0000 0001", units, upload, (p) => (last = p))).toBe("silent");
    expect(calls).toEqual(["0:1", "0:2", "0:1", "0:2"]);
  });

  it("reports nothing more once cancelled", async () => {
    const { upload, calls } = scripted({});
    let stopped = false;
    const reports: UnitProgress[][] = [];
    const result = uploadInTurn("P0000 0001", units, upload, (p) => {
      reports.push(p);
      if (p[0] === 0.5) stopped = true;
    }, () => stopped);
    expect(await result).toBe("completed");
    expect(calls).toEqual(["0:1"]);
    expect(reports.at(-1)).toEqual([0.5, "waiting", "waiting"]);
  });
});

// What the gateway streams for one unit, through the API client and the one
// reading of the outcome that every CFG writer uses.
describe("the outcome of a write as the gateway streams it", () => {
  let api: MockApi;
  beforeAll(async () => {
    api = await MockApi.start();
  });
  afterAll(() => api.close());
  beforeEach(() => api.reset());

  const units: ZelkUnit[] = [{ group: 0, station: 1 }, { group: 0, station: 2 }];
  const plain = "P0100 0001 0002 0003";
  // The smoke form of a configuration with the settings word 0005: its last write is 8005.
  const smoke = writeCfgText([...Array<number | undefined>(66), 5, 1], "smokeConfig");
  const took = (n: number) => Array.from({ length: n }, (_, i) => progressEvent((i + 1) / n));
  const refusing = (n: number, refused: number[]) => Array.from({ length: n }, (_, i) => progressEvent((i + 1) / n, !refused.includes(i)));
  const smokeWrites = 9; // 0040 0041, 0106 0107, 0042 0043, 0040 0041, 0042

  it.each<[string, string, string[][], string, UnitProgress[]]>([
    ["every write taken", plain, [[...took(4), completedEvent], [...took(4), completedEvent]], "completed", ["completed", "completed"]],
    ["the first unit refused two values", plain, [[...refusing(4, [1, 3]), completedEvent], [...took(4), completedEvent]], "notTaken", [{ notTaken: 2 }, "completed"]],
    ["the smoke form's trigger word read back without its bit", smoke, [[...refusing(smokeWrites, [smokeWrites - 1]), completedEvent], [...took(smokeWrites), completedEvent]], "completed", ["completed", "completed"]],
    ["the smoke form's trigger word and one more refused", smoke, [[...refusing(smokeWrites, [2, smokeWrites - 1]), completedEvent], [...took(smokeWrites), completedEvent]], "notTaken", [{ notTaken: 1 }, "completed"]],
    ["a last write of a plain text refused", "P0042 8005", [[...refusing(1, [0]), completedEvent], [...took(1), completedEvent]], "notTaken", [{ notTaken: 1 }, "completed"]],
    ["a failed write", plain, [[...took(2), failedEvent(problem("silent"))]], "silent", ["silent", "waiting"]],
    ["a stream cut after its last write", plain, [took(4)], "zelkServerError", ["zelkServerError", "waiting"]],
    ["a refused value, then the second unit fails", plain, [[...refusing(4, [0]), completedEvent], [progressEvent(0.25), failedEvent(problem("double-addressing"))]], "doubleAddressing", [{ notTaken: 1 }, "doubleAddressing"]],
  ])("%s", async (_name, cfgText, streams, result, last) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bus = new ZelkBusConnection(new ApiServerConnection(api.serverAddress, api.token), { type: "net", socketAddr: "127.0.0.1" });
    streams.forEach((events, index) => api.on("POST", `net/127.0.0.1/units/00%3A0${index + 1}/cfg`, { events }));
    let reported: UnitProgress[] = [];
    const outcome = await uploadInTurn(cfgText, units, (unit, onProgress) => bus.uploadCfg(unit, cfgText, onProgress), (p) => (reported = p));
    expect(outcome).toBe(result);
    expect(reported).toEqual(last);
  });
});

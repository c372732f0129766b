import { describe, expect, it } from "vitest";
import { moduleInfo, silentField, value } from "../../../tests/support/devPages";
import type { AgentState, ModuleInfo } from "../../api/schemas";
import { testTranslate } from "../project/testTranslate";
import { candidateProductIds, interpretAgentState, proposedProject, ScanFeedError, stepAfter, type ScanResult, type ScanStep } from "./busScan";

const entry = (group: number, station: number, fields: Partial<ModuleInfo>): AgentState["modules"][number] => [
  { group, station },
  moduleInfo(fields),
];
const typed = (deviceType: string, variant?: number, option?: number) => ({
  deviceType: value(deviceType),
  ...(variant === undefined ? {} : { variant: value(variant) }),
  ...(option === undefined ? {} : { option: value(option) }),
});
const state = (...modules: AgentState["modules"]): AgentState => ({ active: true, modules });
const doubleAddressed = { time: new Date(0), error: { type: "/errors/double-addressing" as const, title: "", detail: "" } };

describe("candidateProductIds", () => {
  it.each([
    ["GZ5", 1, 15, ["GZ5-1_015", "GZ5-1_004", "GZ5-1", "GZ5"]],
    ["W38", 0, 7, ["W38-0_007", "W38-0", "W38"]],
    ["P49", undefined, 2, ["P49"]],
    ["GV8", 2, undefined, ["GV8-2", "GV8"]],
  ] as const)("%s variant %s option %s", (type, variant, option, expected) => {
    expect(candidateProductIds(type, variant, option)).toEqual(expected);
  });
});

describe("interpretAgentState", () => {
  it("makes known modules from the first supported candidate and counts the others by their first candidate", () => {
    const result = interpretAgentState(
      state(
        entry(0, 1, typed("GZ5-1 V3.90", 1, 15)),
        entry(0, 2, typed("W38", 0, 1)),
        entry(0, 3, { deviceType: silentField }),
        entry(0, 4, typed("Q11", 2, 3)),
        entry(0, 5, { deviceType: doubleAddressed }),
        entry(0, 6, typed("Q11", 2, 3)),
        entry(0, 60, typed("GZ5", 1, 4)),
        entry(61, 7, typed("GZ5", 0, 4)),
      ),
    );
    // GZ5 variant 1 option 15 is not supported; the fallback with option 004 is.
    expect(result.known).toEqual([
      { productId: "GZ5-1_004", address: { group: 0, station: 1 } },
      { productId: "W38", address: { group: 0, station: 2 } },
      { productId: "GZ5-0_004", address: { group: 61, station: 7 } },
    ]);
    expect(result.unknown).toEqual([["Q11-2_003", 2]]);
    expect(result.highestAddress).toEqual({ group: 61, station: 7 });
    expect(result.progress).toBeCloseTo(8 / 252);
  });

  it.each(["none", "notApplicable"] as const)("fails on a device type that is %s", (deviceType) => {
    const feed = state(entry(0, 1, typed("W38")), entry(0, 12, { deviceType }));
    expect(() => interpretAgentState(feed)).toThrow(ScanFeedError);
    expect(() => interpretAgentState(feed)).toThrow(`Module at 00:12 has a device type of '${deviceType}'.`);
  });

  it("passes over an unread device type above station 59", () => {
    expect(interpretAgentState(state(entry(0, 61, { deviceType: "none" }))).known).toEqual([]);
  });
});

describe("an address whose enquiry failed", () => {
  const at = (ms: number) => new Date(ms);
  const failed = (type: string, ms: number) => ({ deviceType: { time: at(ms), error: { type: `/errors/${type}` as const, title: "", detail: "" } } }) as Partial<ModuleInfo>;
  const sweep = (...modules: AgentState["modules"]) => {
    const seen = new Set(modules.map(([{ group, station }]) => group * 64 + station));
    const rest = Array.from({ length: 252 }, (_, i) => ({ group: [0, 61, 62, 63][Math.floor(i / 63)]!, station: (i % 63) + 1 }))
      .filter(({ group, station }) => !seen.has(group * 64 + station))
      .map((address) => [address, moduleInfo({ deviceType: silentField })] as AgentState["modules"][number]);
    return state(...modules, ...rest);
  };

  it("is asked again, and given up with its reason only when the next enquiry fails too", () => {
    const failures = new Map();
    const first = interpretAgentState(
      sweep(entry(0, 5, failed("double-addressing", 10)), entry(0, 6, failed("invalid-reply", 10)), entry(0, 7, failed("failed-sending", 10)), entry(0, 8, typed("W38"))),
      failures,
    );
    expect(first.askingAgain).toEqual([{ group: 0, station: 5 }, { group: 0, station: 6 }, { group: 0, station: 7 }]);
    expect(stepAfter(first)).toBe("scanning");

    // The agent's next round: 00:05 still two modules, 00:06 answers, 00:07 is silent now.
    const second = interpretAgentState(
      sweep(entry(0, 5, failed("double-addressing", 20)), entry(0, 6, typed("GZ5", 1, 4)), entry(0, 7, failed("silent", 20)), entry(0, 8, typed("W38"))),
      failures,
    );
    expect(second.askingAgain).toEqual([]);
    expect(second.known.map(({ address }) => address.station)).toEqual([6, 8]);
    expect(second.unidentified).toEqual([
      { address: { group: 0, station: 5 }, error: "doubleAddressing" },
      { address: { group: 0, station: 7 }, error: "failedSending" },
    ]);
    expect(stepAfter(second)).toBe("success");
  });

  it("is asked again while the agent has not yet come back to it", () => {
    const failures = new Map();
    interpretAgentState(sweep(entry(0, 5, failed("invalid-reply", 10))), failures);
    expect(interpretAgentState(sweep(entry(0, 5, failed("invalid-reply", 10))), failures).askingAgain).toEqual([{ group: 0, station: 5 }]);
  });
});

describe("stepAfter", () => {
  const none = { unknown: [], unidentified: [], askingAgain: [] };
  const all = (known: number): ScanResult => ({ ...none, progress: 1, known: Array.from({ length: known }, () => ({ productId: "W38" as const, address: { group: 0, station: 1 } })) });
  it.each([
    [{ ...none, progress: 251 / 252, known: [] }, "scanning"],
    [all(0), "failure"],
    [all(2), "success"],
    [{ ...all(2), askingAgain: [{ group: 0, station: 5 }] }, "scanning"],
  ] satisfies [ScanResult, ScanStep][])("%#", (result, step) => {
    expect(stepAfter(result)).toBe(step);
  });

  it("ends when the agent has listed every address", () => {
    const full = state(
      ...Array.from({ length: 252 }, (_, i) => entry([0, 61, 62, 63][Math.floor(i / 63)], (i % 63) + 1, i === 0 ? typed("P49") : { deviceType: silentField })),
    );
    const result = interpretAgentState(full);
    expect(result.progress).toBe(1);
    expect(stepAfter(result)).toBe("success");
  });
});

describe("proposedProject", () => {
  it("puts every known module into fire cell 1 of a default project", () => {
    const project = proposedProject(testTranslate, [
      { productId: "GZ5-1_004", address: { group: 0, station: 3 } },
      { productId: "P49", address: { group: 0, station: 40 } },
    ]);
    expect(project.fireCells.map(({ id }) => id)).toEqual([1]);
    expect(project.modules.map((m) => [m.type, m.productId, m.address])).toEqual([
      ["Damper", "GZ5-1_004", { group: 0, station: 3 }],
      ["IO", "P49", { group: 0, station: 40 }],
    ]);
    expect(project.modules[0].type === "Damper" && project.modules[0].associatedFirecells).toEqual([1]);
    expect(project.settings.projectName).toBe("");
  });
});

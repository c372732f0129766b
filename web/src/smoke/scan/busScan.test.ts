import { describe, expect, it } from "vitest";
import { moduleInfo, silentField, value } from "../../../tests/support/devPages";
import type { AgentState, ModuleInfo } from "../../api/schemas";
import { parseZelkAddr, zelkAddrToString, type ZelkAddr } from "../../api/zelkAddr";
import { testTranslate } from "../project/testTranslate";
import { candidateProductIds, interpretAgentState, proposedProject, ScanFeedError, stepAfter, type ScanMemory, type ScanResult, type ScanStep } from "./busScan";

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

// The agent's feed as the gateway makes it: one record per address, replaced by each enquiry's
// outcome (a failure leaves only the device type's error), a state published after each.
describe("the scan's reading of the agent's feed", () => {
  const at = (step: number) => ({ time: new Date(Date.UTC(2026, 0, 1) + step * 1000) });
  type Outcome = string | "silent" | "invalidReply" | "failedSending" | "doubleAddressing";
  const problems: Record<string, string> = { silent: "silent", invalidReply: "invalid-reply", failedSending: "failed-sending", doubleAddressing: "double-addressing" };
  const notApplicable = { fwVer: "notApplicable", variant: "notApplicable", option: "notApplicable", serialNr: "notApplicable" } as const;
  /** A product id answers as the extended enquiry gives it: type code, variant and option. */
  function record(outcome: Outcome, step: number): ModuleInfo {
    const time = at(step);
    if (outcome in problems) return { ...notApplicable, deviceType: { ...time, error: { type: `/errors/${problems[outcome]}` as "/errors/silent", title: "", detail: "" } } };
    const [, type, variant, option] = /^(\w{3})(?:-(\d+))?(?:_(\d+))?$/.exec(outcome)!;
    return {
      deviceType: { ...time, value: type },
      fwVer: { ...time, value: "1.00" },
      variant: variant === undefined ? "notApplicable" : { ...time, value: Number(variant) },
      option: option === undefined ? "notApplicable" : { ...time, value: Number(option) },
      serialNr: { ...time, value: 4711 },
    };
  }
  const addresses = Array.from({ length: 252 }, (_, i) => ({ group: [0, 61, 62, 63][Math.floor(i / 63)]!, station: (i % 63) + 1 }));
  const text = zelkAddrToString;

  /** A first sweep over every address (silent where not given), then the given enquiries in turn. */
  function scan(first: Record<string, Outcome>, later: [string, Outcome][]) {
    const memory: ScanMemory = new Map();
    const records = new Map<string, AgentState["modules"][number]>();
    let step = 0;
    const results: ScanResult[] = [];
    const enquire = (address: ZelkAddr, outcome: Outcome) => {
      records.set(text(address), [address, record(outcome, (step += 1))]);
      results.push(interpretAgentState(state(...records.values()), memory));
    };
    for (const address of addresses) enquire(address, first[text(address)] ?? "silent");
    const afterSweep = results.at(-1)!;
    for (const [address, outcome] of later) enquire(parseZelkAddr(address)!, outcome);
    return { afterSweep, results, last: results.at(-1)! };
  }
  const summary = (result: ScanResult) => ({
    known: result.known.map(({ productId, address }) => `${text(address)} ${productId}`),
    unidentified: result.unidentified.map(({ address, error }) => `${text(address)} ${error}`),
    askingAgain: result.askingAgain.map(text),
    step: stepAfter(result),
  });

  it.each<[string, Record<string, Outcome>, [string, Outcome][], ReturnType<typeof summary>]>([
    ["a module answered, then silent once while another address is asked again",
      { "00:03": "P49-0_000", "00:05": "invalidReply" }, [["00:01", "silent"], ["00:02", "silent"], ["00:03", "silent"], ["00:04", "silent"], ["00:05", "P49-0_000"]],
      { known: ["00:03 P49", "00:05 P49"], unidentified: [], askingAgain: [], step: "success" }],
    ["a module answered, then silent in every later sweep",
      { "00:03": "W38-0_001" }, [["00:03", "silent"], ["00:03", "silent"]],
      { known: ["00:03 W38"], unidentified: [], askingAgain: [], step: "success" }],
    ["a double address, then one answer",
      { "00:01": "GZ5-1_004", "00:05": "doubleAddressing" }, [["00:05", "P49-0_000"]],
      { known: ["00:01 GZ5-1_004"], unidentified: ["00:05 doubleAddressing"], askingAgain: [], step: "success" }],
    ["a double address not yet asked again",
      { "00:01": "GZ5-1_004", "00:05": "doubleAddressing" }, [["00:01", "GZ5-1_004"]],
      { known: ["00:01 GZ5-1_004"], unidentified: [], askingAgain: ["00:05"], step: "scanning" }],
    ["a module answered, then a double address, then silence",
      { "00:01": "GZ5-1_004", "00:05": "P49-0_000" }, [["00:05", "doubleAddressing"], ["00:05", "silent"]],
      { known: ["00:01 GZ5-1_004"], unidentified: ["00:05 doubleAddressing"], askingAgain: [], step: "success" }],
    ["two failures",
      { "00:01": "GZ5-1_004", "00:06": "invalidReply" }, [["00:06", "failedSending"]],
      { known: ["00:01 GZ5-1_004"], unidentified: ["00:06 failedSending"], askingAgain: [], step: "success" }],
    ["a failure, then silence",
      { "00:01": "GZ5-1_004", "00:07": "failedSending" }, [["00:07", "silent"]],
      { known: ["00:01 GZ5-1_004"], unidentified: ["00:07 failedSending"], askingAgain: [], step: "success" }],
    ["a failure, then an answer",
      { "00:06": "invalidReply" }, [["00:06", "GZ5-0_004"]],
      { known: ["00:06 GZ5-0_004"], unidentified: [], askingAgain: [], step: "success" }],
    ["a failure not yet asked again",
      { "00:01": "GZ5-1_004", "61:04": "invalidReply" }, [["00:01", "GZ5-1_004"]],
      { known: ["00:01 GZ5-1_004"], unidentified: [], askingAgain: ["61:04"], step: "scanning" }],
    ["a module answered, then a failure, then an answer",
      { "00:02": "GV8-0_000" }, [["00:02", "invalidReply"], ["00:02", "GV8-0_000"]],
      { known: ["00:02 GV8"], unidentified: [], askingAgain: [], step: "success" }],
    ["silence, then an invalid reply, asked again",
      { "00:01": "GZ5-1_004" }, [["00:09", "invalidReply"]],
      { known: ["00:01 GZ5-1_004"], unidentified: [], askingAgain: ["00:09"], step: "scanning" }],
    ["nothing but silence", {}, [["00:01", "silent"]], { known: [], unidentified: [], askingAgain: [], step: "failure" }],
  ])("%s", (_, first, later, expected) => {
    expect(summary(scan(first, later).last)).toEqual(expected);
  });

  // One address through the agent's enquiries, the first in the first sweep: A a P49 answering,
  // S silence, O an invalid reply, F a failed send. Silence after an answer never counts against
  // the module; after a failure where nothing answered it does.
  const letters: Record<string, Outcome> = { A: "P49-0_000", S: "silent", O: "invalidReply", F: "failedSending" };
  const findingAfter = (sequence: string) => {
    const [first, ...later] = [...sequence].map((letter) => letters[letter]);
    const result = scan({ "00:03": first }, later.map((outcome) => ["00:03", outcome]));
    const { known, unidentified, askingAgain } = summary(result.last);
    return [...known, ...unidentified, ...askingAgain.map((address) => `${address} asking again`)].join(", ") || "nothing";
  };
  const module = "00:03 P49";
  const asking = "00:03 asking again";
  it.each<[string, string, string]>([
    // An answer, two silences and an odd reply, in every order.
    ["AOSS", module, "the odd reply asked again, and silent"],
    ["ASOS", module, "silent when asked again"],
    ["ASSO", asking, "the odd reply after two silences, not yet asked again"],
    ["OASS", module, "the answer after the odd reply"],
    ["SAOS", module, "silent when asked again"],
    ["SASO", asking, "the odd reply after silence, not yet asked again"],
    ["OSAS", module, "given up, then the answer"],
    ["SOAS", module, "the answer when asked again"],
    ["SSAO", asking, "the odd reply right after the answer"],
    ["OSSA", module, "the answer at last"],
    ["SOSA", module, "the answer at last"],
    ["SSOA", module, "the answer when asked again"],
    // The odd reply after two silences, then the next enquiry.
    ["ASSOA", module, "the answer when asked again"],
    ["ASSOS", module, "silent when asked again"],
    ["ASSOF", "00:03 failedSending", "a second failure"],
    // An answer, a silence and two failures, the invalid reply first, in every order.
    ["ASOF", "00:03 failedSending", "two failures after the answer"],
    ["AOSF", "00:03 failedSending", "two failures after the answer, a silence between"],
    ["AOFS", "00:03 failedSending", "two failures after the answer, then silence"],
    ["SAOF", "00:03 failedSending", "two failures after the answer"],
    ["OASF", asking, "one failure after the answer"],
    ["OAFS", module, "one failure after the answer, silent when asked again"],
    ["SOAF", asking, "one failure after the answer"],
    ["OSAF", asking, "one failure after the answer"],
    ["OFAS", module, "the answer after two failures, then silence"],
    ["SOFA", module, "the answer after two failures"],
    ["OSFA", module, "the answer after failures"],
    ["OFSA", module, "the answer after failures"],
    // Nothing ever answers: a failure is asked again, and anything but an answer gives it up.
    ["SSO", asking, "one failure"],
    ["SOS", "00:03 invalidReply", "silent when asked again"],
    ["OSS", "00:03 invalidReply", "silent when asked again"],
    ["SOF", "00:03 failedSending", "failed again"],
    ["OFS", "00:03 failedSending", "failed again, then silence"],
    ["SSS", "nothing", "silence alone"],
  ])("%s gives %s: %s", (sequence, expected) => {
    expect(findingAfter(sequence)).toBe(expected);
  });

  it("never drops a module between the states of the feed once it has answered", () => {
    const { afterSweep, results } = scan({ "00:03": "P49-0_000", "00:05": "invalidReply" }, [["00:01", "silent"], ["00:02", "silent"], ["00:03", "silent"], ["00:05", "invalidReply"]]);
    expect(summary(afterSweep)).toMatchObject({ known: ["00:03 P49"], askingAgain: ["00:05"], step: "scanning" });
    const answered = results.findIndex((result) => result.known.length > 0);
    for (const result of results.slice(answered)) expect(result.known.map(({ address }) => text(address))).toEqual(["00:03"]);
    expect(summary(results.at(-1)!)).toMatchObject({ unidentified: ["00:05 invalidReply"], step: "success" });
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

// The configurator's bus scan over the real gateway's agent feed: the
// simulated modules become the modules of the proposed project, also those
// whose enquiry once went wrong.

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { compareZelkAddr, zelkAddrToString } from "../../src/api/zelkAddr";
import { interpretAgentState, stepAfter, type ScanMemory, type ScanResult } from "../../src/smoke/scan/busScan";
import { startGateway, type Gateway } from "./gatewayProcesses";

// A program designation as a module keeps it: two characters a word in EEPROM
// parameters 256 on, ended by a zero byte.
function designation(text: string): Record<string, number> {
  const bytes = [...Buffer.from(text, "latin1"), 0];
  if (bytes.length % 2 !== 0) bytes.push(0);
  const words: Record<string, number> = {};
  for (let i = 0; i < bytes.length; i += 2) words[String(256 + i / 2)] = bytes[i] * 256 + bytes[i + 1];
  return words;
}

// Each state of the feed carries the whole map of addresses seen so far, so
// the gateway's work grows with every address of the sweep: its last states
// take several times as long as its first, and the sanitizers on a loaded
// machine have stretched a sweep of 15 s past two minutes. So the wait is
// bounded by the time between two states, which only a stalled agent reaches,
// and the test's own limit only keeps it below the suite's.
const feedSilenceLimitMs = 60_000;
const sweepLimitMs = 270_000;

let gateway: Gateway | undefined;
// Ends the test's feed, also when the test has failed, before the gateway goes.
let stopFeed = () => {};

beforeAll(async () => {
  gateway = await startGateway({
    modules: [
      { group: 0, station: 1, type_text: "GZ5 V3.90:0AF", eeprom: designation("GZ5-1_004") },
      // Answers the first sweep, and is silent whenever the agent asks it again.
      { group: 0, station: 3, type_text: "P49 V1.00:000", enquiries: ["answer", ...Array<string>(20).fill("silent")] },
      // Its first answer cannot be read; asked again, it answers.
      { group: 0, station: 5, type_text: "P49 V1.00:000", enquiries: ["invalid"] },
      { group: 0, station: 7, type_text: "P49 V1.00:000" },
      // Two modules at one address, one of which answers the second time.
      { group: 0, station: 9, type_text: "P49 V1.00:000", enquiries: ["double"] },
      { group: 61, station: 2, type_text: "GZ5 V3.90:0AF", eeprom: designation("GZ5_004") },
      { group: 62, station: 5, type_text: "W26 V1.00:000" },
    ],
  });
}, 60_000);

afterAll(() => {
  stopFeed();
  return gateway?.stop();
});

describe("a bus scan through the real gateway", () => {
  // A whole sweep of the 252 addresses and the enquiries asked again.
  it("finds every simulated module with its product, keeps one that is silent after its answer, names a doubled address and counts the unknown ones", async () => {
    const memory: ScanMemory = new Map();
    // What the feed said of the addresses whose enquiry went wrong, in order, each once.
    const said = new Map<string, string[]>();
    let states = 0;
    const started = Date.now();
    const result = await new Promise<ScanResult>((resolve, reject) => {
      let silence: ReturnType<typeof setTimeout> | undefined;
      const waitForNext = () => {
        clearTimeout(silence);
        silence = setTimeout(() => {
          stop();
          reject(new Error(`the agent's feed gave no state for ${feedSilenceLimitMs / 1000} s after ${states} states`));
        }, feedSilenceLimitMs);
      };
      const stop = (stopFeed = gateway!.bus.subscribeAgent((state) => {
        states++;
        waitForNext();
        for (const [address, record] of state.modules) {
          const key = zelkAddrToString(address);
          if (!["00:03", "00:05", "00:09"].includes(key) || typeof record.deviceType === "string") continue;
          const outcome = "error" in record.deviceType ? record.deviceType.error.type : "answer";
          const list = said.get(key) ?? [];
          if (list.at(-1) !== outcome) said.set(key, [...list, outcome]);
        }
        const next = interpretAgentState(state, memory);
        if (stepAfter(next) === "scanning") return;
        clearTimeout(silence);
        stop();
        resolve(next);
      }));
      waitForNext();
    });
    console.info(`the sweep took ${states} states and ${((Date.now() - started) / 1000).toFixed(1)} s`);
    // The feed went through each case.
    expect(Object.fromEntries(said)).toEqual({
      "00:03": ["answer", "/errors/silent"],
      "00:05": ["/errors/invalid-reply", "answer"],
      "00:09": ["/errors/double-addressing", "answer"],
    });
    expect(stepAfter(result)).toBe("success");
    const known = [...result.known].sort((a, b) => compareZelkAddr(a.address, b.address));
    expect(known).toEqual([
      { productId: "GZ5-1_004", address: { group: 0, station: 1 } },
      { productId: "P49", address: { group: 0, station: 3 } },
      { productId: "P49", address: { group: 0, station: 5 } },
      { productId: "P49", address: { group: 0, station: 7 } },
      { productId: "GZ5-0_004", address: { group: 61, station: 2 } },
    ]);
    // A reply the link waits for in vain is a network error, and on a loaded machine the link can
    // miss both the first enquiry of an address and the one asked again: the scan then names the
    // address, as it must. Such an address is one where nothing is simulated, and the gateway's log
    // holds the time-outs of its link.
    const simulated = new Set(["00:01", "00:03", "00:05", "00:07", "00:09", "61:02", "62:05"]);
    const linkFailures = result.unidentified.filter(({ address }) => !simulated.has(zelkAddrToString(address)));
    expect(result.unidentified.filter((entry) => !linkFailures.includes(entry))).toEqual([
      { address: { group: 0, station: 9 }, error: "doubleAddressing" },
    ]);
    if (linkFailures.length > 0) {
      expect(linkFailures.map(({ error }) => error)).toEqual(linkFailures.map(() => "networkError"));
      const log = readFileSync(join(gateway!.logFolder, "low_level_zelk.log"), "utf8");
      const timeouts = log.split("\n").filter((line) => line.endsWith("[WARN] Timeout when recieving ZELK Net response")).length;
      expect(timeouts).toBeGreaterThanOrEqual(2 * linkFailures.length);
      console.info(`left out after time-outs of the link: ${linkFailures.map(({ address }) => zelkAddrToString(address)).join(", ")}`);
    }
    expect(result.unknown).toEqual([["W26", 1]]);
  }, sweepLimitMs);
});

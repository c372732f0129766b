// The configurator's bus scan over the real gateway's agent feed: the
// simulated modules become the modules of the proposed project.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { compareZelkAddr } from "../../src/api/zelkAddr";
import { interpretAgentState, stepAfter, type ScanResult } from "../../src/smoke/scan/busScan";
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

let gateway: Gateway | undefined;

beforeAll(async () => {
  gateway = await startGateway({
    modules: [
      { group: 0, station: 1, type_text: "GZ5 V3.90:0AF", eeprom: designation("GZ5-1_004") },
      { group: 0, station: 7, type_text: "P49 V1.00:000" },
      { group: 61, station: 2, type_text: "GZ5 V3.90:0AF", eeprom: designation("GZ5_004") },
      { group: 62, station: 5, type_text: "W26 V1.00:000" },
    ],
  });
}, 60_000);

afterAll(() => gateway?.stop());

describe("a bus scan through the real gateway", () => {
  // A whole sweep of the 252 addresses: slow under the sanitizers.
  it("finds every simulated module with its product and counts the unknown ones", async () => {
    const result = await new Promise<ScanResult>((resolve) => {
      const stop = gateway!.bus.subscribeAgent((state) => {
        const next = interpretAgentState(state);
        if (stepAfter(next) === "scanning") return;
        stop();
        resolve(next);
      });
    });
    expect(stepAfter(result)).toBe("success");
    const known = [...result.known].sort((a, b) => compareZelkAddr(a.address, b.address));
    expect(known).toEqual([
      { productId: "GZ5-1_004", address: { group: 0, station: 1 } },
      { productId: "P49", address: { group: 0, station: 7 } },
      { productId: "GZ5-0_004", address: { group: 61, station: 2 } },
    ]);
    expect(result.unknown).toEqual([["W26", 1]]);
  }, 120_000);
});

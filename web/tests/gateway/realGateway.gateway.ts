// The API client against the real gateway: zelk-studio's API server in its
// own process, with the simulated central unit as the bus.

import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { AgentState } from "../../src/api/schemas";
import { zelkAddrEquals } from "../../src/api/zelkAddr";
import type { ZelkBusConnection } from "../../src/api/zelkBusConnection";
import { startGateway, type Gateway } from "./gatewayProcesses";

let gateway: Gateway | undefined;
let bus: ZelkBusConnection;
const module = { group: 0, station: 1 };

beforeAll(async () => {
  gateway = await startGateway({
    central: { ident_text: "NQ8 V2.10", ram: { "20": 7 } },
    // A type-enquiry answer: type code, blank, version, and the option after the colon.
    modules: [{ group: 0, station: 1, type_text: "GZ5 V3.90:0AF", eeprom: { "18": 5 } }],
  });
  bus = gateway.bus;
}, 60_000);

afterAll(() => gateway?.stop());

describe("the API client against the gateway", () => {
  it("reads the type of the central unit and of a module", async () => {
    const central = await bus.getTypeEnquiry("central");
    expect(central.type).toBe("ok");
    expect(central.type === "ok" && central.value.startsWith("NQ8")).toBe(true);
    const gz5 = await bus.getTypeEnquiry(module);
    expect(gz5.type === "ok" && gz5.value.startsWith("GZ5")).toBe(true);
    expect(await bus.getTypeEnquiry({ group: 0, station: 9 })).toEqual({ type: "error", error: "silent" });
  }, 30_000);

  it("writes a parameter and reads it back", async () => {
    expect(await bus.getParameter(module, "eeprom", 18)).toEqual({ type: "ok", value: 5 });
    expect(await bus.setParameter(module, "eeprom", 18, 513)).toEqual({ type: "ok", value: 513 });
    expect(await bus.getParameter(module, "eeprom", 18)).toEqual({ type: "ok", value: 513 });
    expect(await bus.getParameter("central", "ram", 20)).toEqual({ type: "ok", value: 7 });
  }, 30_000);

  it("uploads CFG text with progress events", async () => {
    const progress: number[] = [];
    const [, result] = bus.uploadCfg(module, "#@raw\nP0100 0001 0002\nR0010 00FF\n", (p) => progress.push(p.progress));
    expect(await result).toBe("completed");
    expect(progress.at(-1)).toBe(1);
    // Positions are hexadecimal: P0100 is parameter 256.
    expect(await bus.getParameter(module, "eeprom", 257)).toEqual({ type: "ok", value: 2 });
    // A text the gateway cannot read comes back as its message, not as a server fault.
    const [, refused] = bus.uploadCfg(module, "P0100 zz", () => {});
    expect(await refused).toEqual({ refused: "Cfg parsing error: Unexpected character: 'z'" });
  }, 30_000);

  it("receives the agent's states with the module's type", async () => {
    const state = await new Promise<AgentState>((resolve) => {
      const stop = bus.subscribeAgent((s) => {
        const found = s.modules.find(([addr]) => zelkAddrEquals(addr, module));
        if (!found || typeof found[1].deviceType !== "object" || !("value" in found[1].deviceType)) return;
        stop();
        resolve(s);
      });
    });
    expect(state.active).toBe(true);
    const [, gz5] = state.modules.find(([addr]) => zelkAddrEquals(addr, module))!;
    expect(gz5.deviceType).toMatchObject({ value: "GZ5" });
    expect(gz5.fwVer).toMatchObject({ value: "3.90.0" });
  }, 30_000);

  it("releases the bus and then sends nothing", async () => {
    expect(await bus.disconnect()).toEqual({ type: "released" });
    expect(await bus.getParameter(module, "eeprom", 18)).toEqual({ type: "error", error: "disconnected" });
  }, 30_000);
});

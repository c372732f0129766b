// The API client against the real gateway: zelk-studio's API server in its
// own process, with the simulated central unit as the bus.

import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync } from "node:fs";
import { connect, type Socket } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";
import { WebSocket as NodeWebSocket } from "ws";
import { ApiServerConnection } from "../../src/api/apiServerConnection";
import type { AgentState } from "../../src/api/schemas";
import { ZelkBusConnection } from "../../src/api/zelkBusConnection";

const studioProgram = process.env.ZELK_STUDIO;
const simProgram = process.env.ZELK_SIM_CENTRAL;

function firstLine(child: ChildProcessWithoutNullStreams, what: string): Promise<string> {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const timer = setTimeout(() => reject(new Error(`${what} printed nothing`)), 30_000);
    lines.once("line", (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    child.once("exit", (code) => reject(new Error(`${what} ended with ${code}`)));
  });
}

let folder: string;
let sim: ChildProcessWithoutNullStreams;
let studio: ChildProcessWithoutNullStreams;
let cli: Socket;
let bus: ZelkBusConnection;
const module = { group: 0, station: 1 };

beforeAll(async () => {
  if (!studioProgram || !simProgram) throw new Error("ZELK_STUDIO and ZELK_SIM_CENTRAL name the programs");
  vi.stubGlobal("WebSocket", NodeWebSocket);
  // Folders of our own, so that no other instance takes the command line over.
  folder = mkdtempSync(join(tmpdir(), "zelk-gateway-"));
  chmodSync(folder, 0o700);

  const settings = {
    central: { ident_text: "NQ8 V2.10", ram: { "20": 7 } },
    modules: [{ group: 0, station: 1, type_text: "GZ5-1 V3.90:0AF", eeprom: { "18": 5 } }],
  };
  sim = spawn(simProgram, [JSON.stringify(settings)]);
  const port = Number(await firstLine(sim, "the simulator"));

  const env: NodeJS.ProcessEnv = { ...process.env, QT_QPA_PLATFORM: "offscreen" };
  for (const name of ["XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"]) {
    env[name] = folder;
  }
  studio = spawn(studioProgram, ["server", "start"], { env });
  const reply = JSON.parse(await firstLine(studio, "zelk-studio")) as {
    auth_token: string;
    cli_server: string;
    zelk_server: string;
  };

  // The program ends once no command-line connection is open: keep one.
  const [host, cliPort] = reply.cli_server.split(":");
  cli = connect(Number(cliPort), host);
  await new Promise<void>((resolve, reject) => {
    cli.once("connect", () => resolve());
    cli.once("error", reject);
  });
  // A client opens with the 17-byte greeting.
  cli.write("zelk-studio-cli/1");

  bus = new ZelkBusConnection(new ApiServerConnection(reply.zelk_server, reply.auth_token), {
    type: "net",
    socketAddr: `127.0.0.1:${port}`,
  });
}, 60_000);

afterAll(() => {
  cli?.destroy();
  studio?.kill();
  sim?.stdin.end();
  sim?.kill();
  vi.unstubAllGlobals();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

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
    const [, refused] = bus.uploadCfg(module, "P0100 zz", () => {});
    expect(await refused).toBe("zelkServerError");
  }, 30_000);

  it("receives the agent's states", async () => {
    const state = await new Promise<AgentState>((resolve) => {
      const stop = bus.subscribeAgent((s) => {
        stop();
        resolve(s);
      });
    });
    expect(state.active === true || state.active === false).toBe(true);
    expect(Array.isArray(state.modules)).toBe(true);
  }, 30_000);

  it("releases the bus and then sends nothing", async () => {
    await bus.disconnect();
    expect(await bus.getParameter(module, "eeprom", 18)).toEqual({ type: "error", error: "disconnected" });
  }, 30_000);
});

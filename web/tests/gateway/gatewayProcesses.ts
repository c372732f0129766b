// zelk-studio's API server in its own process, with the simulated central unit
// as the bus, for tests that run against the real gateway.

import { spawn, type ChildProcessWithoutNullStreams } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync } from "node:fs";
import { connect, type Socket } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { vi } from "vitest";
import { WebSocket as NodeWebSocket } from "ws";
import { ApiServerConnection } from "../../src/api/apiServerConnection";
import { ZelkBusConnection } from "../../src/api/zelkBusConnection";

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

/** Ends the child and waits for its exit; a child that has not ended within the time is killed. */
function ended(child: ChildProcessWithoutNullStreams | undefined, end: () => void): Promise<void> {
  if (!child || child.pid === undefined || child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve();
  }
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill("SIGKILL"), 30_000);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
    end();
  });
}

export interface Gateway {
  /** A bus connection to the simulated central unit through the gateway. */
  bus: ZelkBusConnection;
  /** The gateway's log folder, for as long as it runs. */
  logFolder: string;
  /** Ends both programs and removes the gateway's folders once it has exited. */
  stop: () => Promise<void>;
}

/** Starts the simulator with its settings (see zelk_sim_central) and the gateway in front of it. */
export async function startGateway(simSettings: unknown): Promise<Gateway> {
  const studioProgram = process.env.ZELK_STUDIO;
  const simProgram = process.env.ZELK_SIM_CENTRAL;
  if (!studioProgram || !simProgram) throw new Error("ZELK_STUDIO and ZELK_SIM_CENTRAL name the programs");
  vi.stubGlobal("WebSocket", NodeWebSocket);
  // Folders of our own, so that no other instance takes the command line over.
  const folder = mkdtempSync(join(tmpdir(), "zelk-gateway-"));
  chmodSync(folder, 0o700);
  let sim: ChildProcessWithoutNullStreams | undefined;
  let studio: ChildProcessWithoutNullStreams | undefined;
  let cli: Socket | undefined;
  const stop = async () => {
    cli?.destroy();
    // Its web engine writes into the folder until the program has ended.
    await Promise.all([
      ended(studio, () => studio?.kill()),
      ended(sim, () => {
        sim?.stdin.end();
        sim?.kill();
      }),
    ]);
    vi.unstubAllGlobals();
    rmSync(folder, { recursive: true, force: true });
  };
  try {
    sim = spawn(simProgram, [JSON.stringify(simSettings)]);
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
    const socket = connect(Number(cliPort), host);
    cli = socket;
    await new Promise<void>((resolve, reject) => {
      socket.once("connect", () => resolve());
      socket.once("error", reject);
    });
    // A client opens with the 17-byte greeting.
    socket.write("zelk-studio-cli/1");

    const bus = new ZelkBusConnection(new ApiServerConnection(reply.zelk_server, reply.auth_token), {
      type: "net",
      socketAddr: `127.0.0.1:${port}`,
    });
    return { bus, logFolder: join(folder, "com.zelk.studio", "logs"), stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

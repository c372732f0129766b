// Typed calls of the shell's procedure set, and the types they carry. The
// shell answers on its web-channel object "ipc": a call names the procedure
// (after a fixed prefix) with its arguments by name, and the answer comes
// back as the signal `answered` with the call's id; a long one comes in parts,
// `answered_part` for all but the last.

import { channelObject, type ChannelObject } from "./webchannel";

export type ZelkAddr = { group: number; station: number };

export type ZelkUnit = "central" | { module: ZelkAddr };

export type ZelkConnectionProps =
  | { type: "net"; socketAddr: string }
  | { type: "serial"; serialPort: string; baudrate: number | null };

// Over a serial bus the unit is always a module, given by its bare address.
export type UnitConnectionProps =
  | { type: "net"; socketAddr: string; zelkUnit: ZelkUnit }
  | { type: "serial"; serialPort: string; baudrate: number | null; zelkUnit: ZelkAddr };

// One object of a DFF form: "Type", "Name" when it has one, "Children" and
// one member per property.
export type DffJson = { Type: string; Name?: string; Children: DffJson[]; [property: string]: unknown };

export type WindowMode =
  | { mode: "dev" }
  | { mode: "dff"; dffJson: DffJson; connection: UnitConnectionProps }
  | { mode: "configurable-dff"; dffJson: DffJson }
  | { mode: "cfg"; cfgText: string; connection: UnitConnectionProps }
  | { mode: "configurable-cfg"; cfgText: string }
  | { mode: "smoke-configurator"; scp: string | null; zelkCon: ZelkConnectionProps | null; extract: boolean }
  | { mode: "modbus-helper" }
  | { mode: "log"; connection: UnitConnectionProps };

export type WindowConfig = WindowMode & {
  serverAddress: string;
  authToken: string;
  allowUnreleased: boolean;
};

export const commandPrefix = "zs_ipc__";

// Each procedure's argument names; positional arguments are sent under them.
export const procedures = {"get_dff_json":["file"],"get_startup_config":[],"open_log_dir":[]} as const;

type Envelope = { ok?: unknown; error?: string };

let bridge: Promise<ChannelObject> | undefined;
let nextId = 1;
const pending = new Map<number, { resolve: (value: unknown) => void; reject: (error: Error) => void }>();
const parts = new Map<number, string[]>();

function ipcObject(): Promise<ChannelObject> {
  if (!bridge) {
    bridge = channelObject("ipc").then((object) => {
      object.on("answered_part", (id, part) => {
        if (!pending.has(id as number)) return;
        const received = parts.get(id as number) ?? [];
        received.push(part as string);
        parts.set(id as number, received);
      });
      object.on("answered", (id, reply) => {
        const call = pending.get(id as number);
        if (!call) return;
        pending.delete(id as number);
        const earlier = parts.get(id as number) ?? [];
        parts.delete(id as number);
        const answer = JSON.parse(earlier.join("") + (reply as string)) as Envelope;
        if (answer.error !== undefined) call.reject(new Error(answer.error));
        else call.resolve(answer.ok);
      });
      return object;
    });
  }
  return bridge;
}

// Calls a procedure by its name with named arguments; rejects with the
// shell's error text.
export async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const object = await ipcObject();
  const id = nextId++;
  const answer = new Promise<unknown>((resolve, reject) => pending.set(id, { resolve, reject }));
  await object.call("invoke", id, commandPrefix + name, JSON.stringify(args));
  return (await answer) as T;
}

function call<T>(name: keyof typeof procedures, ...positional: unknown[]): Promise<T> {
  const args: Record<string, unknown> = {};
  (procedures[name] as readonly string[]).forEach((argName, i) => (args[argName] = positional[i]));
  return invoke<T>(name, args);
}

export const api = {
  // The configuration of the window this page runs in.
  get_startup_config: () => call<WindowConfig>("get_startup_config"),
  // The JSON form of the DFF file at `file`.
  get_dff_json: (file: string) => call<DffJson>("get_dff_json", file),
  // Opens the log folder; false when it could not be opened.
  open_log_dir: () => call<boolean>("open_log_dir"),
};

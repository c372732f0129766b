// Typed calls of the shell's procedure set, and the types they carry. The
// shell answers on its web-channel object "ipc": a call names the procedure
// (after a fixed prefix) with its arguments by name, and the answer comes
// back as signals with the caller's number and the call's id
// (channelAnswers.ts).

import { AnsweredCalls } from "./channelAnswers";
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

let bridge: Promise<{ object: ChannelObject; calls: AnsweredCalls }> | undefined;

function ipcObject() {
  bridge ??= channelObject("ipc").then(async (object) => ({ object, calls: await AnsweredCalls.open("ipc", object) }));
  return bridge;
}

// Calls a procedure by its name with named arguments; rejects with the
// shell's error text.
export async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const { object, calls } = await ipcObject();
  return calls.call<T>((caller, id) => object.call("invoke", caller, id, commandPrefix + name, JSON.stringify(args)));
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

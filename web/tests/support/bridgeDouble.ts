// A stand-in for the shell's web channel in browser tests: a fake
// `qt.webChannelTransport` with the two objects the shell registers,
// `framework` (its method and signal names kept in frameworkBridge.json) and
// `ipc`. It answers the IPC procedures with the test's window configuration,
// records window operations and log records, and answers dialogs as the test
// scripts them. The calls that the shell answers later (every IPC procedure,
// the framework's file calls) are answered as the shell does: by the signal
// `answered` with the caller's number (given by `caller`) and the call's id.

import type { Page } from "@playwright/test";
import names from "./frameworkBridge.json" with { type: "json" };

export interface BridgeOptions {
  config: Record<string, unknown>;
  // Answers of dialogOpen, dialogSave, dialogAsk, dialogConfirm and dialogMessageButtons, in order.
  dialogAnswers?: unknown[];
  dffJson?: unknown;
  // Framework calls answered with this error, by method name (a write to a full disk).
  failures?: Record<string, string>;
  osType?: string;
  resizable?: boolean;
}

export interface BridgeRecord {
  object: string;
  method: string;
  args: unknown[];
}

interface InstallArgs extends BridgeOptions {
  methods: string[];
  signals: string[];
  answeredLater: string[];
}

// Runs in the page before its own script.
function install(options: InstallArgs) {
  const calls: BridgeRecord[] = [];
  const logs: { level: number; message: string }[] = [];
  const dialogAnswers = [...(options.dialogAnswers ?? [])];
  const frameworkSignals = ["destroyed", ...options.signals];
  const objects: Record<string, { methods: string[]; signals: string[] }> = {
    framework: { methods: options.methods, signals: frameworkSignals },
    ipc: { methods: ["caller", "invoke"], signals: ["destroyed", "answered_part", "answered"] },
  };
  const state = {
    title: "ZELK Studio",
    maximized: false,
    minimized: false,
    visible: true,
    focused: true,
    resizable: options.resizable ?? true,
    closable: true,
    width: 1460,
    height: 800,
    scaleFactor: 1,
  };
  // A 1 × 1 PNG.
  const png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
  const connected = new Set<string>();
  let nextCaller = 1;
  const transport: { onmessage: ((event: { data: string }) => void) | null; send(text: string): void } = {
    onmessage: null,
    send(text: string) {
      const message = JSON.parse(text);
      const reply = (data: unknown) =>
        setTimeout(() => transport.onmessage?.({ data: JSON.stringify({ type: 10, id: message.id, data }) }), 0);
      if (message.type === 3) {
        const info: Record<string, unknown> = {};
        for (const [name, object] of Object.entries(objects)) {
          info[name] = {
            methods: object.methods.map((method, i) => [method, 100 + i]),
            signals: object.signals.map((signal, i) => [signal, i]),
            properties: [],
            enums: {},
          };
        }
        reply(info);
      } else if (message.type === 7) {
        connected.add(`${message.object}:${message.signal}`);
      } else if (message.type === 6) {
        const method = objects[message.object]!.methods[message.method - 100]!;
        if (method === "caller") {
          reply(nextCaller++);
        } else if (message.object === "framework" && options.answeredLater.includes(method)) {
          const [caller, id, ...args] = message.args as [number, number, ...unknown[]];
          reply(null);
          const answered = answer(message.object, method, args);
          setTimeout(() => emit("framework", "answered", [caller, id, JSON.stringify(answered)]), 0);
        } else {
          reply(answer(message.object, method, message.args));
        }
      }
    },
  };
  const emit = (object: string, signal: string, args: unknown[] = []) => {
    const index = objects[object]!.signals.indexOf(signal);
    if (!connected.has(`${object}:${index}`)) return false;
    transport.onmessage?.({ data: JSON.stringify({ type: 1, object, signal: index, args }) });
    return true;
  };
  const invoke = (caller: number, id: number, name: string, argsJson: string) => {
    const procedure = name.replace(/^zs_ipc__/, "");
    calls.push({ object: "ipc", method: procedure, args: [JSON.parse(argsJson)] });
    let reply: unknown;
    if (procedure === "get_startup_config") reply = { ok: options.config };
    else if (procedure === "open_log_dir") reply = { ok: true };
    else if (procedure === "get_dff_json") reply = options.dffJson === undefined ? { error: "no DFF" } : { ok: options.dffJson };
    else reply = { error: `unknown procedure ${name}` };
    setTimeout(() => emit("ipc", "answered", [caller, id, JSON.stringify(reply)]), 0);
    return null;
  };
  const answer = (object: string, method: string, args: unknown[]): unknown => {
    if (object === "ipc") return invoke(args[0] as number, args[1] as number, args[2] as string, args[3] as string);
    if (method === "log") {
      logs.push({ level: args[0] as number, message: args[1] as string });
      return { ok: null };
    }
    calls.push({ object, method, args });
    const failure = options.failures?.[method];
    if (failure !== undefined) return { error: failure };
    switch (method) {
      case "windowState":
        return { ok: { ...state } };
      case "windowLabel":
        return { ok: "1" };
      case "osType":
        return { ok: options.osType ?? "linux" };
      case "resourceDir":
        return { ok: "/opt/zelk-studio/resources" };
      case "fsReadFile":
        return { ok: png };
      case "windowSetTitle":
        state.title = args[0] as string;
        return { ok: null };
      case "windowSetClosable":
        state.closable = args[0] as boolean;
        return { ok: null };
      case "windowToggleMaximize":
        state.maximized = !state.maximized;
        setTimeout(() => emit("framework", "resized"), 0);
        return { ok: null };
      case "dialogOpen":
      case "dialogSave":
      case "dialogAsk":
      case "dialogConfirm":
      case "dialogMessageButtons":
        return { ok: dialogAnswers.length > 0 ? dialogAnswers.shift() : null };
      default:
        return { ok: null };
    }
  };
  (window as unknown as { qt: unknown }).qt = { webChannelTransport: transport };
  (window as unknown as { __bridge: unknown }).__bridge = { calls, logs, emit: (signal: string) => emit("framework", signal) };
}

export async function addBridgeDouble(page: Page, options: BridgeOptions): Promise<void> {
  await page.addInitScript(install, {
    ...options,
    methods: names.methods,
    signals: names.signals,
    answeredLater: names.answeredLater,
  });
}

export function bridgeCalls(page: Page): Promise<BridgeRecord[]> {
  return page.evaluate(() => (window as unknown as { __bridge: { calls: BridgeRecord[] } }).__bridge.calls);
}

export function bridgeLogs(page: Page): Promise<{ level: number; message: string }[]> {
  return page.evaluate(() => (window as unknown as { __bridge: { logs: { level: number; message: string }[] } }).__bridge.logs);
}

// The framework operations that the front end may call: window control,
// dialogs, files, the resource folder, logging, the OS type and the opener.
// Each shell call answers {ok: value} or {error: message}; an error rejects.

import { AnsweredCalls } from "./channelAnswers";
import { channelObject, type ChannelObject } from "./webchannel";

type Envelope = { ok?: unknown; error?: string };

async function call<T>(method: string, ...args: unknown[]): Promise<T> {
  const framework = await channelObject("framework");
  const answer = (await framework.call(method, ...args)) as Envelope | null;
  if (!answer || typeof answer !== "object") throw new Error(`${method}: no answer`);
  if (answer.error !== undefined) throw new Error(answer.error);
  return answer.ok as T;
}

let answeredCalls: Promise<{ framework: ChannelObject; calls: AnsweredCalls }> | undefined;

// A call that reads the disk (a file, a folder, an icon) or asks the user:
// the shell answers it later, by signals with the caller's number and the call's id, however
// long the answer is.
async function answeredLater<T>(method: string, ...args: unknown[]): Promise<T> {
  answeredCalls ??= channelObject("framework").then(async (framework) => ({
    framework,
    calls: await AnsweredCalls.open("framework", framework),
  }));
  const { framework, calls } = await answeredCalls;
  return calls.call<T>((caller, id) => framework.call(method, caller, id, ...args));
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  defaultPath?: string;
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export interface WindowState {
  title: string;
  maximized: boolean;
  minimized: boolean;
  visible: boolean;
  focused: boolean;
  resizable: boolean;
  closable: boolean;
  width: number;
  height: number;
  scaleFactor: number;
}

export interface DirEntry {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean;
}

// Close requests: while a handler is registered, the page decides whether a
// close request (the close button, or `window close` on the command line)
// closes the window; it calls `destroy` to let it go.
type CloseHandler = () => void | Promise<void>;
const closeHandlers = new Set<CloseHandler>();
let closeSignalConnected = false;

async function onCloseRequested(handler: CloseHandler): Promise<() => void> {
  closeHandlers.add(handler);
  if (!closeSignalConnected) {
    closeSignalConnected = true;
    const framework = await channelObject("framework");
    framework.on("closeRequested", () => {
      for (const h of closeHandlers) void h();
    });
  }
  await call("windowListenCloseRequested", true);
  return () => {
    closeHandlers.delete(handler);
    if (closeHandlers.size === 0) void call("windowListenCloseRequested", false);
  };
}

// Resizes and changes of the maximised state.
type ResizeHandler = () => void;
const resizeHandlers = new Set<ResizeHandler>();
let resizeSignalConnected = false;

async function onResized(handler: ResizeHandler): Promise<() => void> {
  resizeHandlers.add(handler);
  if (!resizeSignalConnected) {
    resizeSignalConnected = true;
    const framework = await channelObject("framework");
    framework.on("resized", () => {
      for (const h of resizeHandlers) h();
    });
  }
  return () => {
    resizeHandlers.delete(handler);
  };
}

export const appWindow = {
  label: () => call<string>("windowLabel"),
  close: () => call<void>("windowClose"),
  destroy: () => call<void>("windowDestroy"),
  onCloseRequested,
  onResized,
  minimize: () => call<void>("windowMinimize"),
  unminimize: () => call<void>("windowUnminimize"),
  maximize: () => call<void>("windowMaximize"),
  unmaximize: () => call<void>("windowUnmaximize"),
  toggleMaximize: () => call<void>("windowToggleMaximize"),
  show: () => call<void>("windowShow"),
  startDragging: () => call<void>("windowStartDragging"),
  setTitle: (title: string) => call<void>("windowSetTitle", title),
  setIcon: (path: string) => answeredLater<void>("windowSetIcon", path),
  setResizable: (resizable: boolean) => call<void>("windowSetResizable", resizable),
  setClosable: (closable: boolean) => call<void>("windowSetClosable", closable),
  setSize: (width: number, height: number) => call<void>("windowSetSize", width, height),
  state: () => call<WindowState>("windowState"),
  // Tells the shell that the window's first screen is drawn.
  drawn: () => call<void>("windowDrawn"),
};

// The shell answers a dialog once its user has chosen, as it answers a
// file call: however long the user thinks, the page goes on meanwhile.
export const dialog = {
  message: (text: string, options: { title?: string; kind?: "info" | "warning" | "error" } = {}) =>
    answeredLater<void>("dialogMessage", options.title ?? "", text, options.kind ?? "info"),
  ask: (text: string, title = "") => answeredLater<boolean>("dialogAsk", title, text),
  confirm: (text: string, title = "") => answeredLater<boolean>("dialogConfirm", title, text),
  // Answers the text of the chosen button, or of the last one on Escape.
  messageButtons: (text: string, buttons: string[], options: { title?: string; kind?: "info" | "warning" | "error" } = {}) =>
    answeredLater<string>("dialogMessageButtons", options.title ?? "", text, options.kind ?? "info", buttons),
  open: (options: OpenDialogOptions = {}) => answeredLater<string | string[] | null>("dialogOpen", options),
  save: (options: SaveDialogOptions = {}) => answeredLater<string | null>("dialogSave", options),
};

function fromBase64(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function toBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

export const fs = {
  exists: (path: string) => answeredLater<boolean>("fsExists", path),
  readFile: async (path: string) => fromBase64(await answeredLater<string>("fsReadFile", path)),
  readTextFile: (path: string) => answeredLater<string>("fsReadTextFile", path),
  writeFile: (path: string, data: Uint8Array) => answeredLater<void>("fsWriteFile", path, toBase64(data)),
  writeTextFile: (path: string, text: string) => answeredLater<void>("fsWriteTextFile", path, text),
  readDir: (path: string) => answeredLater<DirEntry[]>("fsReadDir", path),
  mkdir: (path: string, options: { recursive?: boolean } = {}) =>
    answeredLater<void>("fsMkdir", path, options.recursive ?? false),
};

export const path = {
  resourceDir: () => call<string>("resourceDir"),
  // A resource beside the program, such as "resources/default_icon.png".
  resolveResource: async (relative: string) => `${await call<string>("resourceDir")}/${relative.replace(/^resources\//, "")}`,
};

export type LogLevel = "trace" | "debug" | "info" | "warn" | "error";
const levelNumbers: Record<LogLevel, number> = { trace: 1, debug: 2, info: 3, warn: 4, error: 5 };

// `location` (the caller's file, line and column, or "") names the record's source.
export const log = (level: LogLevel, message: string, location = "") =>
  call<void>("log", levelNumbers[level], message, location);

export const os = {
  type: () => call<string>("osType"),
};

export const opener = {
  openUrl: (url: string) => call<void>("openerOpenUrl", url),
  revealItemInDir: (path: string) => answeredLater<void>("openerRevealItemInDir", path),
};

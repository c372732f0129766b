// One bus reached through the API server: reads and writes, CFG uploads,
// polled subscriptions, the module agent's feed and the orderly disconnect.

import type { z } from "./zodSetup";
import { apiError, isApiErrorKind, problemTypeKinds, type ApiErrorKind, type ApiResult } from "./apiResult";
import type { ApiServerConnection } from "./apiServerConnection";
import { busPath, rangeText, type MemType, type PathArg, type ZelkBusConnectionProps, type ZelkUnit } from "./connectionProps";
import {
  agentStateSchema,
  bitSchema,
  cfgProgressSchema,
  parameterSchema,
  problemSchema,
  rangeSchema,
  readJsonText,
  stringSchema,
  typeEnquirySchema,
  type AgentState,
  type CfgProgress,
} from "./schemas";

export type Listener<T> = (result: ApiResult<T>) => void;
export type AgentListener = (state: AgentState) => void;
// The gateway refused the CFG text before writing anything; its message
// tells a malformed file from a server fault.
export interface CfgRefusal {
  refused: string;
}
export type CfgUploadResult = "completed" | ApiErrorKind | CfgRefusal;
// How the release of a bus ended. A bus that was not released is still held
// by the gateway, so the user is told; the cause is the gateway's failure kind
// or its text, and "zelkServerError" when no answer came.
export type ReleaseOutcome =
  | { type: "released" }
  | { type: "failed"; cause: ApiErrorKind | CfgRefusal }
  | { type: "timeLimitReached"; timeLimitMs: number };

type Outcome<R> = { ok: R } | { failed: "disconnected" | "zelkServerError" };

type SubscriptionKind = "typeEnquiry" | "parameter" | "bit" | "string";

interface Subscription {
  kind: SubscriptionKind;
  unit: ZelkUnit;
  memType?: MemType;
  index?: number;
  bit?: number;
  // Cleared on removal, so a read under way delivers nothing.
  listener?: Listener<never>;
  deadline: number;
  interval: number;
}

const defaultTimeLimitMs = 5000;
// Releasing a bus the user let go waits as long as any request: on a busy
// machine the release alone can take longer than the brief wait that keeps
// a closing window fast, and a release cut short leaves the bus held.
const releaseTimeLimitMs = defaultTimeLimitMs;
export const closingReleaseTimeLimitMs = 200;
export const parameterPollMs = 251;
export const slowPollMs = 10_000;
const stringLength = 16;
const agentReopenFirstMs = 1000;
const agentReopenMaxMs = 10_000;

export class ZelkBusConnection {
  readonly serverConnection: ApiServerConnection;
  readonly busConnection: ZelkBusConnectionProps;
  private listeners: Subscription[] = [];
  private agentWs: WebSocket | undefined;
  private agentListeners: AgentListener[] = [];
  private agentReopenMs = agentReopenFirstMs;
  private agentReopenTimer: ReturnType<typeof setTimeout> | undefined;
  private outstandingRequestCount = 0;
  private hasDisconnected = false;
  private releaseLimitMs = releaseTimeLimitMs;
  private windowClosing = false;
  private handOver: ((subscription: Subscription) => void) | undefined;
  private pollTimer: ReturnType<typeof setTimeout> | undefined;
  private markDisconnected: (outcome: ReleaseOutcome) => void = () => {};
  private readonly disconnected: Promise<ReleaseOutcome>;

  constructor(serverConnection: ApiServerConnection, busConnection: ZelkBusConnectionProps) {
    this.serverConnection = serverConnection;
    this.busConnection = busConnection;
    this.disconnected = new Promise((resolve) => (this.markDisconnected = resolve));
    void this.poll();
  }

  getTypeEnquiry(unit: ZelkUnit): Promise<ApiResult<string>> {
    return this.read(this.path(unit, "type-enquiry"), typeEnquirySchema);
  }

  getParameter(unit: ZelkUnit, memType: MemType, index: number): Promise<ApiResult<number>> {
    return this.read(this.path(unit, memType, "param", index), parameterSchema);
  }

  setParameter(unit: ZelkUnit, memType: MemType, index: number, value: number): Promise<ApiResult<number>> {
    return this.write(this.path(unit, memType, "param", index), value, parameterSchema);
  }

  getParameterBit(unit: ZelkUnit, memType: MemType, index: number, bit: number): Promise<ApiResult<boolean>> {
    return this.read(this.path(unit, memType, "param", index, "bit", bit), bitSchema);
  }

  setParameterBit(
    unit: ZelkUnit,
    memType: MemType,
    index: number,
    bit: number,
    value: boolean,
  ): Promise<ApiResult<boolean>> {
    return this.write(this.path(unit, memType, "param", index, "bit", bit), value, bitSchema);
  }

  getParameterRange(unit: ZelkUnit, memType: MemType, start: number, count: number): Promise<ApiResult<number[]>> {
    return this.read(this.path(unit, memType, "param", rangeText(start, start + count)), rangeSchema);
  }

  setParameterRange(unit: ZelkUnit, memType: MemType, start: number, values: number[]): Promise<ApiResult<number[]>> {
    return this.write(this.path(unit, memType, "param", rangeText(start, start + values.length)), values, rangeSchema);
  }

  getParameterString(unit: ZelkUnit, start: number): Promise<ApiResult<string>> {
    return this.read(this.stringPath(unit, start), stringSchema);
  }

  setParameterString(unit: ZelkUnit, start: number, text: string): Promise<ApiResult<string>> {
    return this.write(this.stringPath(unit, start), text, stringSchema);
  }

  // Gives the function that stops further progress reports, and the final
  // result.
  uploadCfg(
    unit: ZelkUnit,
    cfgText: string,
    onProgress: (progress: CfgProgress) => void,
  ): [() => void, Promise<CfgUploadResult>] {
    let reporting = true;
    const stop = () => {
      reporting = false;
    };
    return [stop, this.upload(unit, cfgText, (progress) => reporting && onProgress(progress))];
  }

  subscribeTypeEnquiry(unit: ZelkUnit, listener: Listener<string>): () => void {
    return this.subscribe({ kind: "typeEnquiry", unit }, slowPollMs, listener);
  }

  subscribeParameter(unit: ZelkUnit, memType: MemType, index: number, listener: Listener<number>): () => void {
    return this.subscribe({ kind: "parameter", unit, memType, index }, parameterPollMs, listener);
  }

  subscribeBit(unit: ZelkUnit, memType: MemType, index: number, bit: number, listener: Listener<boolean>): () => void {
    return this.subscribe({ kind: "bit", unit, memType, index, bit }, parameterPollMs, listener);
  }

  subscribeString(unit: ZelkUnit, start: number, listener: Listener<string>): () => void {
    return this.subscribe({ kind: "string", unit, index: start }, slowPollMs, listener);
  }

  subscribeAgent(listener: AgentListener): () => void {
    if (this.hasDisconnected) return () => {};
    this.agentListeners.push(listener);
    if (!this.agentWs && this.agentReopenTimer === undefined) this.openAgentSocket();
    return () => {
      this.agentListeners = this.agentListeners.filter((l) => l !== listener);
      if (this.agentListeners.length === 0) this.closeAgentSocket();
    };
  }

  // Gives how the release ended: the bus released, the release failed, or its
  // time limit reached. Every call gives the outcome of the one release. A
  // closing window waits only briefly for it.
  disconnect({ windowClosing = false }: { windowClosing?: boolean } = {}): Promise<ReleaseOutcome> {
    if (this.hasDisconnected) return this.disconnected;
    this.releaseLimitMs = windowClosing ? closingReleaseTimeLimitMs : releaseTimeLimitMs;
    this.windowClosing = windowClosing;
    for (const subscription of this.listeners) subscription.listener = undefined;
    this.listeners = [];
    clearTimeout(this.pollTimer);
    this.agentListeners = [];
    this.closeAgentSocket();
    this.hasDisconnected = true;
    if (this.outstandingRequestCount === 0) void this.release();
    return this.disconnected;
  }

  private busName(): string {
    return this.busConnection.type === "net" ? this.busConnection.socketAddr : this.busConnection.serialPort;
  }

  private path(...args: PathArg[]): string {
    return busPath(this.busConnection, ...args);
  }

  private stringPath(unit: ZelkUnit, start: number): string {
    return this.path(unit, "eeprom", "string", rangeText(start, start + stringLength));
  }

  private async read<T>(path: string, schema: z.ZodType<T>): Promise<ApiResult<T>> {
    return this.exchange(path, {}, schema);
  }

  private async write<T>(path: string, data: unknown, schema: z.ZodType<T>): Promise<ApiResult<T>> {
    return this.exchange(path, jsonBody("PUT", data), schema);
  }

  // The body is read within the request, so a connection dropped after the
  // headers is a failed request; an answer of an unexpected form still throws.
  private async exchange<T>(path: string, init: RequestInit, schema: z.ZodType<T>): Promise<ApiResult<T>> {
    const outcome = await this.request(path, init, (response) => response.text());
    if ("failed" in outcome) return apiError(outcome.failed);
    return readJsonText(outcome.ok, schema);
  }

  // One request with a time limit (0: none), counted as outstanding until
  // `consume` has finished with its response; gives what `consume` gives, or
  // the kind of failure when the request or `consume` failed.
  private async request<R>(
    path: string,
    init: RequestInit,
    consume: (response: Response) => Promise<R>,
    timeLimitMs = defaultTimeLimitMs,
  ): Promise<Outcome<R>> {
    if (this.hasDisconnected) return { failed: "disconnected" };
    this.outstandingRequestCount++;
    const abort = new AbortController();
    const timer = timeLimitMs > 0 ? setTimeout(() => abort.abort(new Error("Time limit reached")), timeLimitMs) : undefined;
    try {
      const response = await this.serverConnection.fetch(path, { ...init, signal: abort.signal });
      return { ok: await consume(response) };
    } catch (error) {
      console.error("Failed to fetch " + path, error);
      return { failed: "zelkServerError" };
    } finally {
      clearTimeout(timer);
      this.outstandingRequestCount--;
      if (this.hasDisconnected && this.outstandingRequestCount === 0) void this.release();
    }
  }

  private async release(): Promise<void> {
    this.outstandingRequestCount++;
    const timeLimitMs = this.releaseLimitMs;
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(new Error("Time limit reached")), timeLimitMs);
    let outcome: ReleaseOutcome;
    try {
      const response = await this.serverConnection.fetch(this.path(), { method: "DELETE", signal: abort.signal });
      if (response.ok) outcome = { type: "released" };
      else {
        // A refusal (a bus the gateway cannot reach, a lost token) leaves the bus held.
        const text = await response.text();
        console.error(`Failed to disconnect (${response.status}): ${text}`);
        outcome = { type: "failed", cause: refusalOf(response.status, text) };
      }
    } catch (error) {
      if (abort.signal.aborted) {
        // Our own limit, no failure: the user is told where they let the bus
        // go, and a window closed meanwhile is what the user asked for.
        const text = `The release of the bus ${this.busName()} was not confirmed within ${timeLimitMs} ms`;
        if (this.windowClosing) console.info(`${text}, as its window closed`);
        else console.warn(text);
        outcome = { type: "timeLimitReached", timeLimitMs };
      } else {
        console.error("Failed to disconnect. Error: ", error);
        outcome = { type: "failed", cause: "zelkServerError" };
      }
    } finally {
      clearTimeout(timer);
      this.outstandingRequestCount--;
    }
    this.markDisconnected(outcome);
  }

  // Until its event stream has ended the upload is an open transfer of the
  // window, and outstanding, so a disconnect meanwhile releases the bus only
  // after the last write.
  private async upload(
    unit: ZelkUnit,
    cfgText: string,
    onProgress: (progress: CfgProgress) => void,
  ): Promise<CfgUploadResult> {
    const transfers = this.serverConnection.openTransfers;
    transfers.opened(this);
    try {
      return await this.streamUpload(unit, cfgText, onProgress);
    } finally {
      transfers.closed(this);
    }
  }

  private async streamUpload(
    unit: ZelkUnit,
    cfgText: string,
    onProgress: (progress: CfgProgress) => void,
  ): Promise<CfgUploadResult> {
    const outcome = await this.request(
      this.path(unit, "cfg"),
      jsonBody("POST", cfgText),
      async (response): Promise<CfgUploadResult> => {
        try {
          if (!response.ok) return await refusedUpload(response);
          if (!response.body) {
            console.error("Empty body received when uploading CFG");
            return "zelkServerError";
          }
          return await readUploadEvents(response.body, onProgress);
        } catch (error) {
          console.error("Got exception while uploading cfg: ", error);
          return "zelkServerError";
        }
      },
      0,
    );
    return "failed" in outcome ? outcome.failed : outcome.ok;
  }

  private subscribe<T>(
    what: Pick<Subscription, "kind" | "unit" | "memType" | "index" | "bit">,
    interval: number,
    listener: Listener<T>,
  ): () => void {
    if (this.hasDisconnected) return () => {};
    const subscription: Subscription = { ...what, listener: listener as Listener<never>, deadline: 0, interval };
    this.listeners.push(subscription);
    if (this.handOver) {
      clearTimeout(this.pollTimer);
      this.handOver(subscription);
    }
    return () => {
      subscription.listener = undefined;
      this.listeners = this.listeners.filter((s) => s !== subscription);
    };
  }

  private readSubscription(s: Subscription): Promise<ApiResult<unknown>> {
    switch (s.kind) {
      case "typeEnquiry":
        return this.getTypeEnquiry(s.unit);
      case "parameter":
        return this.getParameter(s.unit, s.memType!, s.index!);
      case "bit":
        return this.getParameterBit(s.unit, s.memType!, s.index!, s.bit!);
      case "string":
        return this.getParameterString(s.unit, s.index!);
    }
  }

  // One read at a time, the subscription with the earliest deadline next;
  // a period counts from the end of the subscription's last read.
  private async poll(): Promise<never> {
    for (;;) {
      const subscription = await new Promise<Subscription>((resolve) => (this.handOver = resolve));
      this.handOver = undefined;
      if (subscription.listener) {
        let result: ApiResult<unknown>;
        try {
          result = await this.readSubscription(subscription);
        } catch (error) {
          console.error(`Unexpected answer to a polled ${subscription.kind} read`, error);
          result = apiError("zelkServerError");
        }
        (subscription.listener as Listener<unknown> | undefined)?.(result);
        subscription.deadline = Date.now() + subscription.interval;
      }
      let next: Subscription | undefined;
      for (const s of this.listeners) if (!next || s.deadline < next.deadline) next = s;
      if (next) {
        const chosen = next;
        this.pollTimer = setTimeout(() => this.handOver?.(chosen), Math.max(0, chosen.deadline - Date.now()));
      }
    }
  }

  private agentUrl(): string {
    const host = this.serverConnection.zelkServerAddr.replace(/^http:\/\//, "").replace(/\/$/, "");
    return `ws://${host}/${this.path("agent")}`;
  }

  private openAgentSocket(): void {
    this.agentReopenTimer = undefined;
    const socket = new WebSocket(this.agentUrl());
    this.agentWs = socket;
    let opened = false;
    socket.onopen = () => {
      opened = true;
      this.agentReopenMs = agentReopenFirstMs;
      socket.send(JSON.stringify({ type: "authenticate", token: this.serverConnection.authToken }));
      socket.send(JSON.stringify({ type: "setActive", active: true }));
    };
    socket.onmessage = (event: MessageEvent) => {
      if (this.agentWs !== socket) return;
      if (typeof event.data !== "string") {
        console.error("Got unexpected message from agent WS");
        return;
      }
      let body: unknown;
      try {
        body = JSON.parse(event.data);
      } catch (error) {
        console.error("Failed to parse message from agent WS: ", error);
        return;
      }
      const state = agentStateSchema.safeParse(body);
      if (!state.success) {
        console.error("Failed to parse message from agent WS: ", state.error.message);
        return;
      }
      for (const listener of [...this.agentListeners]) listener(state.data);
    };
    socket.onclose = () => {
      if (this.agentWs !== socket) return;
      // Closed by the server or the network: open a new one while anyone
      // listens, waiting longer while opening fails.
      this.agentWs = undefined;
      if (this.agentListeners.length === 0 || this.hasDisconnected) return;
      const delay = this.agentReopenMs;
      if (!opened) this.agentReopenMs = Math.min(this.agentReopenMs * 2, agentReopenMaxMs);
      this.agentReopenTimer = setTimeout(() => this.openAgentSocket(), delay);
    };
  }

  private closeAgentSocket(): void {
    clearTimeout(this.agentReopenTimer);
    this.agentReopenTimer = undefined;
    const socket = this.agentWs;
    this.agentWs = undefined;
    socket?.close();
  }
}

function jsonBody(method: string, data: unknown): RequestInit {
  return { method, headers: { "Content-Type": "application/json" }, body: JSON.stringify({ data }) };
}

// An upload the server refused before any event: never a finished write.
async function refusedUpload(response: Response): Promise<CfgUploadResult> {
  const text = await response.text();
  console.error(`CFG upload refused (${response.status}): ${text}`);
  return refusalOf(response.status, text);
}

// What an answer that is no success says: a failure kind, or for a refused
// text (or bus handle) its message, a JSON text.
function refusalOf(status: number, text: string): ApiErrorKind | CfgRefusal {
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    return "zelkServerError";
  }
  if (isApiErrorKind(body)) return body;
  const problem = problemSchema.safeParse(body);
  if (problem.success) return problemTypeKinds[problem.data.type];
  const isClientError = status >= 400 && status < 500;
  if (isClientError && typeof body === "string" && body !== "") return { refused: body };
  return "zelkServerError";
}

const dataLine = /^data[ \t]*: ?(.*)$/;

async function readUploadEvents(
  body: ReadableStream<Uint8Array>,
  onProgress: (progress: CfgProgress) => void,
): Promise<CfgUploadResult> {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  try {
    let buffer = "";
    for (;;) {
      const piece = await reader.read();
      if (piece.done) break;
      buffer += decoder.decode(piece.value, { stream: true });
      let end: number;
      while ((end = buffer.indexOf("\n\n")) >= 0) {
        const block = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        if (/event:\s*completed/.test(block)) return "completed";
        const data = block
          .split("\n")
          .map((line) => dataLine.exec(line)?.[1])
          .filter((value) => value !== undefined)
          .join("");
        const result = readJsonText(data, cfgProgressSchema);
        if (result.type === "error") return result.error;
        onProgress(result.value);
      }
    }
    // A cut connection is no finished write.
    console.error("CFG upload ended without a result");
    return "zelkServerError";
  } finally {
    void reader.cancel().catch(() => {});
  }
}

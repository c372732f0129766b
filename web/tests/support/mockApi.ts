// A stand-in for the API server on 127.0.0.1: answers scripted per method and
// path, a record of every request, CORS preflights answered as the gateway
// answers them, and the agent WebSocket.

import { createServer, type IncomingHttpHeaders, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import { WebSocketServer, type WebSocket } from "ws";

export interface RecordedRequest {
  method: string;
  // As sent, without the leading "/": segments stay percent-encoded.
  path: string;
  headers: IncomingHttpHeaders;
  body: string;
  time: number;
}

export interface MockReply {
  status?: number;
  // Sent as JSON; `text` is sent as it stands.
  json?: unknown;
  text?: string;
  contentType?: string;
  // Wait before answering.
  delayMs?: number;
  // Server-sent event blocks, each sent as it stands with `eventGapMs`
  // between them; the stream then ends, or is cut when `cut` is set. A
  // promise among them holds the stream open until it settles.
  events?: (string | Promise<unknown>)[];
  eventGapMs?: number;
  cut?: boolean;
  // Never answer.
  hang?: boolean;
}

export type MockHandler = (request: RecordedRequest) => MockReply | Promise<MockReply>;

interface Route {
  method: string;
  path: string | RegExp;
  reply: MockReply | MockHandler;
}

export interface AgentSocket {
  path: string;
  messages: unknown[];
  // Set once the client's socket has closed.
  closed: boolean;
  send(message: unknown): void;
  sendRaw(data: string | Buffer): void;
  close(): void;
}

const allowedHeaders = ["authorization", "content-type"];

export const progressEvent = (progress: number, writeSuccessful = true) =>
  `event: progress\ndata: ${JSON.stringify({ progress, write_successful: writeSuccessful })}\n\n`;
export const failedEvent = (problem: unknown) => `event: failed\ndata: ${JSON.stringify(problem)}\n\n`;
export const completedEvent = "event: completed\n\n";

export const problem = (type: string, title = "Problem", detail = "") => ({ type: `/errors/${type}`, title, detail });

export class MockApi {
  readonly requests: RecordedRequest[] = [];
  readonly agentSockets: AgentSocket[] = [];
  readonly token = "bW9jay10b2tlbi1mb3ItdGVzdHMtb25seS0zMmJ5dGU=";
  private routes: Route[] = [];
  private readonly server: Server;
  private readonly wss: WebSocketServer;
  private readonly sockets = new Set<import("node:net").Socket>();
  private agentWaiters: (() => void)[] = [];

  private constructor() {
    this.server = createServer((req, res) => void this.handle(req, res));
    this.server.on("connection", (socket) => {
      this.sockets.add(socket);
      socket.on("close", () => this.sockets.delete(socket));
    });
    this.wss = new WebSocketServer({ noServer: true });
    this.server.on("upgrade", (req, socket, head) => {
      const path = (req.url ?? "/").slice(1);
      if (!path.endsWith("/agent")) {
        socket.destroy();
        return;
      }
      this.wss.handleUpgrade(req, socket, head, (ws) => this.acceptAgent(path, ws));
    });
  }

  static async start(): Promise<MockApi> {
    const api = new MockApi();
    await new Promise<void>((resolve) => api.server.listen(0, "127.0.0.1", resolve));
    return api;
  }

  get port(): number {
    return (this.server.address() as AddressInfo).port;
  }

  // The address as a window's configuration names it.
  get serverAddress(): string {
    return `127.0.0.1:${this.port}`;
  }

  get url(): string {
    return `http://127.0.0.1:${this.port}/`;
  }

  // The latest route registered for a request wins.
  on(method: string, path: string | RegExp, reply: MockReply | MockHandler): this {
    this.routes.unshift({ method, path, reply });
    return this;
  }

  reset(): void {
    this.routes = [];
    this.requests.length = 0;
    this.agentSockets.length = 0;
  }

  requestsTo(method: string, path?: string | RegExp): RecordedRequest[] {
    return this.requests.filter((r) => r.method === method && (path === undefined || matches(path, r.path)));
  }

  pushAgentState(state: unknown): void {
    for (const socket of this.agentSockets) socket.send(state);
  }

  async waitForAgentSockets(count: number): Promise<AgentSocket[]> {
    while (this.agentSockets.length < count) await new Promise<void>((resolve) => this.agentWaiters.push(resolve));
    return this.agentSockets;
  }

  async close(): Promise<void> {
    for (const client of this.wss.clients) client.terminate();
    this.wss.close();
    for (const socket of this.sockets) socket.destroy();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }

  private acceptAgent(path: string, ws: WebSocket): void {
    const socket: AgentSocket = {
      path,
      messages: [],
      closed: false,
      send: (message) => ws.send(JSON.stringify(message)),
      sendRaw: (data) => ws.send(data),
      close: () => ws.close(),
    };
    ws.on("message", (data, isBinary) => {
      const text = data.toString();
      socket.messages.push(isBinary ? text : safeJson(text));
    });
    ws.on("close", () => {
      socket.closed = true;
    });
    this.agentSockets.push(socket);
    const waiters = this.agentWaiters;
    this.agentWaiters = [];
    for (const wake of waiters) wake();
  }

  private async handle(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const origin = req.headers.origin;
    if (req.method === "OPTIONS") {
      this.preflight(req, res);
      return;
    }
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const request: RecordedRequest = {
      method: req.method ?? "",
      path: (req.url ?? "/").slice(1),
      headers: req.headers,
      body: Buffer.concat(chunks).toString("utf8"),
      time: Date.now(),
    };
    this.requests.push(request);
    if (origin) res.setHeader("Access-Control-Allow-Origin", origin);
    res.setHeader("Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
    if (req.headers.authorization !== `Bearer ${this.token}`) {
      res.writeHead(401).end();
      return;
    }
    const route = this.routes.find((r) => r.method === request.method && matches(r.path, request.path));
    if (!route) {
      res.writeHead(404, { "Content-Type": "text/plain" }).end("Not found");
      return;
    }
    const reply = typeof route.reply === "function" ? await route.reply(request) : route.reply;
    await this.answer(res, reply);
  }

  private preflight(req: IncomingMessage, res: ServerResponse): void {
    const origin = req.headers.origin;
    const method = req.headers["access-control-request-method"];
    const headers = (req.headers["access-control-request-headers"] ?? "")
      .split(",")
      .map((h) => h.trim().toLowerCase())
      .filter((h) => h !== "");
    const vary = "Origin, Access-Control-Request-Method, Access-Control-Request-Headers";
    if (!origin || !method || headers.some((h) => !allowedHeaders.includes(h))) {
      res.writeHead(400, { Vary: vary, "Content-Type": "text/plain" }).end("Not an admissible preflight");
      return;
    }
    res
      .writeHead(200, {
        "Access-Control-Allow-Origin": origin,
        "Access-Control-Allow-Methods": "GET, PUT, POST, OPTIONS, DELETE",
        "Access-Control-Allow-Headers": allowedHeaders.join(", "),
        Vary: vary,
      })
      .end();
  }

  private async answer(res: ServerResponse, reply: MockReply): Promise<void> {
    if (reply.delayMs) await sleep(reply.delayMs);
    if (reply.hang) return;
    const status = reply.status ?? 200;
    if (reply.events) {
      res.writeHead(status, { "Content-Type": "text/event-stream" });
      res.flushHeaders();
      for (const event of reply.events) {
        if (typeof event !== "string") {
          await event.catch(() => {});
          continue;
        }
        if (reply.eventGapMs) await sleep(reply.eventGapMs);
        res.write(event);
      }
      if (reply.cut) res.socket?.destroy();
      else res.end();
      return;
    }
    if (reply.text !== undefined) {
      res.writeHead(status, { "Content-Type": reply.contentType ?? "text/plain" }).end(reply.text);
      return;
    }
    if (reply.json !== undefined) {
      res.writeHead(status, { "Content-Type": reply.contentType ?? "application/json" }).end(JSON.stringify(reply.json));
      return;
    }
    res.writeHead(status).end();
  }
}

function matches(pattern: string | RegExp, path: string): boolean {
  return typeof pattern === "string" ? pattern === path : pattern.test(path);
}

function safeJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// @vitest-environment node
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { WebSocket as NodeWebSocket } from "ws";
import { completedEvent, failedEvent, MockApi, problem, progressEvent } from "../../tests/support/mockApi";
import { ApiServerConnection } from "./apiServerConnection";
import { closingReleaseTimeLimitMs, ZelkBusConnection } from "./zelkBusConnection";
import { ZelkUnitConnection } from "./zelkUnitConnection";

let api: MockApi;
let server: ApiServerConnection;
const net = { type: "net", socketAddr: "192.168.0.5" } as const;
const m0312 = { group: 3, station: 12 };

beforeAll(async () => {
  api = await MockApi.start();
  vi.stubGlobal("WebSocket", NodeWebSocket);
});
afterAll(async () => {
  vi.unstubAllGlobals();
  await api.close();
});
beforeEach(() => {
  api.reset();
  server = new ApiServerConnection(api.serverAddress, api.token);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const waitUntil = async (check: () => boolean, ms = 10_000) => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error("timed out");
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
};

describe("ApiServerConnection", () => {
  it.each([
    ["127.0.0.1:4545", "http://127.0.0.1:4545/"],
    ["http://127.0.0.1:4545", "http://127.0.0.1:4545/"],
    ["127.0.0.1:4545/", "http://127.0.0.1:4545/"],
  ])("normalises %s", (address, url) => {
    expect(new ApiServerConnection(address, "t").zelkServerAddr).toBe(url);
  });

  it("sends the bearer token in place of a caller's Authorization header", async () => {
    api.on("GET", "api", { text: "openapi: 3.0.0\n" });
    expect(await server.getApiSpec()).toBe("openapi: 3.0.0\n");
    await server.fetch("api", { headers: { Authorization: "Basic x", "X-Other": "1" } });
    expect(api.requests.map((r) => r.headers.authorization)).toEqual([`Bearer ${api.token}`, `Bearer ${api.token}`]);
    expect(api.requests[1]!.headers["x-other"]).toBe("1");
  });

  it.each([401, 404, 500])("fails the API description when the server answers %i", async (status) => {
    api.on("GET", "api", { status, text: '{"title":"Unauthorized"}' });
    await expect(server.getApiSpec()).rejects.toThrow(`GET api answered ${status}`);
  });

  it("polls the serial ports every 500 ms while anyone listens, and goes on after failures", async () => {
    let answer = 0;
    api.on("GET", "serial/", () => {
      answer++;
      if (answer === 2) return { text: "<html>broken</html>" };
      return { json: ["/dev/ttyUSB0"] };
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    const results: unknown[] = [];
    const stop = server.subscribeSerialPorts((ports) => results.push(ports));
    await waitUntil(() => results.length >= 3);
    stop();
    expect(results.slice(0, 3)).toEqual([
      { type: "ok", value: ["/dev/ttyUSB0"] },
      { type: "error", error: "zelkServerError" },
      { type: "ok", value: ["/dev/ttyUSB0"] },
    ]);
    const times = api.requestsTo("GET", "serial/").map((r) => r.time);
    expect(times[1]! - times[0]!).toBeGreaterThanOrEqual(450);
    const seen = results.length;
    await new Promise((resolve) => setTimeout(resolve, 1100));
    expect(results.length).toBe(seen);
    expect(api.requestsTo("GET", "serial/").length).toBeLessThanOrEqual(seen + 1);
  });

  it("gives zelkServerError for ports when the server cannot be reached", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const unreachable = new ApiServerConnection("127.0.0.1:1", "t");
    expect(await unreachable.getSerialPorts()).toEqual({ type: "error", error: "zelkServerError" });
  });
});

describe("ZelkBusConnection requests", () => {
  it("sends the operations' methods, paths and bodies", async () => {
    api.on("GET", /./, { json: { data: 1 } });
    api.on("PUT", /./, { json: { data: 1, write_successful: true } });
    const bus = new ZelkBusConnection(server, net);
    await bus.getParameterRange("central", "eeprom", 256, 32).catch(() => {});
    await bus.setParameterRange(m0312, "ram", 100, [1, 2, 3, 4, 5]).catch(() => {});
    await bus.getParameterString(m0312, 40).catch(() => {});
    await bus.setParameterString(m0312, 40, "Zone A").catch(() => {});
    await bus.setParameterBit("central", "ram", 7, 3, true).catch(() => {});
    await bus.setParameter(m0312, "eeprom", 18, 513);
    expect(api.requests.map((r) => [r.method, r.path, r.body])).toEqual([
      ["GET", "net/192.168.0.5/central/eeprom/param/256-288", ""],
      ["PUT", "net/192.168.0.5/units/03%3A12/ram/param/100-105", '{"data":[1,2,3,4,5]}'],
      ["GET", "net/192.168.0.5/units/03%3A12/eeprom/string/40-56", ""],
      ["PUT", "net/192.168.0.5/units/03%3A12/eeprom/string/40-56", '{"data":"Zone A"}'],
      ["PUT", "net/192.168.0.5/central/ram/param/7/bit/3", '{"data":true}'],
      ["PUT", "net/192.168.0.5/units/03%3A12/eeprom/param/18", '{"data":513}'],
    ]);
    for (const r of api.requestsTo("PUT")) expect(r.headers["content-type"]).toBe("application/json");
  });

  it.each([
    ["a value", { json: { data: 42 } }, { type: "ok", value: 42 }],
    ["a write's answer with further members", { json: { data: 7, write_successful: false } }, { type: "ok", value: 7 }],
    ["a problem body", { status: 503, json: problem("silent", "Silent") }, { type: "error", error: "silent" }],
    ["another problem", { json: problem("unknown-central-zelk-addr") }, { type: "error", error: "unknownCentralZelkAddr" }],
    ["a kind name", { status: 500, json: "zelkServerError" }, { type: "error", error: "zelkServerError" }],
  ])("reads %s", async (_, reply, result) => {
    api.on("GET", "net/192.168.0.5/central/ram/param/20", reply);
    expect(await new ZelkBusConnection(server, net).getParameter("central", "ram", 20)).toEqual(result);
  });

  it.each([
    ["a plain-text page", { status: 404, text: "Not found" }],
    ["a JSON text that is no kind", { json: "nope" }],
    ["a value out of range", { json: { data: 65536 } }],
    ["a problem of an unknown type", { json: { type: "/errors/other", title: "t", detail: "d" } }],
    ["a problem without detail", { json: { type: "/errors/silent", title: "t" } }],
  ])("fails on %s", async (_, reply) => {
    api.on("GET", "net/192.168.0.5/central/ram/param/20", reply);
    await expect(new ZelkBusConnection(server, net).getParameter("central", "ram", 20)).rejects.toThrow();
  });

  it("reads type enquiries, bits and texts through a unit connection", async () => {
    const unit = new ZelkUnitConnection(new ZelkBusConnection(server, { type: "serial", serialPort: "COM3", baudrate: 4800 }), m0312);
    api.on("GET", "serial/COM3%3A4800/units/03%3A12/type-enquiry", { json: { data: "GZ5-1 004 2.10" } });
    api.on("GET", "serial/COM3%3A4800/units/03%3A12/ram/param/3/bit/0", { json: { data: true } });
    api.on("GET", "serial/COM3%3A4800/units/03%3A12/eeprom/string/4-20", { json: { data: "Plant room" } });
    expect(await unit.getTypeEnquiry()).toEqual({ type: "ok", value: "GZ5-1 004 2.10" });
    expect(await unit.getParameterBit("ram", 3, 0)).toEqual({ type: "ok", value: true });
    expect(await unit.getParameterString(4)).toEqual({ type: "ok", value: "Plant room" });
  });

  it("gives zelkServerError when the time limit passes, and logs the path", async () => {
    api.on("GET", /./, { hang: true });
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const bus = new ZelkBusConnection(server, net);
    const result = bus.getParameter("central", "ram", 20);
    await waitUntilFake(() => api.requests.length === 1);
    await vi.advanceTimersByTimeAsync(4999);
    let settled = false;
    void result.then(() => (settled = true));
    await Promise.resolve();
    expect(settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(await result).toEqual({ type: "error", error: "zelkServerError" });
    expect(errors.mock.calls[0]![0]).toBe("Failed to fetch net/192.168.0.5/central/ram/param/20");
  });

  it("gives zelkServerError when the server cannot be reached", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const bus = new ZelkBusConnection(new ApiServerConnection("127.0.0.1:1", "t"), net);
    expect(await bus.getTypeEnquiry("central")).toEqual({ type: "error", error: "zelkServerError" });
  });

  it("gives zelkServerError for a one-off read or write whose connection drops after the headers", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    api.on("GET", /./, { events: ['{"data":'], cut: true });
    api.on("PUT", /./, { events: ['{"data":'], cut: true });
    const bus = new ZelkBusConnection(server, net);
    expect(await bus.getParameter("central", "ram", 20)).toEqual({ type: "error", error: "zelkServerError" });
    expect(await bus.setParameter(m0312, "ram", 20, 1)).toEqual({ type: "error", error: "zelkServerError" });
    expect(errors.mock.calls.map((call) => call[0])).toEqual([
      "Failed to fetch net/192.168.0.5/central/ram/param/20",
      "Failed to fetch net/192.168.0.5/units/03%3A12/ram/param/20",
    ]);
  });
});

// Lets real network events through while timers are faked.
async function waitUntilFake(check: () => boolean) {
  for (let i = 0; i < 500 && !check(); i++) await new Promise((resolve) => setImmediate(resolve));
  if (!check()) throw new Error("timed out");
}

describe("CFG upload", () => {
  const cfgPath = "net/192.168.0.5/units/03%3A12/cfg";
  const upload = (reply: Parameters<MockApi["on"]>[2], onProgress = vi.fn()) => {
    api.on("POST", cfgPath, reply);
    const [stop, result] = new ZelkBusConnection(server, net).uploadCfg(m0312, "P0010 0001", onProgress);
    return { stop, result, onProgress };
  };

  it("posts the text, hands on progress and ends with completed", async () => {
    const { result, onProgress } = upload({ events: [progressEvent(0.5), progressEvent(1, false), completedEvent] });
    expect(await result).toBe("completed");
    expect(onProgress.mock.calls).toEqual([[{ progress: 0.5, writeSuccessful: true }], [{ progress: 1, writeSuccessful: false }]]);
    const request = api.requestsTo("POST")[0]!;
    expect(request.body).toBe('{"data":"P0010 0001"}');
    expect(request.headers.accept).toMatch(/\*\/\*|text\/event-stream/);
    expect(request.headers["content-type"]).toBe("application/json");
  });

  it("reads events split across pieces and data over several lines", async () => {
    const { result, onProgress } = upload({
      events: ["event: progress\nda", 'ta: {"progress":0.25,\ndata:"write_successful":true}\n', "\nevent: completed\n\n"],
      eventGapMs: 20,
    });
    expect(await result).toBe("completed");
    expect(onProgress.mock.calls).toEqual([[{ progress: 0.25, writeSuccessful: true }]]);
  });

  it("ends with the failed event's kind", async () => {
    const { result } = upload({ events: [progressEvent(0.5), failedEvent(problem("silent", "Silent"))] });
    expect(await result).toBe("silent");
  });

  it("stops reporting when asked but runs on", async () => {
    const { stop, result, onProgress } = upload({ events: [progressEvent(0.5), progressEvent(1), completedEvent], eventGapMs: 50 });
    await waitUntil(() => onProgress.mock.calls.length === 1);
    stop();
    expect(await result).toBe("completed");
    expect(onProgress).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a stream that ends without a result", { events: [progressEvent(0.5)] }],
    ["a cut stream", { events: [progressEvent(0.5)], cut: true }],
    ["a block that is not JSON", { events: ["data: {oops\n\n"] }],
    ["a server fault before any event", { status: 500, json: "Internal error" }],
    ["a refusal that is not JSON", { status: 400, text: "Bad Request" }],
  ])("gives zelkServerError for %s", async (_, reply) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await upload(reply).result).toBe("zelkServerError");
    expect(errors).toHaveBeenCalled();
  });

  it.each([
    ["a CFG text that does not parse", 400, "Cfg parsing error: Unexpected character: 'x'"],
    ["an empty CFG text", 400, "Cfg error: Empty cfg"],
    ["a bus handle that does not parse", 404, "Invalid IP format: invalid IP address syntax"],
  ])("gives the gateway's message for %s", async (_, status, message) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await upload({ status, json: message }).result).toEqual({ refused: message });
  });

  it("gives the kind of a refusal that carries a problem body", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(await upload({ status: 503, json: problem("network-error") }).result).toBe("networkError");
  });

  it("counts as an open transfer of its bus and its window exactly while its stream is open", async () => {
    let end!: () => void;
    const held = new Promise<void>((resolve) => (end = resolve));
    const onProgress = vi.fn();
    api.on("POST", cfgPath, { events: [progressEvent(0.5), held, completedEvent] });
    const bus = new ZelkBusConnection(server, net);
    const other = new ZelkBusConnection(server, { type: "net", socketAddr: "192.168.0.6" });
    const [, result] = bus.uploadCfg(m0312, "P0010 0001", onProgress);
    expect(server.openTransfers.count(bus)).toBe(1);
    await waitUntil(() => onProgress.mock.calls.length === 1);
    // A disconnect meanwhile lets the stream run to its end.
    void bus.disconnect();
    expect([server.openTransfers.count(bus), server.openTransfers.count(other), server.openTransfers.count()]).toEqual([1, 0, 1]);
    end();
    expect(await result).toBe("completed");
    expect([server.openTransfers.count(bus), server.openTransfers.count()]).toEqual([0, 0]);
  });

  // A count left behind would keep the window from closing for good.
  it.each([
    ["a failed event", { events: [progressEvent(0.5), failedEvent(problem("silent"))] }],
    ["a cut stream", { events: [progressEvent(0.5)], cut: true }],
    ["a refused text", { status: 400, json: "Cfg error: Empty cfg" }],
  ])("is no open transfer any more after %s", async (_, reply) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const { result } = upload(reply);
    expect(server.openTransfers.count()).toBe(1);
    expect(await result).not.toBe("completed");
    expect(server.openTransfers.count()).toBe(0);
  });

  it("is no open transfer any more after a request that reaches no server, or one on a released bus", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const nowhere = new ApiServerConnection("127.0.0.1:1", "t");
    const [, failed] = new ZelkBusConnection(nowhere, net).uploadCfg(m0312, "P0010 0001", () => {});
    expect(await failed).toBe("zelkServerError");
    api.on("DELETE", /./, {});
    const released = new ZelkBusConnection(server, net);
    await released.disconnect();
    const [, refused] = released.uploadCfg(m0312, "P0010 0001", () => {});
    expect(await refused).toBe("disconnected");
    expect([nowhere.openTransfers.count(), server.openTransfers.count()]).toEqual([0, 0]);
  });
});

describe("agent feed", () => {
  const state = {
    active: true,
    modules: {
      "00:01": {
        deviceType: { value: "GZ5-1 004", time: "2026-12-15T10:00:00.123456789Z" },
        fwVer: "none",
        variant: "notApplicable",
        option: { error: problem("silent"), time: "2026-12-15T10:00:00Z" },
        plcVer: "none",
        serialNr: { value: 1234, time: "2026-12-15T10:00:01Z" },
      },
      "61:05": { deviceType: "none", fwVer: "none", variant: "none", option: "none", plcVer: "none", serialNr: "none" },
    },
  };

  it("opens the socket, authenticates, activates and hands states to listeners in order", async () => {
    const bus = new ZelkBusConnection(server, net);
    const got: string[] = [];
    const first = vi.fn((s) => got.push("first", JSON.stringify(s.modules.map(([a]: [unknown]) => a))));
    const stopFirst = bus.subscribeAgent(first);
    const stopSecond = bus.subscribeAgent(() => got.push("second"));
    const [socket] = await api.waitForAgentSockets(1);
    expect(socket!.path).toBe("net/192.168.0.5/agent");
    await waitUntil(() => socket!.messages.length === 2);
    expect(socket!.messages).toEqual([{ type: "authenticate", token: api.token }, { type: "setActive", active: true }]);
    api.pushAgentState(state);
    await waitUntil(() => got.length === 3);
    expect(got).toEqual(["first", '[{"group":0,"station":1},{"group":61,"station":5}]', "second"]);
    const [, module] = first.mock.calls[0]![0].modules[0];
    expect(module).not.toHaveProperty("plcVer");
    expect(module.deviceType.time).toBeInstanceOf(Date);
    expect(module.deviceType.time.toISOString()).toBe("2026-12-15T10:00:00.123Z");
    stopFirst();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(socket!.closed).toBe(false);
    stopSecond();
    await waitUntil(() => socket!.closed);
    expect(api.agentSockets.length).toBe(1);
  });

  it.each([
    ["an extra top-level member", { ...state, extra: 1 }],
    ["an invalid address", { active: true, modules: { "00:00": state.modules["61:05"] } }],
    ["a module without a field", { active: true, modules: { "00:02": { deviceType: "none" } } }],
  ])("drops a state with %s", async (_, bad) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const bus = new ZelkBusConnection(server, net);
    const listener = vi.fn();
    const stop = bus.subscribeAgent(listener);
    const [socket] = await api.waitForAgentSockets(1);
    await waitUntil(() => socket!.messages.length === 2);
    socket!.send(bad);
    socket!.send(state);
    await waitUntil(() => listener.mock.calls.length === 1);
    expect(errors.mock.calls[0]![0]).toMatch(/^Failed to parse message from agent WS: /);
    stop();
  });

  it("opens a new socket after the server closed it while listeners remain", async () => {
    const bus = new ZelkBusConnection(server, net);
    const listener = vi.fn();
    const stop = bus.subscribeAgent(listener);
    const [first] = await api.waitForAgentSockets(1);
    await waitUntil(() => first!.messages.length === 2);
    first!.close();
    const sockets = await api.waitForAgentSockets(2);
    const second = sockets[1]!;
    await waitUntil(() => second.messages.length === 2);
    expect(second.messages[0]).toEqual({ type: "authenticate", token: api.token });
    second.send(state);
    await waitUntil(() => listener.mock.calls.length === 1);
    stop();
  });
});

describe("disconnect", () => {
  it("releases the bus once, after the last outstanding request", async () => {
    api.on("GET", "net/192.168.0.5/central/ram/param/1", { json: { data: 1 }, delayMs: 100 });
    api.on("GET", "net/192.168.0.5/central/ram/param/2", { json: { data: 2 }, delayMs: 250 });
    api.on("DELETE", "net/192.168.0.5", {});
    const bus = new ZelkBusConnection(server, net);
    const one = bus.getParameter("central", "ram", 1);
    const two = bus.getParameter("central", "ram", 2);
    await waitUntil(() => api.requests.length === 2);
    const done = bus.disconnect();
    expect(await one).toEqual({ type: "ok", value: 1 });
    expect(await two).toEqual({ type: "ok", value: 2 });
    await done;
    expect(api.requests.map((r) => r.method)).toEqual(["GET", "GET", "DELETE"]);
    expect(await bus.getParameter("central", "ram", 3)).toEqual({ type: "error", error: "disconnected" });
    expect(api.requests.length).toBe(3);
  });

  it("holds the release back until an upload's event stream has ended", async () => {
    const cfgPath = "net/192.168.0.5/units/03%3A12/cfg";
    api.on("POST", cfgPath, { events: [progressEvent(0.25), progressEvent(0.5), progressEvent(0.75), completedEvent], eventGapMs: 150 });
    api.on("DELETE", "net/192.168.0.5", {});
    const bus = new ZelkBusConnection(server, net);
    const onProgress = vi.fn();
    const [, result] = bus.uploadCfg(m0312, "P0010 0001", onProgress);
    await waitUntil(() => onProgress.mock.calls.length === 1);
    const done = bus.disconnect();
    await waitUntil(() => onProgress.mock.calls.length === 3);
    expect(api.requestsTo("DELETE")).toEqual([]);
    expect(await result).toBe("completed");
    await done;
    expect(api.requests.map((r) => r.method)).toEqual(["POST", "DELETE"]);
  });

  // A window closed while its bus is still busy is an ordinary close: a note, no error.
  it("waits for a slow release as long as for any request, and only briefly while a window closes", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const warnings = vi.spyOn(console, "warn").mockImplementation(() => {});
    const notes = vi.spyOn(console, "info").mockImplementation(() => {});
    api.on("DELETE", /./, { delayMs: 600 });
    expect(await new ZelkBusConnection(server, net).disconnect()).toEqual({ type: "released" });
    const closing = new ZelkBusConnection(server, net);
    const started = Date.now();
    expect(await closing.disconnect({ windowClosing: true })).toEqual({ type: "timeLimitReached", timeLimitMs: closingReleaseTimeLimitMs });
    expect(Date.now() - started).toBeLessThan(600);
    expect([errors.mock.calls, warnings.mock.calls]).toEqual([[], []]);
    expect(notes.mock.calls).toEqual([
      [`The release of the bus 192.168.0.5 was not confirmed within ${closingReleaseTimeLimitMs} ms, as its window closed`],
    ]);
  });

  it("releases at once when nothing is outstanding, and still finishes when the DELETE fails", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const bus = new ZelkBusConnection(new ApiServerConnection("127.0.0.1:1", "t"), { type: "serial", serialPort: "COM3" });
    expect(await bus.disconnect()).toEqual({ type: "failed", cause: "zelkServerError" });
    expect(errors.mock.calls[0]![0]).toBe("Failed to disconnect. Error: ");
    const quiet = new ZelkBusConnection(server, { type: "serial", serialPort: "COM3" });
    api.on("DELETE", /./, {});
    expect(await quiet.disconnect()).toEqual({ type: "released" });
    expect(api.requests.map((r) => [r.method, r.path])).toEqual([["DELETE", "serial/COM3"]]);
  });

  // An answer that is no success leaves the bus held, whatever its body.
  it.each([
    ["204 without a body", { status: 204 }, { type: "released" }],
    ["200 with a body", { json: { data: null } }, { type: "released" }],
    ["a problem", { status: 502, json: problem("central-unreachable") }, { type: "failed", cause: "centralUnreachable" }],
    ["a kind name", { status: 500, json: "zelkNetError" }, { type: "failed", cause: "zelkNetError" }],
    ["a refusal text", { status: 401, json: "Invalid token" }, { type: "failed", cause: { refused: "Invalid token" } }],
    ["a page that is no JSON", { status: 504, text: "<html>Gateway Timeout</html>" }, { type: "failed", cause: "zelkServerError" }],
  ] as const)("gives the release's outcome for %s", async (_, reply, outcome) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    api.on("DELETE", "net/192.168.0.5", reply);
    const bus = new ZelkBusConnection(server, net);
    expect(await bus.disconnect()).toEqual(outcome);
    // A second call gives the outcome of the same release, and sends nothing.
    expect(await bus.disconnect()).toEqual(outcome);
    expect(api.requestsTo("DELETE")).toHaveLength(1);
    expect(errors).toHaveBeenCalledTimes(outcome.type === "released" ? 0 : 1);
  });
});

// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ApiServerConnection } from "./apiServerConnection";
import { ZelkBusConnection } from "./zelkBusConnection";

// A server that answers every read after `readMs`, with a record of when
// each read began and ended.
function fakeServer(readMs: number, answer: (path: string) => unknown = () => ({ data: 1 })) {
  const reads: { path: string; start: number; end: number }[] = [];
  let running = 0;
  let maxRunning = 0;
  const server = {
    zelkServerAddr: "http://127.0.0.1:4545/",
    authToken: "t",
    fetch: (path: string) => {
      const read = { path, start: Date.now(), end: NaN };
      reads.push(read);
      maxRunning = Math.max(maxRunning, ++running);
      return new Promise<Response>((resolve) =>
        setTimeout(() => {
          running--;
          read.end = Date.now();
          const body = answer(path);
          resolve(new Response(typeof body === "string" ? body : JSON.stringify(body)));
        }, readMs),
      );
    },
  } as unknown as ApiServerConnection;
  return { server, reads, maxRunning: () => maxRunning };
}

const net = { type: "net", socketAddr: "192.168.0.5" } as const;
const paramPath = "net/192.168.0.5/central/ram/param/20";
const typePath = "net/192.168.0.5/central/type-enquiry";

beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("polled subscriptions", () => {
  it("reads one at a time, each period counted from the end of its read", async () => {
    const { server, reads, maxRunning } = fakeServer(20, (path) => ({ data: path.endsWith("type-enquiry") ? "NQ8 1.0" : 7 }));
    const bus = new ZelkBusConnection(server, net);
    const params: unknown[] = [];
    const types: unknown[] = [];
    bus.subscribeParameter("central", "ram", 20, (r) => params.push(r));
    bus.subscribeTypeEnquiry("central", (r) => types.push(r));
    await vi.advanceTimersByTimeAsync(20_500);
    expect(maxRunning()).toBe(1);
    expect(reads[0]!.path).toBe(paramPath);
    expect(reads[1]!.path).toBe(typePath);
    const paramReads = reads.filter((r) => r.path === paramPath);
    for (let i = 1; i < paramReads.length; i++) {
      const gap = paramReads[i]!.start - paramReads[i - 1]!.end;
      // the type enquiry's read may hold a parameter back by its duration
      expect(gap).toBeGreaterThanOrEqual(251);
      expect(gap).toBeLessThanOrEqual(251 + 20);
    }
    const typeReads = reads.filter((r) => r.path === typePath);
    expect(typeReads.length).toBe(3);
    expect(typeReads[1]!.start - typeReads[0]!.end).toBeGreaterThanOrEqual(10_000);
    expect(typeReads[1]!.start - typeReads[0]!.end).toBeLessThan(10_000 + 20);
    expect(params.length).toBe(paramReads.filter((r) => !Number.isNaN(r.end)).length);
    expect(params[0]).toEqual({ type: "ok", value: 7 });
    expect(types[0]).toEqual({ type: "ok", value: "NQ8 1.0" });
  });

  it("serves a new subscription first when the loop is waiting", async () => {
    const { server, reads } = fakeServer(10, (path) => ({ data: path.endsWith("type-enquiry") ? "NQ8" : 1 }));
    const bus = new ZelkBusConnection(server, net);
    bus.subscribeTypeEnquiry("central", () => {});
    await vi.advanceTimersByTimeAsync(100);
    bus.subscribeParameter("central", "ram", 20, () => {});
    await vi.advanceTimersByTimeAsync(5);
    expect(reads.map((r) => r.path)).toEqual([typePath, paramPath]);
  });

  it("delivers nothing to a subscription removed while its read is under way", async () => {
    const { server, reads } = fakeServer(100);
    const bus = new ZelkBusConnection(server, net);
    const listener = vi.fn();
    const stop = bus.subscribeParameter("central", "ram", 20, listener);
    await vi.advanceTimersByTimeAsync(50);
    expect(reads.length).toBe(1);
    stop();
    await vi.advanceTimersByTimeAsync(2000);
    expect(listener).not.toHaveBeenCalled();
    expect(reads.length).toBe(1);
  });

  it("hands an answer of neither form to the listener as zelkServerError and goes on", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    let n = 0;
    const { server } = fakeServer(10, () => (++n === 1 ? "<html>proxy error</html>" : { data: n }));
    const bus = new ZelkBusConnection(server, net);
    const results: unknown[] = [];
    bus.subscribeBit("central", "ram", 20, 1, (r) => results.push(r));
    const other: unknown[] = [];
    bus.subscribeParameter("central", "ram", 21, (r) => other.push(r));
    await vi.advanceTimersByTimeAsync(600);
    expect(results[0]).toEqual({ type: "error", error: "zelkServerError" });
    expect(other[0]).toEqual({ type: "ok", value: 2 });
    expect(results.length).toBeGreaterThan(1);
    expect(errors).toHaveBeenCalled();
  });

  it("stays idle after a disconnect", async () => {
    const { server, reads } = fakeServer(10);
    const bus = new ZelkBusConnection(server, net);
    const listener = vi.fn();
    bus.subscribeParameter("central", "ram", 20, listener);
    await vi.advanceTimersByTimeAsync(300);
    const done = bus.disconnect();
    await vi.advanceTimersByTimeAsync(50);
    await done;
    const seen = reads.length;
    await vi.advanceTimersByTimeAsync(3000);
    expect(reads.length).toBe(seen);
    expect(reads.at(-1)!.path).toBe("net/192.168.0.5");
  });
});

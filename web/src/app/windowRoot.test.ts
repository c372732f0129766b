import { describe, expect, it, vi } from "vitest";
import type { WindowConfig } from "../ipc";
import { CloseRegistry } from "./closeRegistry";
import { callerLocation, formatArguments, installConsoleForwarding } from "./consoleForwarding";
import { normaliseBusConnection, normaliseUnitConnection } from "./normalise";
import { contentNeeds, windowContent } from "./windowContent";

describe("console forwarding", () => {
  it.each([
    ["Error\n    at console.error (zelk://app/assets/index.js:1:100)\n    at f (zelk://app/assets/index.js:12:34)", "zelk://app/assets/index.js:12:34"],
    ["Error\n    at console.error (x.js:1:1)\n    at zelk://app/assets/index.js:3:4", "zelk://app/assets/index.js:3:4"],
    ["error@zelk://app/assets/index.js:1:1\nf@zelk://app/assets/index.js:5:6\n", "zelk://app/assets/index.js:5:6"],
    ["Error\n    at console.error (x.js:1:1)", ""],
    ["Error\n    at console.error (x.js:1:1)\n    anonymous", ""],
    [undefined, ""],
  ])("takes the location of %j", (stack, location) => {
    expect(callerLocation(stack)).toBe(location);
  });

  it("writes plain objects as JSON and everything else as text", () => {
    expect(formatArguments(["x", { a: 1 }, Object.create(null), [1, 2], new Map(), null, 3])).toBe("x {\"a\":1} {} 1,2 [object Map] null 3");
  });

  it("sends one record per message after the console's own output", () => {
    const out: string[] = [];
    const target = {
      log: (...a: unknown[]) => out.push(`log ${a.join(" ")}`),
      debug: () => out.push("debug"),
      info: () => out.push("info"),
      warn: () => out.push("warn"),
      error: (...a: unknown[]) => out.push(`error ${a.length}`),
      assert: (c: boolean) => out.push(`assert ${c}`),
    } as unknown as Console;
    const records: [number, string][] = [];
    const locations: string[] = [];
    installConsoleForwarding((level, message, location) => {
      records.push([level, message]);
      locations.push(location);
    }, target);
    target.error("x", { a: 1 });
    target.log("a");
    target.debug("b");
    target.info("c");
    target.warn("d");
    target.assert(true, "fine");
    target.assert(false, "m");
    expect(out).toEqual(["error 2", "log a", "debug", "info", "warn", "assert true", "assert false"]);
    expect(records.map(([level]) => level)).toEqual([5, 1, 2, 3, 4, 5]);
    // The location travels on its own, for the record's source, and only there.
    expect(records[0]).toEqual([5, 'x {"a":1}']);
    expect(records.slice(1, 5).map(([, message]) => message)).toEqual(["a", "b", "c", "d"]);
    expect(records[5]).toEqual([5, "Assertion failed: m"]);
    expect(locations[0]).toMatch(/windowRoot\.test\.ts:\d+:\d+$/);
    expect(locations[5]).toMatch(/windowRoot\.test\.ts:\d+:\d+$/);
  });
});

describe("connection normalisation", () => {
  it.each([
    [{ type: "net", socketAddr: "192.168.0.5:1024", zelkUnit: { module: { group: 3, station: 12 } } }, { type: "net", socketAddr: "192.168.0.5", zelkUnit: { group: 3, station: 12 } }],
    [{ type: "net", socketAddr: "192.168.0.5:10240", zelkUnit: "central" }, { type: "net", socketAddr: "192.168.0.5:10240", zelkUnit: "central" }],
    [{ type: "net", socketAddr: "192.168.0.5:1025", zelkUnit: "central" }, { type: "net", socketAddr: "192.168.0.5:1025", zelkUnit: "central" }],
    [{ type: "serial", serialPort: "/dev/ttyUSB0", baudrate: null, zelkUnit: { group: 1, station: 5 } }, { type: "serial", serialPort: "/dev/ttyUSB0", zelkUnit: { group: 1, station: 5 } }],
    [{ type: "serial", serialPort: "COM3", baudrate: 9600, zelkUnit: { group: 1, station: 5 } }, { type: "serial", serialPort: "COM3", baudrate: 9600, zelkUnit: { group: 1, station: 5 } }],
  ] as const)("%j", (wire, normalised) => {
    expect(normaliseUnitConnection(wire as never)).toEqual(normalised);
  });

  it("drops the default port of a bus connection and a null baud rate", () => {
    expect(normaliseBusConnection({ type: "net", socketAddr: "10.0.0.1:1024" })).toEqual({ type: "net", socketAddr: "10.0.0.1" });
    const serial = normaliseBusConnection({ type: "serial", serialPort: "COM1", baudrate: null });
    expect(serial).toEqual({ type: "serial", serialPort: "COM1" });
    expect("baudrate" in serial).toBe(false);
  });
});

describe("window modes", () => {
  const base = { serverAddress: "127.0.0.1:4545", authToken: "t", allowUnreleased: false };
  const net = { type: "net", socketAddr: "192.168.0.5:1024", zelkUnit: { module: { group: 3, station: 12 } } } as const;
  const serial = { type: "serial", serialPort: "COM3", baudrate: null, zelkUnit: { group: 1, station: 5 } } as const;
  const t = (key: string) => `<${key}>`;
  const dffJson = { Type: "TForm", Children: [] };
  it.each([
    [{ mode: "dev" }, undefined, undefined, undefined],
    [{ mode: "dff", dffJson, connection: net }, "03:12 - DFF", "unit", "block"],
    [{ mode: "dff", dffJson, connection: { ...net, zelkUnit: "central" } }, "Central - DFF", "unit", "block"],
    [{ mode: "configurable-dff", dffJson }, "DFF", "unit", "request"],
    [{ mode: "cfg", cfgText: "", connection: net }, "<cfg_uploader.title_transfer_cfg>", "unit", "block"],
    [{ mode: "configurable-cfg", cfgText: "" }, "<cfg_uploader.title_transfer_cfg>", "unit", "request"],
    [{ mode: "smoke-configurator", scp: null, zelkCon: null, extract: false }, "<smoke_configurator.app_title>", "bus", "request"],
    [{ mode: "smoke-configurator", scp: "<ZELK/>", zelkCon: { type: "net", socketAddr: "10.0.0.9" }, extract: true }, "<smoke_configurator.app_title>", "bus", "allow"],
    [{ mode: "modbus-helper" }, "<modbus_helper.app_title>", undefined, undefined],
    [{ mode: "log", connection: serial }, "01:05 - <log_viewer.log>", "unit", "allow"],
    [{ mode: "log", connection: { ...net, zelkUnit: "central" } }, "<connect_zelk.central_unit> - <log_viewer.log>", "unit", "allow"],
  ])("%j", (mode, title, level, policy) => {
    const needs = contentNeeds(windowContent({ ...base, ...mode } as WindowConfig));
    expect(needs.title?.(t)).toBe(title);
    expect(needs.level).toBe(level);
    expect(needs.policy).toBe(policy);
  });

  it("hands on normalised connections and absent texts", () => {
    expect(windowContent({ ...base, mode: "dff", dffJson, connection: net } as WindowConfig)).toEqual({
      mode: "dff",
      dffJson,
      connection: { type: "net", socketAddr: "192.168.0.5", zelkUnit: { group: 3, station: 12 } },
    });
    expect(windowContent({ ...base, mode: "smoke-configurator", scp: null, zelkCon: null, extract: false } as WindowConfig)).toEqual({
      mode: "smoke-configurator",
      extract: false,
    });
    expect(windowContent({ ...base, mode: "log", connection: serial } as WindowConfig)).toEqual({
      mode: "log",
      connection: { type: "serial", serialPort: "COM3", zelkUnit: { group: 1, station: 5 } },
    });
  });

  it("refuses an unknown mode", () => {
    expect(() => windowContent({ ...base, mode: "kiosk" } as unknown as WindowConfig)).toThrow("Unhandled case: kiosk");
  });
});

describe("close sequence", () => {
  it("stops at a veto, before any will-close callback", async () => {
    const registry = new CloseRegistry();
    const order: string[] = [];
    registry.onCloseRequested(() => void order.push("first"));
    registry.onCloseRequested((event) => {
      order.push("second");
      event.preventDefault();
    });
    registry.onCloseRequested(() => void order.push("third"));
    registry.onWillClose(() => void order.push("will close"));
    const destroy = vi.fn();
    expect(await registry.requestClose(destroy)).toBe(false);
    expect(order).toEqual(["first", "second"]);
    expect(destroy).not.toHaveBeenCalled();
  });

  it("runs the will-close callbacks together, past a failing one, then destroys", async () => {
    const registry = new CloseRegistry();
    const started: string[] = [];
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    registry.onCloseRequested(async () => {
      await Promise.resolve();
      started.push("asked");
    });
    registry.onWillClose(async () => {
      started.push("slow");
      await held;
    });
    registry.onWillClose(async () => {
      started.push("failing");
      throw new Error("bus gone");
    });
    const destroy = vi.fn();
    const closing = registry.requestClose(destroy);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(started).toEqual(["asked", "slow", "failing"]);
    expect(destroy).not.toHaveBeenCalled();
    release();
    expect(await closing).toBe(true);
    expect(destroy).toHaveBeenCalledTimes(1);
  });

  it("keeps the window open when a close-request callback fails", async () => {
    const registry = new CloseRegistry();
    registry.onCloseRequested(() => {
      throw new Error("no");
    });
    const destroy = vi.fn();
    await expect(registry.requestClose(destroy)).rejects.toThrow("no");
    expect(destroy).not.toHaveBeenCalled();
  });

  it("names a removal of a callback that is not registered", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const registry = new CloseRegistry();
    const removeRequest = registry.onCloseRequested(() => {});
    const removeWill = registry.onWillClose(() => {});
    removeRequest();
    removeWill();
    removeRequest();
    removeWill();
    expect(errors.mock.calls).toEqual([["onCloseRequested callback function not found"], ["onWillClose callback function not found"]]);
    const destroy = vi.fn();
    expect(await registry.requestClose(destroy)).toBe(true);
    errors.mockRestore();
  });
});

// @vitest-environment jsdom
import { act, render, renderHook } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiServerConnection } from "../api/apiServerConnection";
import { ZelkBusConnection } from "../api/zelkBusConnection";
import { ZelkUnitConnection } from "../api/zelkUnitConnection";
import type { ZelkUnitConnectionProps } from "../api/connectionProps";
import {
  useConnection,
  useZelkConnectionContext,
  ZelkConnectionProvider,
  type ConnectionLevel,
  type ConnectionPolicy,
} from "./ZelkConnectionContext";
import { useZelkServerConnectionContext, ZelkServerConnectionContext } from "./ZelkServerConnectionContext";

let server: ApiServerConnection;
let willClose: (() => Promise<void>)[];
const registerWillClose = (callback: () => Promise<void>) => {
  willClose.push(callback);
  return () => {
    willClose = willClose.filter((c) => c !== callback);
  };
};

beforeEach(() => {
  server = new ApiServerConnection("127.0.0.1:1", "t");
  willClose = [];
  vi.spyOn(ZelkBusConnection.prototype, "disconnect").mockResolvedValue({ type: "released" });
});
afterEach(() => vi.restoreAllMocks());

function wrapper({ children }: { children: ReactNode }) {
  return (
    <ZelkServerConnectionContext.Provider value={server}>
      <ZelkConnectionProvider onWillClose={registerWillClose}>{children}</ZelkConnectionProvider>
    </ZelkServerConnectionContext.Provider>
  );
}

function useScreen(level: ConnectionLevel, policy: ConnectionPolicy, connection?: ZelkUnitConnectionProps) {
  const state = useZelkConnectionContext();
  const current = level === "unit" ? useConnection("unit", policy, connection) : useConnection("bus", policy, connection);
  return { state, current };
}

const unitProps: ZelkUnitConnectionProps = { type: "net", socketAddr: "192.168.0.5", zelkUnit: { group: 3, station: 12 } };

describe("useConnection", () => {
  it.each([
    ["allow", true, false],
    ["request", true, true],
    ["block", false, false],
  ] as const)("%s sets what the user may do", (policy, allow, requested) => {
    const { result, unmount } = renderHook(() => useScreen("bus", policy), { wrapper });
    expect(result.current.state.connectionLevel).toBe("bus");
    expect(result.current.state.allowUserConnection).toBe(allow);
    expect(result.current.state.connectionRequested).toBe(requested);
    expect(result.current.current).toBeUndefined();
    unmount();
  });

  it("takes a given unit connection and undoes everything when the screen goes away", () => {
    let screen = true;
    const probe: { state?: ReturnType<typeof useZelkConnectionContext> } = {};
    function Screen() {
      useScreen("unit", "block", unitProps);
      return null;
    }
    function Probe() {
      probe.state = useZelkConnectionContext();
      return null;
    }
    const view = () => (
      <>
        <Probe />
        {screen && <Screen />}
      </>
    );
    const { rerender } = render(view(), { wrapper });
    expect(probe.state!.connectionLevel).toBe("unit");
    expect(probe.state!.connectionProps).toEqual({ type: "unit", connection: unitProps });
    expect(willClose.length).toBe(1);
    screen = false;
    rerender(view());
    expect(probe.state!.connectionLevel).toBeUndefined();
    expect(probe.state!.connectionProps).toBeUndefined();
    expect(probe.state!.allowUserConnection).toBe(false);
    expect(ZelkBusConnection.prototype.disconnect).toHaveBeenCalled();
    expect(willClose.length).toBe(0);
  });

  it("gives the unit connection, and a new connection replaces and disconnects the old one; a closing window waits briefly", async () => {
    const { result } = renderHook(() => useScreen("unit", "request"), { wrapper });
    expect(result.current.state.connectionRequested).toBe(true);
    act(() => result.current.state.setConnection(unitProps));
    expect(result.current.state.connectionRequested).toBe(false);
    const first = result.current.current as ZelkUnitConnection;
    expect(first).toBeInstanceOf(ZelkUnitConnection);
    expect(first.unit).toEqual({ group: 3, station: 12 });
    act(() => result.current.state.setConnection({ ...unitProps, zelkUnit: "central" }));
    expect(ZelkBusConnection.prototype.disconnect).toHaveBeenCalledTimes(1);
    expect((result.current.current as ZelkUnitConnection).unit).toBe("central");
    expect(willClose.length).toBe(1);
    await act(() => willClose[0]!());
    expect(vi.mocked(ZelkBusConnection.prototype.disconnect).mock.calls).toEqual([[], [{ windowClosing: true }]]);
  });

  it("names the missing provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => renderHook(() => useZelkConnectionContext())).toThrow(
      "No ZelkConnectionContext.Provider found when calling useZelkConnectionContext",
    );
    expect(() => renderHook(() => useZelkServerConnectionContext())).toThrow(
      "No ZelkServerConnectionContext.Provider found when calling useZelkServerConnectionContext",
    );
  });
});

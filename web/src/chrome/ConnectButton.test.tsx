// @vitest-environment jsdom
import { act, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { beforeAll, describe, expect, it, vi } from "vitest";
import type { i18n } from "i18next";
import type { ApiResult } from "../api/apiResult";
import type { ZelkBusConnection } from "../api/zelkBusConnection";
import type { ZelkUnitConnection } from "../api/zelkUnitConnection";
import {
  ZelkBusConnectionContext,
  ZelkConnectionContext,
  ZelkUnitConnectionContext,
  type ConnectionProps,
  type ZelkConnectionState,
} from "../connection/ZelkConnectionContext";
import { createI18n } from "../i18n/i18n";
import { ConnectButton } from "./ConnectButton";

let i18n: i18n;
beforeAll(async () => {
  localStorage.setItem("zelk-studio.language", "en");
  i18n = await createI18n();
});

function setup(connectionProps: ConnectionProps | undefined, level: "bus" | "unit", allow = true) {
  let deliver: (result: ApiResult<string>) => void = () => {};
  const subscribe = vi.fn((...args: unknown[]) => {
    deliver = args.at(-1) as typeof deliver;
    return () => {};
  });
  const bus = { busConnection: connectionProps?.connection, subscribeTypeEnquiry: subscribe } as unknown as ZelkBusConnection;
  const unit = { subscribeTypeEnquiry: subscribe } as unknown as ZelkUnitConnection;
  const state = {
    connectionLevel: level,
    allowUserConnection: allow,
    connectionRequested: false,
    setConnectionRequested: vi.fn(),
    connectionProps,
  } as unknown as ZelkConnectionState;
  render(
    <I18nextProvider i18n={i18n}>
      <ZelkConnectionContext.Provider value={state}>
        <ZelkBusConnectionContext.Provider value={connectionProps ? bus : undefined}>
          <ZelkUnitConnectionContext.Provider value={connectionProps?.type === "unit" ? unit : undefined}>
            <ConnectButton />
          </ZelkUnitConnectionContext.Provider>
        </ZelkBusConnectionContext.Provider>
      </ZelkConnectionContext.Provider>
    </I18nextProvider>,
  );
  return { subscribe, deliver: (result: ApiResult<string>) => act(() => deliver(result)), state };
}

const module = { type: "unit", connection: { type: "net", socketAddr: "10.0.0.1", zelkUnit: { group: 0, station: 1 } } } as const;
const central = { type: "unit", connection: { type: "net", socketAddr: "10.0.0.1", zelkUnit: "central" } } as const;
const netBus = { type: "bus", connection: { type: "net", socketAddr: "10.0.0.1" } } as const;
const serialBus = { type: "bus", connection: { type: "serial", serialPort: "COM3" } } as const;

describe("ConnectButton", () => {
  it.each([
    ["a module answering NQ8", module, "unit", { type: "ok", value: "NQ8 1.0" }, "NQ8", "Connected"],
    ["a module of an unknown type", module, "unit", { type: "ok", value: "Q12 1.0" }, "unknownModule", "Connected"],
    ["the central unit of an unknown type", central, "unit", { type: "ok", value: "Q12" }, "unknownCentral", "Connected"],
    ["a silent module", module, "unit", { type: "error", error: "silent" }, "unknownModule", "Error"],
    ["a network bus's central unit", netBus, "bus", { type: "ok", value: "NW7 2" }, "NW7", "Connected"],
  ] as const)("shows %s", (_, props, level, answer, picture, status) => {
    const { subscribe, deliver } = setup(props, level);
    const button = screen.getByTestId("connect-button");
    expect(button).toHaveTextContent("Connecting");
    if (props.type === "bus") expect(subscribe).toHaveBeenCalledWith("central", expect.any(Function));
    deliver(answer);
    expect(button).toHaveAttribute("data-picture", picture);
    expect(button).toHaveTextContent(status);
  });

  it("reads no type on a serial bus", () => {
    const { subscribe } = setup(serialBus, "bus");
    expect(subscribe).not.toHaveBeenCalled();
    expect(screen.getByTestId("connect-button")).toHaveAttribute("data-picture", "unknownCentral");
    expect(screen.getByTestId("connect-button")).toHaveTextContent("Connecting");
  });

  it("offers Connect without a connection and hides when the user may not connect", () => {
    setup(undefined, "unit");
    expect(screen.getByRole("button", { name: "Connect" })).toBeEnabled();
  });

  it("is gone when the user may not connect and nothing is connected", () => {
    setup(undefined, "unit", false);
    expect(screen.queryByRole("button")).toBeNull();
  });
});

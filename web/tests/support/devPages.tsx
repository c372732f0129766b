// Test support for the developer pages: a bus whose agent feed the test drives,
// and the window contexts the pages read.
import { act, render } from "@testing-library/react";
import type { ReactNode } from "react";
import { I18nextProvider } from "react-i18next";
import type { AgentState, DataValue, ModuleInfo, ZelkBusConnection } from "../../src/api";
import type { ApiServerConnection } from "../../src/api/apiServerConnection";
import { OpenTransfers } from "../../src/api/openTransfers";
import { ZelkBusConnectionContext, ZelkConnectionContext, type ZelkConnectionState } from "../../src/connection/ZelkConnectionContext";
import { ZelkServerConnectionContext } from "../../src/connection/ZelkServerConnectionContext";
import { createI18n } from "../../src/i18n/i18n";

export class FakeAgentBus {
  listeners = new Set<(state: AgentState) => void>();
  subscribeAgent(listener: (state: AgentState) => void) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  push(state: AgentState) {
    act(() => {
      for (const listener of this.listeners) listener(state);
    });
  }
}

export const at = (iso: string) => new Date(iso);

export function value<T>(v: T, time = "2026-01-01T00:00:00Z"): DataValue<T> {
  return { time: at(time), value: v };
}

export const silentField: DataValue<never> = {
  time: at("2026-01-01T00:00:00Z"),
  error: { type: "/errors/silent", title: "Silent module", detail: "No answer" },
};

export function moduleInfo(fields: Partial<ModuleInfo> = {}): ModuleInfo {
  return { deviceType: "none", fwVer: "none", variant: "none", option: "none", serialNr: "none", ...fields };
}

export async function renderDevPage(page: ReactNode, bus?: FakeAgentBus) {
  const i18n = await createI18n();
  await i18n.changeLanguage("en");
  const requests: boolean[] = [];
  const connection: ZelkConnectionState = {
    allowUserConnection: false,
    setAllowUserConnection: () => {},
    connectionRequested: false,
    setConnectionRequested: (requested) => requests.push(requested),
    connectionLevel: undefined,
    setConnectionLevel: () => {},
    connectionProps: undefined,
    setConnection: () => {},
    heldBus: undefined,
  };
  // The pages reach the bus only through the fake bus; the window's server
  // connection serves them only its count of open transfers.
  const server = { openTransfers: new OpenTransfers() } as unknown as ApiServerConnection;
  const view = render(
    <I18nextProvider i18n={i18n}>
      <ZelkServerConnectionContext.Provider value={server}>
        <ZelkConnectionContext.Provider value={connection}>
          <ZelkBusConnectionContext.Provider value={bus as unknown as ZelkBusConnection | undefined}>
            {page}
          </ZelkBusConnectionContext.Provider>
        </ZelkConnectionContext.Provider>
      </ZelkServerConnectionContext.Provider>
    </I18nextProvider>,
  );
  return { ...view, requests, i18n, server };
}

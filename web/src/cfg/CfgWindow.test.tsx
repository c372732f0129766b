// @vitest-environment jsdom
// A CFG window as the shell shows it: the whole window root against the mock
// API server, with the module's event stream held open by the test.
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { i18n } from "i18next";
import { I18nextProvider } from "react-i18next";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { completedEvent, MockApi, progressEvent } from "../../tests/support/mockApi";
import { createI18n } from "../i18n/i18n";
import type { WindowConfig } from "../ipc";

const bridge = vi.hoisted(() => ({ config: undefined as unknown }));
vi.mock("../ipc", () => ({ api: { get_startup_config: vi.fn(async () => bridge.config) } }));

// The window's own operations, recorded.
const windowCalls = vi.hoisted(() => [] as [string, unknown[]][]);
vi.mock("../framework", () => ({
  os: { type: async () => "linux" },
  path: { resolveResource: async (relative: string) => `/res/${relative}` },
  fs: { readFile: async () => new Uint8Array([1]) },
  appWindow: new Proxy(
    {},
    {
      get: (_, name: string) =>
        name === "state"
          ? async () => ({ resizable: true, maximized: false })
          : async (...args: unknown[]) => {
              windowCalls.push([name, args]);
              return () => {};
            },
    },
  ),
}));

const { App } = await import("../app/App");
const { CloseRegistry } = await import("../app/closeRegistry");
const { prevConnectionFormKey } = await import("../chrome/connectForm");

let i18n: i18n;
let api: MockApi;
beforeAll(async () => {
  localStorage.setItem("zelk-studio.language", "en");
  i18n = await createI18n();
  api = await MockApi.start();
});
afterAll(() => api.close());
beforeEach(() => {
  vi.spyOn(console, "log").mockImplementation(() => {});
  api.reset();
  windowCalls.length = 0;
  api.on("GET", "serial/", { json: [] });
  api.on("GET", /type-enquiry$/, { json: { data: "GZ5 1.00" } });
  api.on("DELETE", /./, {});
});

const bus = "127.0.0.1:5502";
const cfgPath = `net/${encodeURIComponent(bus)}/units/00%3A01/cfg`;
const lastClosable = () => windowCalls.filter(([name]) => name === "setClosable").at(-1)?.[1][0];
const destroyed = () => windowCalls.filter(([name]) => name === "destroy").length;
const titleBar = () => screen.getByTestId("title-bar");

async function openDialog() {
  const dialog = await screen.findByRole("dialog");
  await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true), { interval: 5 });
  return dialog;
}

describe("a CFG window picked in the connect dialog", () => {
  it("stays not closable with its progress shown, and refuses Disconnect, while the module's stream is open", async () => {
    let endStream!: () => void;
    const held = new Promise<void>((resolve) => (endStream = resolve));
    api.on("POST", cfgPath, { events: [progressEvent(0.5), held, completedEvent] });
    localStorage.setItem(
      prevConnectionFormKey,
      JSON.stringify({ connectionType: "net", socketAddr: bus, baudrate: 4800, unitType: "module", zelkAddr: { group: 0, station: 1 } }),
    );
    bridge.config = { mode: "configurable-cfg", cfgText: "P0100 1234", serverAddress: api.serverAddress, authToken: api.token, allowUnreleased: false } satisfies WindowConfig;
    const registry = new CloseRegistry();
    const user = userEvent.setup();
    render(
      <I18nextProvider i18n={i18n}>
        <App closeRegistry={registry} />
      </I18nextProvider>,
    );

    await user.click(within(await openDialog()).getByRole("button", { name: "Connect" }));
    await user.click(await screen.findByRole("button", { name: "Continue" }));
    await screen.findByText("Writing to 00:01...");
    await waitFor(() => expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "50"));
    expect(within(titleBar()).queryByRole("button", { name: "Close" })).toBeNull();
    expect(lastClosable()).toBe(false);

    // A close that reaches the page anyway is refused.
    expect(await registry.requestClose(() => void windowCalls.push(["destroy", []]))).toBe(false);
    expect(destroyed()).toBe(0);

    await user.click(screen.getByTestId("connect-button"));
    const dialog = await openDialog();
    expect(within(dialog).getByRole("button", { name: "Disconnect" })).toBeDisabled();
    expect(within(dialog).getByRole("status")).toHaveTextContent("A CFG file is being written. Disconnect once the writing has ended.");
    await user.click(within(dialog).getByRole("button", { name: "Disconnect" }));
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.getByText("Writing to 00:01...")).toBeInTheDocument();
    expect(api.requestsTo("DELETE")).toHaveLength(0);

    act(() => endStream());
    await screen.findByText("Writing has completed successfully.");
    await waitFor(() => expect(lastClosable()).toBe(true));
    expect(within(titleBar()).getByRole("button", { name: "Close" })).toBeInTheDocument();
    await user.click(within(screen.getByRole("main")).getByRole("button", { name: "Close" }));
    await waitFor(() => expect(destroyed()).toBe(1));
    // Closing released the bus, after the last word.
    expect(api.requestsTo("DELETE", `net/${encodeURIComponent(bus)}`)).toHaveLength(1);
    expect(api.requestsTo("POST")).toHaveLength(1);
  });
});

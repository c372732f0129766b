// @vitest-environment jsdom
import { act, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { I18nextProvider } from "react-i18next";
import { beforeAll, describe, expect, it, vi } from "vitest";
import type { i18n } from "i18next";
import { createI18n } from "../i18n/i18n";
import type { WindowConfig } from "../ipc";

const bridge = vi.hoisted(() => ({ answer: undefined as undefined | ((config: unknown) => void), calls: 0 }));

vi.mock("../ipc", () => ({
  api: {
    get_startup_config: vi.fn(() => {
      bridge.calls++;
      return new Promise((resolve) => (bridge.answer = resolve));
    }),
    open_log_dir: vi.fn(async () => true),
  },
}));

vi.mock("../framework", () => ({
  os: { type: async () => "linux" },
  path: { resolveResource: async (relative: string) => `/res/${relative}` },
  fs: { readFile: async () => new Uint8Array([1]) },
  appWindow: new Proxy({}, { get: (_, name) => (name === "state" ? async () => ({ resizable: true, maximized: false }) : async () => () => {}) }),
}));

const { App, recordedConfig } = await import("./App");
const { CloseRegistry } = await import("./closeRegistry");
const { getAllowUnreleased } = await import("./releaseFlag");

let i18n: i18n;
beforeAll(async () => {
  localStorage.setItem("zelk-studio.language", "en");
  i18n = await createI18n();
});

describe("App", () => {
  it("asks once for its configuration, draws nothing until it comes and logs it without the token", async () => {
    const log = vi.spyOn(console, "log").mockImplementation(() => {});
    const { container } = render(
      <StrictMode>
        <I18nextProvider i18n={i18n}>
          <App closeRegistry={new CloseRegistry()} />
        </I18nextProvider>
      </StrictMode>,
    );
    await act(async () => {});
    expect(container).toBeEmptyDOMElement();
    const config: WindowConfig = { mode: "dev", serverAddress: "127.0.0.1:4545", authToken: "secret", allowUnreleased: true };
    await act(async () => bridge.answer!(config));
    expect(bridge.calls).toBe(1);
    expect(await screen.findByRole("link", { name: "Start Page" })).toBeInTheDocument();
    expect(screen.getByTestId("title-bar")).toHaveTextContent("ZELK Studio");
    expect(getAllowUnreleased()).toBe(true);
    const record = log.mock.calls.find((call) => call[0] === "Starting App, config:");
    expect(record?.[1]).toEqual({ mode: "dev", serverAddress: "127.0.0.1:4545", allowUnreleased: true });
    expect(JSON.stringify(log.mock.calls)).not.toContain("secret");
    log.mockRestore();
  });
});
describe("recordedConfig", () => {
  it("writes a form and long texts of a configuration as a short summary", () => {
    const form = { Type: "TForm1", Name: "Form1", Items: new Array(100_000).fill(null), Children: [{ Type: "TLabel", Children: [] }] };
    const common = { serverAddress: "127.0.0.1:1", authToken: "secret", allowUnreleased: false };
    expect(recordedConfig({ mode: "configurable-dff", dffJson: form, ...common })).toEqual({
      mode: "configurable-dff",
      dffJson: { Type: "TForm1", Name: "Form1", components: 2 },
      serverAddress: "127.0.0.1:1",
      allowUnreleased: false,
    });
    const text = "P0000 0001\n".repeat(1000);
    const recorded = recordedConfig({ mode: "configurable-cfg", cfgText: text, ...common });
    expect(recorded.cfgText).toBe(`${text.slice(0, 200)}... (${text.length} characters)`);
    expect(recordedConfig({ mode: "configurable-cfg", cfgText: "P0000 0001", ...common }).cfgText).toBe("P0000 0001");
  });
});


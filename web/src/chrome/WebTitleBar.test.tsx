// @vitest-environment jsdom
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useEffect } from "react";
import { I18nextProvider } from "react-i18next";
import { beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { i18n } from "i18next";
import { ApiServerConnection } from "../api/apiServerConnection";
import { ZelkConnectionContext, type ZelkConnectionState } from "../connection/ZelkConnectionContext";
import { ZelkServerConnectionContext } from "../connection/ZelkServerConnectionContext";
import { createI18n } from "../i18n/i18n";
import { SettingsProvider, useSettingsContext } from "./SettingsContext";
import { useWindowChromeContext, type WindowChrome } from "./WindowChromeContext";

const platform = vi.hoisted(() => ({
  os: "linux",
  state: { resizable: true, maximized: false, width: 800, height: 600 },
  resized: undefined as undefined | (() => void),
  files: {} as Record<string, Uint8Array | undefined>,
}));

vi.mock("../framework", () => ({
  os: { type: vi.fn(async () => platform.os) },
  path: { resolveResource: vi.fn(async (relative: string) => `/res/${relative.replace(/^resources\//, "")}`) },
  fs: {
    readFile: vi.fn(async (file: string) => {
      const bytes = platform.files[file];
      if (!bytes) throw new Error("no such file");
      return bytes;
    }),
  },
  appWindow: {
    state: vi.fn(async () => ({ ...platform.state })),
    onResized: vi.fn(async (handler: () => void) => {
      platform.resized = handler;
      return () => (platform.resized = undefined);
    }),
    setIcon: vi.fn(async () => {}),
    setTitle: vi.fn(async () => {}),
    setClosable: vi.fn(async () => {}),
    setSize: vi.fn(async () => {}),
    minimize: vi.fn(async () => {}),
    toggleMaximize: vi.fn(async () => {}),
    startDragging: vi.fn(async () => {}),
  },
}));

const { appWindow, path } = await import("../framework");
const { WebTitleBar } = await import("./WebTitleBar");

let i18n: i18n;
beforeAll(async () => {
  localStorage.setItem("zelk-studio.language", "en");
  i18n = await createI18n();
});
beforeEach(() => {
  vi.clearAllMocks();
  platform.os = "linux";
  platform.state = { resizable: true, maximized: false, width: 800, height: 600 };
  platform.files = { "/res/default_icon.png": new Uint8Array([1, 2, 3]), "/res/dff_icon.png": new Uint8Array([4, 5, 6]) };
});

let chrome: WindowChrome;
function Probe() {
  chrome = useWindowChromeContext();
  const settings = useSettingsContext();
  useEffect(() => {
    document.body.dataset.settingsOpen = String(settings.open);
  });
  return null;
}

const connection = { connectionLevel: undefined } as unknown as ZelkConnectionState;

let server: ApiServerConnection;

async function renderBar(requestClose = vi.fn()) {
  server = new ApiServerConnection("127.0.0.1:9", "token");
  render(
    <I18nextProvider i18n={i18n}>
      <ZelkServerConnectionContext.Provider value={server}>
        <ZelkConnectionContext.Provider value={connection}>
          <SettingsProvider initialEnabled>
            <WebTitleBar requestClose={requestClose}>
              <Probe />
            </WebTitleBar>
          </SettingsProvider>
        </ZelkConnectionContext.Provider>
      </ZelkServerConnectionContext.Provider>
    </I18nextProvider>,
  );
  await act(async () => {});
  return requestClose;
}

const flush = () => act(async () => {});

describe("WebTitleBar", () => {
  it("sets title and icon, and shows the window buttons", async () => {
    const requestClose = await renderBar();
    expect(screen.getByText("ZELK Studio")).toBeInTheDocument();
    expect(document.querySelector("header img")).toHaveAttribute("src", "data:image/png;base64,AQID");
    expect(appWindow.setIcon).toHaveBeenCalledWith("/res/default_icon.png");
    act(() => chrome.setTitle("03:12 - DFF"));
    await flush();
    expect(document.title).toBe("03:12 - DFF");
    expect(appWindow.setTitle).toHaveBeenLastCalledWith("03:12 - DFF");
    act(() => chrome.setIcon("dff"));
    await flush();
    expect(path.resolveResource).toHaveBeenLastCalledWith("resources/dff_icon.png");
    expect(document.querySelector("header img")).toHaveAttribute("src", "data:image/png;base64,BAUG");
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(requestClose).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(document.body.dataset.settingsOpen).toBe("true");
  });

  it("hides the close button while the window may not close", async () => {
    await renderBar();
    act(() => chrome.setWindowClosable(false));
    await flush();
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    expect(appWindow.setClosable).toHaveBeenLastCalledWith(false);
    act(() => chrome.setWindowClosable(true));
    await flush();
    expect(screen.getByRole("button", { name: "Close" })).toBeInTheDocument();
  });

  it("stays not closable while a transfer's stream is open, whatever the screens set", async () => {
    await renderBar();
    const bus = {};
    act(() => server.openTransfers.opened(bus));
    await flush();
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    expect(appWindow.setClosable).toHaveBeenLastCalledWith(false);
    // A screen's card going away sets closable again: the stream still decides.
    act(() => chrome.setWindowClosable(false));
    act(() => chrome.setWindowClosable(true));
    await flush();
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    expect(appWindow.setClosable).toHaveBeenLastCalledWith(false);
    act(() => server.openTransfers.closed(bus));
    await flush();
    expect(screen.getByRole("button", { name: "Close" })).toBeInTheDocument();
    expect(appWindow.setClosable).toHaveBeenLastCalledWith(true);
  });

  it("follows the maximised state and leaves maximise out for a fixed window", async () => {
    await renderBar();
    expect(screen.getByRole("button", { name: "Maximise" })).toBeInTheDocument();
    platform.state.maximized = true;
    await act(async () => platform.resized?.());
    expect(screen.getByRole("button", { name: "Restore" })).toBeInTheDocument();
  });

  it("shows no maximise button for a window that cannot be resized", async () => {
    platform.state.resizable = false;
    await renderBar();
    expect(screen.queryByRole("button", { name: "Maximise" })).toBeNull();
    expect(screen.getByRole("button", { name: "Minimise" })).toBeInTheDocument();
  });

  it("keeps the previous icon when the new one is missing", async () => {
    platform.files["/res/dff_icon.png"] = undefined;
    await renderBar();
    act(() => chrome.setIcon("dff"));
    await flush();
    expect(document.querySelector("header img")).toHaveAttribute("src", "data:image/png;base64,AQID");
  });

  it("leaves the window buttons to macOS and nudges its title", async () => {
    platform.os = "macos";
    await renderBar();
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();
    act(() => chrome.setTitle("DFF"));
    await flush();
    expect(vi.mocked(appWindow.setSize).mock.calls.slice(-2)).toEqual([
      [801, 600],
      [800, 600],
    ]);
  });
});

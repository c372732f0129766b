// @vitest-environment jsdom
import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { i18n } from "i18next";
import { I18nextProvider } from "react-i18next";
import { HashRouter } from "react-router";
import { beforeAll, describe, expect, it, vi } from "vitest";
import type { ApiServerConnection } from "../api/apiServerConnection";
import { OpenTransfers } from "../api/openTransfers";
import { ZelkServerConnectionContext } from "../connection/ZelkServerConnectionContext";
import { createI18n } from "../i18n/i18n";

vi.mock("../ipc", () => ({ api: { open_log_dir: vi.fn(async () => true) } }));
const { DevShell } = await import("./DevShell");

let i18n: i18n;
beforeAll(async () => {
  localStorage.setItem("zelk-studio.language", "en");
  i18n = await createI18n();
});

describe("DevShell", () => {
  it("keeps the page whose transfer streams, and moves on once the stream has ended", async () => {
    const openTransfers = new OpenTransfers();
    render(
      <I18nextProvider i18n={i18n}>
        <ZelkServerConnectionContext.Provider value={{ openTransfers } as unknown as ApiServerConnection}>
          <HashRouter>
            <DevShell />
          </HashRouter>
        </ZelkServerConnectionContext.Provider>
      </I18nextProvider>,
    );
    const user = userEvent.setup();
    const bus = {};
    act(() => openTransfers.opened(bus));
    const link = screen.getByRole("link", { name: "Log Viewer" });
    expect(link).toHaveAttribute("aria-disabled", "true");
    await user.click(link);
    expect(window.location.hash).not.toBe("#/log-viewer");
    act(() => openTransfers.closed(bus));
    await user.click(link);
    expect(window.location.hash).toBe("#/log-viewer");
  });
});

// @vitest-environment jsdom
import { configure, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import type { i18n } from "i18next";
import { I18nextProvider } from "react-i18next";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ApiServerConnection } from "../api/apiServerConnection";
import { useConnection, useZelkConnectionContext, ZelkConnectionProvider } from "../connection/ZelkConnectionContext";
import { ZelkServerConnectionContext } from "../connection/ZelkServerConnectionContext";
import { createI18n } from "../i18n/i18n";
import { LayerRoot } from "../kit";
import { MockApi } from "../../tests/support/mockApi";
import { ConnectButton } from "./ConnectButton";
import { ConnectDialog } from "./ConnectDialog";
import { defaultPrevConnectionForm, prevConnectionFormKey, readPrevConnectionForm } from "./connectForm";

configure({ asyncUtilTimeout: 5000 });

let i18n: i18n;
let api: MockApi;
beforeAll(async () => {
  localStorage.setItem("zelk-studio.language", "en");
  i18n = await createI18n();
  api = await MockApi.start();
});
afterAll(() => api.close());
beforeEach(() => {
  api.reset();
  api.on("GET", "serial/", { json: [] });
  api.on("GET", /type-enquiry$/, { json: { data: "NQ8 1.04" } });
  api.on("DELETE", /./, {});
  localStorage.removeItem(prevConnectionFormKey);
});

// A screen at bus level that asks for a connection, as the Agent View does.
function BusScreen() {
  useConnection("bus", "request");
  const { connectionProps } = useZelkConnectionContext();
  return <output data-testid="connection">{connectionProps ? JSON.stringify(connectionProps.connection) : "none"}</output>;
}

// The dialog as a user meets it: open, with the focus moved into it.
async function openDialog() {
  const dialog = await screen.findByRole("dialog");
  await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true));
  return dialog;
}

function showWindow() {
  const server = new ApiServerConnection(api.serverAddress, api.token);
  return render(
    <I18nextProvider i18n={i18n}>
      <ZelkServerConnectionContext.Provider value={server}>
        <ZelkConnectionProvider onWillClose={() => () => {}}>
          <LayerRoot>
            <ConnectButton />
            <ConnectDialog />
            <BusScreen />
          </LayerRoot>
        </ZelkConnectionProvider>
      </ZelkServerConnectionContext.Provider>
    </I18nextProvider>,
  );
}

const remember = (socketAddr: string) =>
  localStorage.setItem(prevConnectionFormKey, JSON.stringify({ ...defaultPrevConnectionForm, socketAddr }));

// What reached the gateway for a bus: the requests past the serial-port poll
// and the releases, which may come late from the test before.
const busRequests = () =>
  api.requests.filter((r) => r.path !== "serial/" && r.method !== "DELETE").map((r) => `${r.method} ${r.path}`);

describe("ConnectDialog's IP address", () => {
  it.each([
    ["192.168.0.256", ""],
    ["192.168.0.5:0", ""],
    ["192.168.0.5:65536", ""],
    // Erasing the last digit of a remembered address.
    ["192.168.0.", "192.168.0.5"],
  ])("leaves Connect disabled for %s, and Enter sends nothing", async (shown, remembered) => {
    if (remembered) remember(remembered);
    showWindow();
    const user = userEvent.setup();
    const dialog = await openDialog();
    const field = within(dialog).getByLabelText("IP-address");
    await user.click(field);
    await user.keyboard(remembered ? "{End}{Backspace}" : shown);
    expect(field).toHaveValue(shown);
    expect(dialog).toHaveTextContent("* Invalid IP-address");
    expect(within(dialog).getByRole("button", { name: "Connect" })).toBeDisabled();
    await user.keyboard("{Enter}");
    await new Promise((resolve) => setTimeout(resolve, 100));
    expect(screen.getByTestId("connection")).toHaveTextContent("none");
    expect(busRequests()).toEqual([]);
    expect(readPrevConnectionForm()?.socketAddr ?? "").toBe(remembered);
  });

  it.each([
    ["10.0.0.1", "net/10.0.0.1"],
    ["192.168.0.5:1024", "net/192.168.0.5%3A1024"],
  ])("connects to exactly %s", async (shown, busPath) => {
    remember("172.16.0.9");
    showWindow();
    const user = userEvent.setup();
    const dialog = await openDialog();
    const field = within(dialog).getByLabelText("IP-address");
    await user.tripleClick(field);
    await user.keyboard("{Backspace}");
    for (const key of shown) {
      await user.keyboard(key);
      // Each text on the way is either the one Connect would use, or disables it.
      const connect = within(dialog).getByRole("button", { name: "Connect" });
      expect(connect.hasAttribute("disabled")).toBe(dialog.textContent!.includes("Invalid IP-address"));
    }
    expect(within(dialog).getByRole("button", { name: "Connect" })).toBeEnabled();
    await user.keyboard("{Enter}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.getByTestId("connection")).toHaveTextContent(JSON.stringify({ type: "net", socketAddr: shown }));
    await waitFor(() => expect(busRequests()).toEqual([`GET ${busPath}/central/type-enquiry`]));
    expect(readPrevConnectionForm()?.socketAddr).toBe(shown);
  });

  it("enables Connect once trimming on leaving makes the address valid", async () => {
    showWindow();
    const user = userEvent.setup();
    const dialog = await openDialog();
    await user.click(within(dialog).getByLabelText("IP-address"));
    await user.keyboard(" 10.0.0.1 ");
    expect(within(dialog).getByRole("button", { name: "Connect" })).toBeDisabled();
    await user.tab();
    expect(dialog).not.toHaveTextContent("Invalid IP-address");
    await user.click(within(dialog).getByRole("button", { name: "Connect" }));
    await waitFor(() => expect(screen.getByTestId("connection")).toHaveTextContent(JSON.stringify({ type: "net", socketAddr: "10.0.0.1" })));
  });

  it("disconnects and releases the bus, and the dialog asks again", async () => {
    remember("10.0.0.7");
    showWindow();
    const user = userEvent.setup();
    await user.click(within(await openDialog()).getByRole("button", { name: "Connect" }));
    await screen.findByText("Connected");
    await user.click(screen.getByTestId("connect-button"));
    await user.click(within(await openDialog()).getByRole("button", { name: "Disconnect" }));
    await waitFor(() => expect(api.requestsTo("DELETE", "net/10.0.0.7")).toHaveLength(1));
    expect(screen.getByTestId("connection")).toHaveTextContent("none");
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("button", { name: "Connect" })).toBeEnabled();
    expect(screen.getAllByRole("button", { name: "Connect" })).toHaveLength(2);
  });
});

// @vitest-environment jsdom
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import i18next from "i18next";
import type { ReactNode } from "react";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ApiServerConnection } from "../../api/apiServerConnection";
import { completedEvent, failedEvent, MockApi, problem, progressEvent } from "../../../tests/support/mockApi";
import { WindowChromeContext } from "../../chrome/WindowChromeContext";
import { useZelkConnectionContext, ZelkConnectionProvider } from "../../connection/ZelkConnectionContext";
import { ZelkServerConnectionContext } from "../../connection/ZelkServerConnectionContext";
import { resources } from "../../i18n/i18n";
import { LayerRoot } from "../../kit";
import { CfgUploader } from "./CfgUploader";

const i18n = i18next.createInstance();
beforeAll(() =>
  i18n.use(initReactI18next).init({ lng: "en", resources, ns: ["text", "richtext"], defaultNS: "text", interpolation: { escapeValue: false } }),
);

let api: MockApi;
beforeAll(async () => {
  api = await MockApi.start();
});
afterAll(() => api.close());
beforeEach(() => api.reset());

// What the connect dialog would do: a button that connects the window to a bus.
function Requested() {
  const { connectionRequested, setConnection } = useZelkConnectionContext();
  return (
    <>
      <span data-testid="requested">{String(connectionRequested)}</span>
      <button type="button" onClick={() => setConnection({ type: "net", socketAddr: "127.0.0.1:5502" })}>
        test: connect
      </button>
      <button type="button" onClick={() => setConnection(undefined)}>
        test: disconnect
      </button>
    </>
  );
}

const chrome = { setTitle: () => {}, setIcon: () => {}, closeWindow: () => {}, setWindowClosable: () => {} };

function Window({ children }: { children: ReactNode }) {
  return (
    <I18nextProvider i18n={i18n}>
      <LayerRoot>
        <WindowChromeContext.Provider value={chrome}>
          <ZelkServerConnectionContext.Provider value={new ApiServerConnection(api.serverAddress, api.token)}>
            <ZelkConnectionProvider onWillClose={() => () => {}}>
              <Requested />
              {children}
            </ZelkConnectionProvider>
          </ZelkServerConnectionContext.Provider>
        </WindowChromeContext.Provider>
      </LayerRoot>
    </I18nextProvider>
  );
}

describe("CfgUploader", () => {
  it("asks for a bus and keeps the list of units to write", async () => {
    render(<CfgUploader />, { wrapper: Window });
    expect(screen.getByTestId("requested")).toHaveTextContent("true");
    const choose = screen.getByRole("button", { name: "Choose CFG-file to write..." });
    expect(choose).toBeDisabled();
    expect(screen.getByRole("button", { name: "Add module" })).toBeDisabled();

    await userEvent.click(screen.getByRole("button", { name: "Add Central unit" }));
    expect(screen.getByRole("button", { name: "Add Central unit" })).toBeDisabled();
    expect(choose).toBeEnabled();
    const list = screen.getByRole("list", { name: "chosen units" });
    expect(within(list).getAllByRole("listitem").map((item) => item.firstChild?.textContent)).toEqual(["Central unit"]);

    await userEvent.click(within(list).getByRole("button", { name: "Remove" }));
    expect(within(list).queryAllByRole("listitem")).toHaveLength(0);
    expect(screen.getByRole("button", { name: "Add Central unit" })).toBeEnabled();
    expect(choose).toBeDisabled();
  });

  it("keeps the units and the file chooser still while a transfer is shown, and starts afresh after it", async () => {
    const cfgPath = (unit: string) => `net/127.0.0.1%3A5502/units/${unit}/cfg`;
    api.on("POST", cfgPath("00%3A01"), { events: [progressEvent(0.5), completedEvent], eventGapMs: 200 });
    api.on("POST", cfgPath("00%3A02"), { events: [progressEvent(0.5), completedEvent], eventGapMs: 200 });
    api.on("DELETE", "net/127.0.0.1%3A5502", {});
    const view = render(<CfgUploader />, { wrapper: Window });
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "test: connect" }));
    for (const station of ["1", "2"]) {
      await user.clear(document.querySelector<HTMLInputElement>("#cfg-uploader-address-group")!);
      await user.type(document.querySelector<HTMLInputElement>("#cfg-uploader-address-group")!, "0{Enter}");
      await user.clear(document.querySelector<HTMLInputElement>("#cfg-uploader-address-station")!);
      await user.type(document.querySelector<HTMLInputElement>("#cfg-uploader-address-station")!, `${station}{Enter}`);
      await user.click(screen.getByRole("button", { name: "Add module" }));
    }
    const list = screen.getByRole("list", { name: "chosen units" });
    expect(within(list).getAllByRole("listitem").map((item) => item.firstChild?.textContent)).toEqual(["00:01", "00:02"]);
    const chooseFile = (text: string) =>
      fireEvent.change(document.querySelector('input[type="file"]')!, { target: { files: [new File([text], "unit.cfg")] } });
    const controls = () => [
      ...within(list).getAllByRole("button", { name: "Remove" }),
      screen.getByRole("button", { name: "Add Central unit" }),
      screen.getByRole("button", { name: "Choose CFG-file to write..." }),
      document.querySelector<HTMLInputElement>("#cfg-uploader-address-group")!,
    ];

    chooseFile("P0100 1234");
    await screen.findByText("Confirm");
    for (const control of controls()) expect(control).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Continue" }));
    await screen.findByText("Writing to 00:01...");
    for (const control of controls()) expect(control).toBeDisabled();
    await screen.findByText("Completed");
    for (const control of controls()) expect(control).toBeDisabled();
    expect(api.requestsTo("POST").map((r) => [r.path, r.body])).toEqual([
      [cfgPath("00%3A01"), '{"data":"P0100 1234"}'],
      [cfgPath("00%3A02"), '{"data":"P0100 1234"}'],
    ]);

    await user.click(screen.getByRole("button", { name: "Close" }));
    for (const control of controls()) expect(control).toBeEnabled();
    chooseFile("P0100 1234");
    expect(await screen.findByText("Confirm")).toBeInTheDocument();
    expect(api.requestsTo("POST")).toHaveLength(2);
    view.unmount();
    await waitFor(() => expect(api.requestsTo("DELETE")).toHaveLength(1));
  });

  const cfgPath = (unit: string) => `net/127.0.0.1%3A5502/units/${encodeURIComponent(unit)}/cfg`;
  const posted = () => api.requestsTo("POST").map((r) => decodeURIComponent(r.path.split("/")[3]!));
  const chooseFile = (text: string) =>
    fireEvent.change(document.querySelector('input[type="file"]')!, { target: { files: [new File([text], "unit.cfg")] } });
  const chosenUnits = () =>
    within(screen.getByRole("list", { name: "chosen units" })).queryAllByRole("listitem").map((item) => item.firstChild?.textContent);

  // The window goes, and with it the bus, before the next test counts releases.
  async function closeWindow(view: ReturnType<typeof render>) {
    const releases = api.requestsTo("DELETE").length;
    view.unmount();
    await waitFor(() => expect(api.requestsTo("DELETE")).toHaveLength(releases + 1));
  }

  // Connected, with 00:01 and 00:02 in the list and a file chosen for them.
  async function chooseAFileForTwoUnits() {
    const view = render(<CfgUploader />, { wrapper: Window });
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "test: connect" }));
    await addModule(user, "1");
    await addModule(user, "2");
    chooseFile("P0100 1234");
    return { view, user };
  }

  async function addModule(user: ReturnType<typeof userEvent.setup>, station: string) {
    const group = document.querySelector<HTMLInputElement>("#cfg-uploader-address-group")!;
    const stationField = document.querySelector<HTMLInputElement>("#cfg-uploader-address-station")!;
    await user.clear(group);
    await user.type(group, "0{Enter}");
    await user.clear(stationField);
    await user.type(stationField, `${station}{Enter}`);
    await user.click(screen.getByRole("button", { name: "Add module" }));
  }

  it.each([
    ["its confirm card", false],
    ["its error card", true],
  ])("offers nothing of a file after a disconnect from %s, and writes the units the list shows at Continue", async (_, continued) => {
    api.on("POST", cfgPath("00:01"), { events: [progressEvent(1), completedEvent] });
    api.on("POST", cfgPath("00:02"), { events: [failedEvent(problem("silent", "Silent"))] });
    api.on("POST", cfgPath("00:03"), { events: [progressEvent(1), completedEvent] });
    api.on("DELETE", "net/127.0.0.1%3A5502", {});
    const { view, user } = await chooseAFileForTwoUnits();
    await screen.findByText("Confirm");
    if (continued) {
      await user.click(screen.getByRole("button", { name: "Continue" }));
      await screen.findByRole("button", { name: "Retry" });
      expect(posted()).toEqual(["00:01", "00:02"]);
    }

    await user.click(screen.getByRole("button", { name: "test: disconnect" }));
    expect(screen.queryByText(continued ? "Error" : "Confirm")).toBeNull();
    await user.click(within(screen.getByRole("list", { name: "chosen units" })).getAllByRole("button", { name: "Remove" })[1]!);
    await addModule(user, "3");
    expect(chosenUnits()).toEqual(["00:01", "00:03"]);
    await user.click(screen.getByRole("button", { name: "test: connect" }));
    expect(screen.queryByText("Confirm")).toBeNull();
    expect(screen.queryByRole("button", { name: "Retry" })).toBeNull();

    chooseFile("P0100 1234");
    expect(await screen.findByText((_, element) => element?.tagName === "P" && element.textContent === "Write to 2 units?")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Continue" }));
    await screen.findByText("Completed");
    expect(posted()).toEqual([...(continued ? ["00:01", "00:02"] : []), "00:01", "00:03"]);
    await closeWindow(view);
  });

  it("keeps a unit's progress in view through a disconnect until its stream ends, and writes no unit after it", async () => {
    let endStream!: () => void;
    const held = new Promise<void>((resolve) => (endStream = resolve));
    api.on("POST", cfgPath("00:01"), { events: [progressEvent(0.5), held, completedEvent] });
    api.on("POST", cfgPath("00:02"), { events: [completedEvent] });
    api.on("DELETE", "net/127.0.0.1%3A5502", {});
    const { view, user } = await chooseAFileForTwoUnits();
    await user.click(await screen.findByRole("button", { name: "Continue" }));
    await screen.findByText("Writing to 00:01...");

    await user.click(screen.getByRole("button", { name: "test: disconnect" }));
    expect(screen.getByText("Writing to 00:01...")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Add Central unit" })).toBeDisabled();
    expect(api.requestsTo("DELETE")).toHaveLength(0);

    endStream();
    await waitFor(() => expect(screen.queryByText(/Writing/)).toBeNull());
    await waitFor(() => expect(api.requestsTo("DELETE")).toHaveLength(1));
    expect(screen.getByRole("button", { name: "Add Central unit" })).toBeEnabled();
    await user.click(screen.getByRole("button", { name: "test: connect" }));
    expect(screen.queryByText("Confirm")).toBeNull();
    expect(screen.queryByText("Error")).toBeNull();
    expect(posted()).toEqual(["00:01"]);
    await closeWindow(view);
  });
});

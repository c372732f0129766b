// @vitest-environment jsdom
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent, { PointerEventsCheckLevel } from "@testing-library/user-event";
import type { i18n } from "i18next";
import { I18nextProvider } from "react-i18next";
import fc from "fast-check";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiServerConnection } from "../api/apiServerConnection";
import { useConnection, useZelkConnectionContext, ZelkConnectionProvider } from "../connection/ZelkConnectionContext";
import { ZelkServerConnectionContext } from "../connection/ZelkServerConnectionContext";
import { createI18n } from "../i18n/i18n";
import { LayerRoot } from "../kit";
import { MockApi } from "../../tests/support/mockApi";
import { ConnectButton } from "./ConnectButton";
import { ConnectDialog } from "./ConnectDialog";
import { defaultPrevConnectionForm, prevConnectionFormKey, readPrevConnectionForm } from "./connectForm";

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
  // The focus moves in a later frame, which no change of the page announces.
  await waitFor(() => expect(dialog.contains(document.activeElement)).toBe(true), { interval: 5 });
  return dialog;
}

// Connects to the remembered bus 10.0.0.7 through the dialog, then presses
// Disconnect in the dialog opened again from the title bar.
async function connectToTheRememberedBusAndDisconnect() {
  remember("10.0.0.7");
  showWindow();
  const user = userEvent.setup();
  await user.click(within(await openDialog()).getByRole("button", { name: "Connect" }));
  await screen.findByText("Connected");
  await user.click(screen.getByTestId("connect-button"));
  await user.click(within(await openDialog()).getByRole("button", { name: "Disconnect" }));
  return user;
}

// A screen that needs a unit, as a configurable DFF window does.
function UnitScreen() {
  useConnection("unit", "request");
  const { connectionProps } = useZelkConnectionContext();
  return <output data-testid="connection">{connectionProps ? JSON.stringify(connectionProps.connection) : "none"}</output>;
}

function showWindow(mock = api, Screen = BusScreen) {
  const server = new ApiServerConnection(mock.serverAddress, mock.token);
  return render(
    <I18nextProvider i18n={i18n}>
      <ZelkServerConnectionContext.Provider value={server}>
        <ZelkConnectionProvider onWillClose={() => () => {}}>
          <LayerRoot>
            <ConnectButton />
            <ConnectDialog />
            <Screen />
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
    expect(screen.getByTestId("connection")).toHaveTextContent("none");
    expect(readPrevConnectionForm()?.socketAddr ?? "").toBe(remembered);
    // Anything the refused Enter sent would reach the gateway before the request of a later valid one.
    await user.tripleClick(field);
    await user.keyboard("10.0.0.1{Enter}");
    await waitFor(() => expect(busRequests()).not.toEqual([]));
    expect(busRequests()).toEqual(["GET net/10.0.0.1/central/type-enquiry"]);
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
    await connectToTheRememberedBusAndDisconnect();
    await waitFor(() => expect(api.requestsTo("DELETE", "net/10.0.0.7")).toHaveLength(1));
    expect(screen.getByTestId("connection")).toHaveTextContent("none");
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("button", { name: "Connect" })).toBeEnabled();
    expect(screen.getAllByRole("button", { name: "Connect" })).toHaveLength(2);
  });
});

describe("ConnectDialog after the user disconnects", () => {
  const held = "The ZELK server may still hold it, and other programs cannot use it until then.";
  it.each([
    ["refuses the release", { status: 502, json: { type: "/errors/central-unreachable", title: "Unreachable", detail: "" } }, `The bus 10.0.0.7 was not released: Central unit unreachable. ${held}`],
    ["does not answer", { hang: true }, `The bus 10.0.0.7 was not released within 5 s. ${held}`],
  ])("says so when the server %s, until the next connection", async (_, reply, note) => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    api.on("DELETE", /./, reply);
    const user = await connectToTheRememberedBusAndDisconnect();
    // The note waits for the release's end, five seconds at most without an answer.
    expect(await within(screen.getByRole("dialog")).findByRole("alert", {}, { timeout: 20_000 })).toHaveTextContent(note);
    // Closed and opened again, the dialog still says it.
    await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Cancel" }));
    await user.click(screen.getByRole("button", { name: "Connect" }));
    expect(within(await openDialog()).getByRole("alert")).toHaveTextContent(note);
    api.on("DELETE", /./, {});
    await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Connect" }));
    await screen.findByText("Connected");
    await user.click(screen.getByTestId("connect-button"));
    expect(within(await openDialog()).queryByRole("alert")).toBeNull();
    errors.mockRestore();
  }, 60_000);
});

// An IPv4 address with an optional port, written out apart from the dialog's
// own pattern: four parts of 0 to 255 and a port of 1 to 65535, no leading zeros.
// The models run a set number of runs, each short enough that all of them end
// well within the test's time on a busy machine; most end with a user who
// fills in the form and connects, so that at least the floor connect.
const busRuns = 40;
const busRunsConnected = 16;
const unitRuns = 24;
const unitRunsConnected = 10;
const finishes = fc.constantFrom(true, true, true, true, false);

function isAddress(text: string): boolean {
  const [host, port, ...rest] = text.split(":");
  const number = (part: string, max: number, min = 0) => /^(0|[1-9]\d*)$/.test(part) && +part >= min && +part <= max;
  const parts = host!.split(".");
  return rest.length === 0 && parts.length === 4 && parts.every((part) => number(part, 255)) && (port === undefined || number(port, 65535, 1));
}

describe("ConnectDialog as a model of what it shows, sends and remembers", () => {
  interface Model {
    // What the type select shows, read back after every step.
    type: "net" | "serial";
    connectedTo?: string;
    // Every address a connection was made to in this run.
    connected: Set<string>;
    // What the remembered form holds: the start, then the last connection.
    remembered: string;
  }
  interface Real {
    user: ReturnType<typeof userEvent.setup>;
  }
  type Step = fc.AsyncCommand<Model, Real>;
  // Each run has a server of its own, so nothing a run's window still sends
  // after its end can reach the next run's record.
  let runApi: MockApi;

  const dialog = () => screen.getByRole("dialog");
  const ipField = () => dialog().querySelector<HTMLInputElement>("#ip-address");
  const shownType = () => (document.getElementById("connection-type")!.textContent === "SERIAL/USB" ? "serial" : "net");
  // Waits on the mock server's record, which no change of the page announces either.
  const quickly = { interval: 5 };
  const busOf = (path: string) => decodeURIComponent(path.split("/")[1] ?? "");

  // The IP field with the focus, the caret after its text.
  async function focusField(user: Real["user"]) {
    const field = ipField()!;
    if (document.activeElement !== field) await user.click(field);
    field.setSelectionRange(field.value.length, field.value.length);
    return field;
  }

  // What must hold between any two steps.
  function check(model: Model) {
    const remembered = readPrevConnectionForm()?.socketAddr ?? "";
    expect(remembered, "remembered address").toBe(model.remembered);
    for (const request of runApi.requests.filter((r) => r.path.startsWith("net/"))) {
      expect(model.connected, `${request.method} ${request.path}`).toContain(busOf(request.path));
    }
    if (model.connectedTo !== undefined) {
      expect(screen.queryByRole("dialog")).toBeNull();
      expect(screen.getByTestId("connection")).toHaveTextContent(JSON.stringify({ type: "net", socketAddr: model.connectedTo }));
      return;
    }
    expect(screen.getByTestId("connection")).toHaveTextContent("none");
    const shown = ipField()?.value;
    const valid = shown !== undefined && isAddress(shown);
    expect(within(dialog()).getByRole("button", { name: "Connect" }).hasAttribute("disabled"), `Connect with "${shown}"`).toBe(!valid);
    expect(dialog().textContent!.includes("* Invalid IP-address"), `error line with "${shown}"`).toBe(shown !== undefined && shown !== "" && !valid);
  }

  // A step on the open dialog; the type it shows afterwards is read back.
  const onDialog = (name: string, act: (real: Real, model: Model) => Promise<void>, netOnly = true): Step => ({
    check: (model) => model.connectedTo === undefined && (!netOnly || model.type === "net"),
    run: async (model, real) => {
      await act(real, model);
      if (model.connectedTo === undefined) model.type = shownType();
      check(model);
    },
    toString: () => name,
  });

  // Connect or Enter: a connection to exactly the text shown, when it is an
  // address. Pressing Connect leaves the field first, which trims its text.
  const submit = (name: string, act: (real: Real) => Promise<void>, leaves: boolean): Step =>
    onDialog(name, async (real, model) => {
      const field = ipField()!;
      const shown = leaves && document.activeElement === field ? field.value.trim() : field.value;
      const enquiries = () => runApi.requestsTo("GET", `net/${encodeURIComponent(shown)}/central/type-enquiry`).length;
      const before = enquiries();
      await act(real);
      if (!isAddress(shown)) return;
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      model.connectedTo = shown;
      model.connected.add(shown);
      model.remembered = shown;
      await waitFor(() => expect(enquiries()).toBeGreaterThan(before), quickly);
    });

  const clickConnect = submit("click Connect", ({ user }) => user.click(within(dialog()).getByRole("button", { name: "Connect" })), true);

  // A user who finishes: the network bus, an address where the field holds
  // none, then Connect, which must connect.
  const complete: Step = {
    check: (model) => model.connectedTo === undefined,
    run: async (model, real) => {
      const { user } = real;
      if (shownType() !== "net") {
        await user.click(document.getElementById("connection-type")!);
        await user.click(screen.getByRole("option", { name: "NET" }));
      }
      if (!isAddress(ipField()!.value.trim())) {
        await user.tripleClick(ipField()!);
        await user.keyboard("{Delete}");
        await user.paste("10.0.0.1");
      }
      model.type = shownType();
      await clickConnect.run(model, real);
      expect(model.connectedTo, "connected once the form was filled in").toBeDefined();
    },
    toString: () => "fill in an address and click Connect",
  };

  const keyText = fc.constantFrom(..."0123456789.: a");
  const pastedText = fc.oneof(
    fc.ipV4(),
    fc.tuple(fc.ipV4(), fc.integer({ min: 0, max: 70000 })).map(([ip, port]) => `${ip}:${port}`),
    fc.string({ unit: keyText, maxLength: 18 }),
  );
  const steps: fc.Arbitrary<Step>[] = [
    keyText.map((key) => onDialog(`type "${key}"`, async ({ user }) => {
      await focusField(user);
      await user.keyboard(key);
    })),
    fc.constant(onDialog("Backspace", async ({ user }) => {
      await focusField(user);
      await user.keyboard("{Backspace}");
    })),
    fc.constant(onDialog("select all and delete", async ({ user }) => {
      await user.tripleClick(ipField()!);
      await user.keyboard("{Delete}");
    })),
    pastedText.map((text) => onDialog(`paste "${text}"`, async ({ user }) => {
      await focusField(user);
      await user.paste(text);
    })),
    fc.tuple(fc.constantFrom("net" as const, "serial" as const), fc.constantFrom("list" as const, "key" as const)).map(([type, via]) =>
      onDialog(`choose ${type} by ${via}`, async ({ user }) => {
        const select = document.getElementById("connection-type")!;
        if (via === "list") {
          await user.click(select);
          await user.click(screen.getByRole("option", { name: type === "net" ? "NET" : "SERIAL/USB" }));
          return;
        }
        // From the IP field back to the picker, as Shift+Tab does, then its first letter.
        if (ipField()) {
          await focusField(user);
          await user.tab({ shift: true });
        } else select.focus();
        expect(document.activeElement).toBe(select);
        await user.keyboard(type === "net" ? "n" : "s");
      }, false),
    ),
    fc.constant(onDialog("leave the field", async ({ user }) => {
      await focusField(user);
      await user.click(within(dialog()).getByRole("heading"));
    })),
    fc.constant(submit("Enter", async ({ user }) => {
      await focusField(user);
      await user.keyboard("{Enter}");
    }, false)),
    fc.constant(clickConnect),
    fc.constant<Step>({
      check: (model) => model.connectedTo !== undefined,
      run: async (model, { user }) => {
        await user.click(screen.getByTestId("connect-button"));
        await user.click(within(await openDialog()).getByRole("button", { name: "Disconnect" }));
        model.connectedTo = undefined;
        model.type = shownType();
        check(model);
      },
      toString: () => "Disconnect",
    }),
  ];

  // The form a run starts from: none, a remembered address, a stored text that
  // is no address (which counts as none), or a remembered serial bus.
  // Mostly nothing stored: only then is the unit type blank at first.
  const start = fc.oneof(
    { weight: 3, arbitrary: fc.constant(undefined) },
    fc.record({ connectionType: fc.constant("net" as const), socketAddr: fc.oneof(fc.ipV4(), fc.constantFrom("192.168.0.25", "10.0.0.1:1024")) }),
    fc.record({ connectionType: fc.constant("net" as const), socketAddr: pastedText }),
    fc.record({ connectionType: fc.constant("serial" as const), socketAddr: fc.ipV4() }),
  );

  // A failure prints its seed and path; giving both to fc.assert replays it.
  it("enables Connect exactly for an address shown, connects to it and remembers only what it connected to", async () => {
    // Releases that meet a run's closed server complain; the runs are judged by what they show and send.
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    let runs = 0;
    let reached = 0;
    await fc.assert(
      fc.asyncProperty(start, fc.commands(steps, { maxCommands: 12 }), finishes, async (stored, commands, finish) => {
        runApi = await MockApi.start();
        runApi.on("GET", "serial/", { json: [] });
        runApi.on("GET", /type-enquiry$/, { json: { data: "NQ8 1.04" } });
        runApi.on("DELETE", /./, {});
        localStorage.removeItem(prevConnectionFormKey);
        if (stored) localStorage.setItem(prevConnectionFormKey, JSON.stringify({ ...defaultPrevConnectionForm, ...stored }));
        const remembered = readPrevConnectionForm()?.socketAddr ?? "";
        const view = showWindow(runApi);
        const model: Model = { type: "net", connected: new Set(), remembered };
        try {
          await openDialog();
          model.type = shownType();
          check(model);
          await fc.asyncModelRun(() => ({ model, real: { user: userEvent.setup({ delay: null }) } }), [...commands, ...(finish ? [complete] : [])]);
        } finally {
          runs += 1;
          if (model.connected.size > 0) reached += 1;
          view.unmount();
          await runApi.close();
        }
      }),
      { numRuns: busRuns },
    ).finally(() => errors.mockRestore());
    console.log(`connect dialog at bus level: ${reached} of ${runs} runs connected to a bus`);
    expect(reached, "runs that connected to a bus").toBeGreaterThanOrEqual(busRunsConnected);
  }, 180_000);
});

describe("ConnectDialog at unit level as a model of what it shows, sends and remembers", () => {
  const ports = ["ttyS0", "ttyUSB1"];
  const groups = [0, 61, 62, 63];
  interface Model {
    // The connection made, as the dialog showed it when Connect was used.
    connectedTo?: string;
    // Every bus path a connection was made to in this run.
    connected: Set<string>;
    // The stored form: what the run started with, then the last connection's.
    remembered: unknown;
    unitConnects: number;
    // Whether the address picker, when last shown, held a whole address, and
    // how often the dialog then hid it beside a valid IP address and a blank
    // unit type: the state where a form may send more than it shows.
    addressPicked: boolean;
    hiddenAddressMet: number;
  }
  interface Real {
    user: ReturnType<typeof userEvent.setup>;
  }
  type Step = fc.AsyncCommand<Model, Real>;
  let runApi: MockApi;

  // Found by attribute and text rather than by role: a role query walks the
  // whole page, and a run makes hundreds of them, so fewer runs fit in its time.
  const dialog = () => {
    const open = document.querySelectorAll<HTMLElement>('[role="dialog"]');
    expect(open, "open dialogs").toHaveLength(1);
    return open[0]!;
  };
  const connectButton = () => within(dialog()).getByText("Connect", { selector: "button" });
  const byId = (id: string) => dialog().querySelector<HTMLElement>(`#${id}`);
  const selectText = (id: string) => byId(id)?.textContent?.replace("\u00a0", "").trim();
  const pickerNumber = (part: "group" | "station") => {
    const text = byId(`zelk-address-${part}`) && (byId(`zelk-address-${part}`) as HTMLInputElement).value;
    return text !== null && /^\d+$/.test(text) ? Number(text) : undefined;
  };
  const quickly = { interval: 5 };

  // The whole address the picker holds, or undefined.
  function pickedAddress() {
    const group = pickerNumber("group");
    const station = pickerNumber("station");
    return group !== undefined && groups.includes(group) && station !== undefined && station >= 1 && station <= 63 ? { group, station } : undefined;
  }

  // The connection the dialog shows, read from its fields alone and written
  // out apart from the form's own rule, or undefined when the fields show none.
  function shownConnection(): Record<string, unknown> | undefined {
    const module = byId("zelk-address-group") !== null ? pickedAddress() : undefined;
    if (selectText("connection-type") === "NET") {
      const ip = (byId("ip-address") as HTMLInputElement).value;
      if (!isAddress(ip)) return undefined;
      const unitType = selectText("unit-type");
      if (unitType === "Central unit") return { type: "net", socketAddr: ip, zelkUnit: "central" };
      if (unitType === "ZELK module" && module) return { type: "net", socketAddr: ip, zelkUnit: module };
      return undefined;
    }
    expect(byId("unit-type"), "unit type on a serial bus").toBeNull();
    const port = selectText("serial-port");
    const baudrate = Number(selectText("baudrate"));
    if (!port || !ports.includes(port) || !module) return undefined;
    return { type: "serial", serialPort: port, baudrate, zelkUnit: module };
  }

  const storedForm = (): unknown => {
    const text = localStorage.getItem(prevConnectionFormKey);
    return text === null ? null : JSON.parse(text);
  };

  // The form a connection leaves stored, as the dialog shows it next time.
  function rememberedOf(connection: Record<string, unknown>) {
    const unit = connection.zelkUnit;
    const base = { unitType: unit === "central" ? "central" : "module", zelkAddr: unit === "central" ? {} : unit };
    return connection.type === "net"
      ? { ...base, connectionType: "net", socketAddr: connection.socketAddr }
      : { ...base, connectionType: "serial", serialPort: connection.serialPort, baudrate: connection.baudrate };
  }

  function check(model: Model) {
    // Read as JSON: storing the same form again may order its members otherwise.
    expect(storedForm(), "remembered form").toEqual(model.remembered);
    for (const request of runApi.requests.filter((r) => r.path !== "serial/" && r.method !== "DELETE")) {
      const bus = request.path.split("/").slice(0, 2).join("/");
      expect(model.connected, `${request.method} ${request.path}`).toContain(bus);
    }
    if (model.connectedTo !== undefined) {
      expect(document.querySelector('[role="dialog"]')).toBeNull();
      expect(screen.getByTestId("connection")).toHaveTextContent(model.connectedTo);
      return;
    }
    expect(screen.getByTestId("connection")).toHaveTextContent("none");
    const shown = shownConnection();
    if (byId("zelk-address-group") !== null) model.addressPicked = pickedAddress() !== undefined;
    else if (model.addressPicked && isNet() && selectText("unit-type") === "" && isAddress((byId("ip-address") as HTMLInputElement).value)) {
      model.hiddenAddressMet += 1;
    }
    expect(connectButton().hasAttribute("disabled"), `Connect with ${JSON.stringify(shown)}`).toBe(shown === undefined);
    // Every release in these runs succeeds.
    expect(dialog().textContent, "note on the release").not.toContain("was not released");
  }

  const onDialog = (name: string, act: (real: Real) => Promise<void>, shows: () => boolean = () => true): Step => ({
    check: (model) => model.connectedTo === undefined,
    run: async (model, real) => {
      // Only while the field is there: the model reads the dialog, so a step
      // generated for another type does nothing.
      if (shows()) await act(real);
      check(model);
    },
    toString: () => name,
  });
  const isNet = () => selectText("connection-type") === "NET";
  const choose = (id: string, label: string) =>
    onDialog(`choose ${label} in ${id}`, async ({ user }) => {
      await user.click(byId(id)!);
      await user.click(await screen.findByText(label, { selector: '[role="option"]' }, quickly));
    }, () => byId(id) !== null && !(byId(id) as HTMLButtonElement).disabled);

  const submit = (name: string, press: (real: Real) => Promise<void>): Step => ({
    check: (model) => model.connectedTo === undefined,
    run: async (model, real) => {
      // Leaving a picker commits what it shows, so read the dialog once the focus is out of it.
      const active = document.activeElement as HTMLElement | null;
      if (active?.id.startsWith("zelk-address")) act(() => active.blur());
      const shown = shownConnection();
      await press(real);
      if (shown === undefined) {
        check(model);
        return;
      }
      await waitFor(() => expect(document.querySelector('[role="dialog"]')).toBeNull(), quickly);
      const bus = `${shown.type}/${encodeURIComponent(shown.type === "net" ? String(shown.socketAddr) : `${shown.serialPort}:${shown.baudrate}`)}`;
      model.connectedTo = JSON.stringify(shown);
      model.connected.add(bus);
      model.unitConnects += 1;
      await waitFor(() => expect(runApi.requests.some((r) => r.path.startsWith(`${bus}/`))).toBe(true), quickly);
      const stored = readPrevConnectionForm();
      expect(stored, "remembered form").toMatchObject(rememberedOf(shown));
      model.remembered = storedForm();
      check(model);
    },
    toString: () => name,
  });

  const gridButton = (n: number) => screen.findByText(String(n).padStart(2, "0"), { selector: "button" }, quickly);

  // A picker part: a number from its grid, a typed number (offered or not)
  // taken with Enter or by leaving, or cleared.
  const pickerStep = (part: "group" | "station") =>
    fc.oneof(
      { weight: 3, arbitrary: fc.constantFrom(...(part === "group" ? groups : [1, 5, 12, 63])).map((n) =>
        onDialog(`pick ${part} ${n} from the grid`, async ({ user }) => {
          await user.click(byId(`zelk-address-${part}`)!);
          await user.click(await gridButton(n));
        }, () => byId(`zelk-address-${part}`) !== null),
      ) },
      { weight: 2, arbitrary: fc.tuple(fc.oneof(fc.constantFrom(...(part === "group" ? groups : [3, 63])), fc.integer({ min: 0, max: 70 })), fc.constantFrom("{Enter}", "{Tab}")).map(([n, how]) =>
        onDialog(`type ${part} ${n} and ${how}`, async ({ user }) => {
          await user.tripleClick(byId(`zelk-address-${part}`)!);
          await user.keyboard(`${n}${how}`);
        }, () => byId(`zelk-address-${part}`) !== null),
      ) },
      { weight: 1, arbitrary: fc.constant(
        onDialog(`clear ${part}`, async ({ user }) => {
          await user.tripleClick(byId(`zelk-address-${part}`)!);
          await user.keyboard("{Backspace}{Tab}");
        }, () => byId(`zelk-address-${part}`) !== null),
      ) },
    );

  // A whole address picked from both grids, as a user sets one.
  const pickAddress = fc.tuple(fc.constantFrom(...groups), fc.integer({ min: 1, max: 63 })).map(([group, station]) =>
    onDialog(`pick address ${group}:${station} from the grids`, async ({ user }) => {
      await user.click(byId("zelk-address-group")!);
      await user.click(await gridButton(group));
      await user.click(byId("zelk-address-station")!);
      await user.click(await gridButton(station));
    }, () => byId("zelk-address-group") !== null),
  );

  // The connection type, the pickers and the IP field come more than once, and
  // the type mostly changes, so that an address picked for one bus type often
  // meets the other, where the unit type may still be blank.
  const connectionType = fc.constantFrom("NET", "SERIAL/USB").map((label) => choose("connection-type", label));
  // By its first letter on the focused select, which costs a run far less
  // than opening the list.
  const otherConnectionType = onDialog("choose the other connection type by key", async ({ user }) => {
    const other = isNet() ? "s" : "n";
    act(() => byId("connection-type")!.focus());
    await user.keyboard(other);
  });
  const ipText = fc.oneof(fc.ipV4(), fc.constantFrom("10.0.0.1", "10.0.0.1:1024", "10.0.0.", "")).map((text) =>
      onDialog(`IP "${text}"`, async ({ user }) => {
        await user.tripleClick(byId("ip-address")!);
        await user.keyboard(text === "" ? "{Backspace}" : text);
      }, isNet),
    );
  const clickConnect = submit("click Connect", ({ user }) => user.click(connectButton()));
  const typeInPicker = async (user: Real["user"], part: "group" | "station", n: number) => {
    await user.tripleClick(byId(`zelk-address-${part}`)!);
    await user.keyboard(`${n}{Tab}`);
  };
  // A user who finishes: whatever the form still lacks for the bus shown is
  // filled in, then Connect, which must connect to what the dialog shows.
  const complete: Step = {
    check: (model) => model.connectedTo === undefined,
    run: async (model, real) => {
      const { user } = real;
      const chooseNow = async (id: string, label: string) => {
        await user.click(byId(id)!);
        await user.click(await screen.findByText(label, { selector: '[role="option"]' }, quickly));
      };
      if (isNet()) {
        if (!isAddress((byId("ip-address") as HTMLInputElement).value)) {
          await user.tripleClick(byId("ip-address")!);
          await user.keyboard("10.0.0.1");
        }
        if (selectText("unit-type") === "") await chooseNow("unit-type", "ZELK module");
      } else if (!ports.includes(selectText("serial-port") ?? "")) await chooseNow("serial-port", ports[0]!);
      if (byId("zelk-address-group") !== null && pickedAddress() === undefined) {
        await typeInPicker(user, "group", 0);
        await typeInPicker(user, "station", 1);
      }
      expect(shownConnection(), "the form filled in").toBeDefined();
      await clickConnect.run(model, real);
      expect(model.connectedTo, "connected once the form was filled in").toBeDefined();
    },
    toString: () => "fill in what is missing and click Connect",
  };

  const steps: fc.Arbitrary<Step>[] = [
    connectionType,
    ...Array<fc.Arbitrary<Step>>(3).fill(fc.constant(otherConnectionType)),
    fc.constantFrom("ZELK module", "Central unit").map((label) => choose("unit-type", label)),
    fc.constantFrom(...ports).map((port) => choose("serial-port", port)),
    fc.constantFrom("4800", "19200").map((rate) => choose("baudrate", rate)),
    ...Array<fc.Arbitrary<Step>>(3).fill(pickAddress),
    pickerStep("group"),
    pickerStep("station"),
    ...Array<fc.Arbitrary<Step>>(3).fill(ipText),
    fc.constant(clickConnect),
    fc.constant(
      submit("Enter in the IP field", async ({ user }) => {
        if (!isNet()) return user.click(connectButton());
        await user.click(byId("ip-address")!);
        await user.keyboard("{End}{Enter}");
      }),
    ),
    fc.constant<Step>({
      check: (model) => model.connectedTo !== undefined,
      run: async (model, { user }) => {
        await user.click(screen.getByTestId("connect-button"));
        await user.click(within(await openDialog()).getByText("Disconnect", { selector: "button" }));
        await waitFor(() => expect(screen.getByTestId("connection")).toHaveTextContent("none"), quickly);
        model.connectedTo = undefined;
        check(model);
      },
      toString: () => "Disconnect",
    }),
  ];

  // Most runs begin by filling in the form while changing the bus type, with
  // the unit type left for later: an address picked on one bus then meets the
  // other bus, where the unit type is still blank.
  const opening = fc.oneof(
    { weight: 3, arbitrary: fc.array(fc.oneof(fc.constant(otherConnectionType), pickAddress, ipText), { maxLength: 6 }) },
    // The shortest way there: an address picked on the serial bus, then the network bus with an address.
    { weight: 1, arbitrary: fc.tuple(pickAddress, fc.constantFrom("10.0.0.1", "192.168.0.25")).map(([pick, ip]) => [
      choose("connection-type", "SERIAL/USB"), pick, otherConnectionType, onDialog(`IP "${ip}"`, async ({ user }) => {
        await user.tripleClick(byId("ip-address")!);
        await user.keyboard(ip);
      }, isNet),
    ]) },
  );


  const address = fc.record({ group: fc.constantFrom(...groups), station: fc.integer({ min: 1, max: 63 }) }, { requiredKeys: [] });
  // Mostly nothing stored: only then is the unit type blank at first.
  const start = fc.oneof(
    { weight: 5, arbitrary: fc.constant(undefined) },
    { weight: 1, arbitrary: fc.record({ connectionType: fc.constant("net" as const), socketAddr: fc.constantFrom("10.0.0.1", "192.168.0.25"), unitType: fc.constantFrom("module" as const, "central" as const), zelkAddr: address }) },
    { weight: 1, arbitrary: fc.record({ connectionType: fc.constant("serial" as const), serialPort: fc.constantFrom(...ports, "ttyGone"), unitType: fc.constant("module" as const), zelkAddr: address }) },
  );

  it("enables Connect exactly for a unit shown, connects to it and remembers it", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    let runs = 0;
    let reached = 0;
    let hidden = 0;
    await fc.assert(
      fc.asyncProperty(start, opening, fc.commands(steps, { maxCommands: 12, size: "+1" }), finishes, async (stored, first, commands, finish) => {
        runApi = await MockApi.start();
        runApi.on("GET", "serial/", { json: ports });
        runApi.on("GET", /type-enquiry$/, { json: { data: "NQ8 1.04" } });
        runApi.on("DELETE", /./, {});
        localStorage.removeItem(prevConnectionFormKey);
        if (stored) localStorage.setItem(prevConnectionFormKey, JSON.stringify({ ...defaultPrevConnectionForm, ...stored }));
        const view = showWindow(runApi, UnitScreen);
        const model: Model = { connected: new Set(), remembered: storedForm(), unitConnects: 0, addressPicked: false, hiddenAddressMet: 0 };
        try {
          await openDialog();
          // The port list comes with the first poll.
          await waitFor(() => expect(runApi.requestsTo("GET", "serial/").length).toBeGreaterThan(0), quickly);
          check(model);
          // Without styles jsdom computes no pointer-events worth checking, and the
          // check on every pointer action costs a good share of each run.
          await fc.asyncModelRun(() => ({ model, real: { user: userEvent.setup({ delay: null, pointerEventsCheck: PointerEventsCheckLevel.Never }) } }), [...first, ...commands, ...(finish ? [complete] : [])]);
        } finally {
          runs += 1;
          if (model.unitConnects > 0) reached += 1;
          if (model.hiddenAddressMet > 0) hidden += 1;
          view.unmount();
          await runApi.close();
        }
      }),
      { numRuns: unitRuns },
    ).finally(() => errors.mockRestore());
    console.log(`connect dialog at unit level: ${reached} of ${runs} runs connected to a unit, ${hidden} met a whole address the dialog hid`);
    expect(reached, "runs that connected to a unit").toBeGreaterThanOrEqual(unitRunsConnected);
  }, 180_000);
});

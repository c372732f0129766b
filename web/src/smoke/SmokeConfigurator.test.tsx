// @vitest-environment jsdom
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeAgentBus, moduleInfo, renderDevPage, silentField, value } from "../../tests/support/devPages";
import type { AgentState } from "../api/schemas";
import { CloseRegistryContext } from "../app/CloseRegistryContext";
import { CloseRegistry } from "../app/closeRegistry";
import { SettingsProvider } from "../chrome/SettingsContext";
import { WindowChromeContext } from "../chrome/WindowChromeContext";
import type { ConfigImage } from "./image/configImage";
import { parseConfigImage } from "./image/parseConfigImage";
import { newFireCell, newProject } from "./project/defaults";
import { newModule } from "./project/modules";
import { projectSchema, type DamperModule, type IoModule, type Project } from "./project/project";
import { readScpProject } from "./scp/readScpProject";
import { writeScpProject } from "./scp/writeScpProject";
import { testTranslate } from "./project/testTranslate";
import { projectStorageKey, SmokeConfigurator, windowTitle } from "./SmokeConfigurator";

const framework = vi.hoisted(() => ({
  dialog: { messageButtons: vi.fn(), save: vi.fn(), open: vi.fn() },
  fs: { writeTextFile: vi.fn(), readTextFile: vi.fn() },
}));
vi.mock("../framework", () => framework);

function savedProject(): Project {
  const project = newProject();
  project.settings.projectName = "Hall";
  project.fireCells = [newFireCell(1)];
  project.modules = [newModule(testTranslate, "GZ5-1_004", { group: 0, station: 1 }, [1], "m1")];
  return project;
}

class FakeNetBus extends FakeAgentBus {
  busConnection = { type: "net", socketAddr: "127.0.0.1:5502" } as const;
  getTypeEnquiry = vi.fn(async () => ({ type: "ok", value: "NQ8 1.04" }) as const);
  // A blank central unit: it holds no configuration of its own.
  getParameter = vi.fn(async () => ({ type: "ok", value: 0 }) as const);
  /** The CFG texts that reached the central unit. */
  uploads: string[] = [];
  uploadCfg(_unit: unknown, cfgText: string) {
    this.uploads.push(cfgText);
    return [() => {}, Promise.resolve("completed")] as const;
  }
}

/** The configuration image that a CFG text leaves in the central unit: its blocks in text order, later words over earlier ones. */
function imageOfCfg(cfgText: string): ConfigImage {
  const params: number[] = [];
  let cursor = 0;
  for (const token of cfgText.replace(/#.*$/gm, "").split(/\s+/).filter(Boolean)) {
    if (/^P[0-9A-F]{4}$/i.test(token)) cursor = parseInt(token.slice(1), 16);
    else params[cursor++] = parseInt(token, 16);
  }
  return parseConfigImage((param) => params[param]);
}

/** The project the page holds, as it keeps it in the webview's storage. */
const heldProject = (): Project => projectSchema.parse(JSON.parse(localStorage.getItem(projectStorageKey)!));

async function renderPage(bus?: FakeAgentBus) {
  const titles: string[] = [];
  const registry = new CloseRegistry();
  const view = await renderDevPage(
    <WindowChromeContext.Provider value={{ setTitle: (title) => titles.push(title), setIcon: () => {}, closeWindow: () => {}, setWindowClosable: () => {} }}>
      <SettingsProvider initialEnabled={false}>
        <CloseRegistryContext.Provider value={registry}>
          <SmokeConfigurator />
        </CloseRegistryContext.Provider>
      </SettingsProvider>
    </WindowChromeContext.Provider>,
    bus,
  );
  return { ...view, titles, registry };
}

const click = (name: string) => {
  if (name === "New empty project" || name === "Scan bus") fireEvent.click(screen.getByRole("menuitem", { name: "New project" }));
  fireEvent.click(screen.getByRole("menuitem", { name }));
};

describe("windowTitle", () => {
  const t = (key: string) => ({ "smoke_configurator.app_title": "App", "smoke_configurator.project_settings_cfg.project_name_missing": "Unnamed project" })[key] ?? key;
  const named = { ...newProject(), settings: { ...newProject().settings, projectName: "Hall" } };
  it.each([
    ["home", newProject(), true, "App"],
    ["edit", newProject(), true, "App - Unnamed project ●"],
    ["edit", named, false, "App - Hall"],
    ["edit", named, true, "App - Hall ●"],
  ] as const)("%s, dirty %s", (view, project, dirty, expected) => {
    expect(windowTitle(t, view, project, dirty)).toBe(expected);
  });
});

describe("SmokeConfigurator", () => {
  beforeEach(() => {
    localStorage.setItem(projectStorageKey, JSON.stringify(savedProject()));
    Object.values(framework.dialog).forEach((f) => f.mockReset());
    Object.values(framework.fs).forEach((f) => f.mockReset());
  });
  afterEach(() => localStorage.clear());

  it("opens the stored project in the editor, unsaved and without a file", async () => {
    const { titles } = await renderPage();
    expect(await screen.findByDisplayValue("Hall")).toBeTruthy();
    await waitFor(() => expect(titles.at(-1)).toBe("Zaroz Ovaravavodiv - Hall ●"));
  });

  it.each([
    ["a stored text that is no project", JSON.stringify({ settings: 3 }), /^settings: 3 \(/],
    ["a watchdog of -1 s", JSON.stringify({ ...savedProject(), settings: { ...savedProject().settings, watchdogTimeout: -1 } }), /^settings\.watchdogTimeout: -1 \(/],
    ["a fire cell 0", JSON.stringify({ ...savedProject(), fireCells: [newFireCell(0)] }), /^fireCells\.0\.id: 0 \(/],
    ["text that is no JSON", "{", /JSON/],
  ])("shows the start page and why the stored project cannot be opened, for %s", async (_, stored, reason) => {
    localStorage.setItem(projectStorageKey, stored);
    await renderPage();
    const dialog = await screen.findByRole("dialog", { name: "The project kept from the last session cannot be opened. These values were refused:" });
    expect(within(dialog).getByRole("heading")).toHaveClass("text-red");
    expect(within(dialog).getAllByRole("listitem")[0].textContent).toMatch(reason);
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.getByRole("heading", { name: "Start" })).toBeTruthy();
    // The stored text stays until another project takes its place.
    expect(localStorage.getItem(projectStorageKey)).toBe(stored);
  });

  it.each([
    ["a refused", JSON.stringify({ ...savedProject(), fireCells: [newFireCell(0)] }), "The project kept from the last session cannot be opened. These values were refused:"],
    ["a repaired", JSON.stringify({ ...savedProject(), settings: { ...savedProject().settings, watchdogTimeout: 70 } }), "The project kept from the last session was opened with these changes:"],
  ])("keeps the notice of %s stored project through a press on a dialog over it and that dialog's Escape", async (_, stored, heading) => {
    localStorage.setItem(projectStorageKey, stored);
    await renderPage();
    await screen.findByRole("dialog", { name: heading });
    // As the connect dialog opened over it at start would take them.
    const over = document.createElement("button");
    document.body.append(over);
    fireEvent.mouseDown(over);
    over.focus();
    fireEvent.keyDown(over, { key: "Escape" });
    over.remove();
    expect(screen.getByRole("dialog", { name: heading })).toBeTruthy();
  });

  it.each([
    ["Close", false],
    ["Discard", true],
  ])("keeps a refused stored project through the edits after %s only until the user discards it", async (button, replaced) => {
    const stored = JSON.stringify({ ...savedProject(), fireCells: [newFireCell(0)] });
    localStorage.setItem(projectStorageKey, stored);
    await renderPage();
    const dialog = await screen.findByRole("dialog", { name: "The project kept from the last session cannot be opened. These values were refused:" });
    expect(dialog).toHaveTextContent("It stays kept as it is, and the project of this window is not kept in its place, until you discard it.");
    fireEvent.click(within(dialog).getByRole("button", { name: button }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    click("New empty project");
    const name = await waitFor(() => screen.getByLabelText("Project name"));
    await userEvent.type(name, "Other");
    await waitFor(() => expect(screen.getByDisplayValue("Other")).toBeTruthy());
    if (replaced) await waitFor(() => expect(heldProject().settings.projectName).toBe("Other"));
    else expect(localStorage.getItem(projectStorageKey)).toBe(stored);
  });

  it("opens a stored project with a watchdog above 63 s, a module beyond station 63 and a fire-cell name the unit cannot hold repaired as the readers repair them, and says so", async () => {
    const project = savedProject();
    project.settings.watchdogTimeout = 70;
    project.fireCells[0].name = "Brandcell källare norr";
    project.modules.push(newModule(testTranslate, "GV8", { group: 0, station: 59 }, [], "io"));
    const text = JSON.stringify(project).replace('"station":59', '"station":64');
    localStorage.setItem(projectStorageKey, text);
    await renderPage();
    const dialog = await screen.findByRole("dialog", { name: "The project kept from the last session was opened with these changes:" });
    expect(within(dialog).getAllByRole("listitem").map((item) => item.textContent)).toEqual([
      "The watchdog timeout of 70 s is longer than 63 s. It was set to 63 s.",
      "Module 00:64 has an address that no module on the bus can have. Its group or station was left empty; choose its address.",
      'Fire cell #1 is named "Brandcell källare norr", which the central unit cannot hold: it keeps 15 characters of its own character set. It is now named "Brandcell källa".',
    ]);
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    expect(await screen.findByDisplayValue("Hall")).toBeTruthy();
    expect(screen.getByLabelText("Watchdog (s)")).toHaveValue("63");
  });

  it("gives stored modules that share an id their own, so that an edit or a removal acts on one", async () => {
    const project = savedProject();
    project.fireCells = [newFireCell(1), newFireCell(2)];
    project.modules = [1, 2].map((station) => newModule(testTranslate, "GZ5-1_004", { group: 0, station }, [1], "same"));
    localStorage.setItem(projectStorageKey, JSON.stringify(project));
    const user = userEvent.setup();
    await renderPage();
    const pickers = await screen.findAllByPlaceholderText("Select fire cells");
    await user.clear(pickers[1]);
    await user.type(pickers[1], "2{Enter}");
    await waitFor(() => expect(heldProject().modules.map((m) => (m as DamperModule).associatedFirecells)).toEqual([[1], [2]]));
    expect(new Set(heldProject().modules.map(({ id }) => id)).size).toBe(2);
    await user.click(screen.getAllByRole("button", { name: "Remove module" })[0]);
    await waitFor(() => expect(heldProject().modules.map(({ address }) => address.station)).toEqual([2]));
  });

  it("Cancel keeps the project and the window", async () => {
    framework.dialog.messageButtons.mockResolvedValue("Cancel");
    const { registry } = await renderPage();
    await screen.findByDisplayValue("Hall");
    const destroy = vi.fn();
    expect(await registry.requestClose(destroy)).toBe(false);
    expect(destroy).not.toHaveBeenCalled();
    expect(framework.dialog.messageButtons.mock.calls[0]).toEqual([
      "There are unsaved changes. Do you want to save or discard the project?",
      ["Save as", "Discard", "Cancel"],
      { title: "Zaroz Ovaravavodiv", kind: "warning" },
    ]);
    click("New empty project");
    await waitFor(() => expect(framework.dialog.messageButtons).toHaveBeenCalledTimes(2));
    expect(screen.getByDisplayValue("Hall")).toBeTruthy();
  });

  it("Discard lets the new empty project replace the unsaved one", async () => {
    framework.dialog.messageButtons.mockResolvedValue("Discard");
    await renderPage();
    await screen.findByDisplayValue("Hall");
    click("New empty project");
    await waitFor(() => expect(screen.queryByDisplayValue("Hall")).toBeNull());
    expect(framework.fs.writeTextFile).not.toHaveBeenCalled();
  });

  it("Save writes the SCP text first and then lets the window close", async () => {
    framework.dialog.messageButtons.mockResolvedValue("Save as");
    framework.dialog.save.mockResolvedValue("/tmp/hall.scp");
    framework.fs.writeTextFile.mockResolvedValue(undefined);
    const { registry, titles } = await renderPage();
    await screen.findByDisplayValue("Hall");
    const destroy = vi.fn();
    expect(await registry.requestClose(destroy)).toBe(true);
    expect(framework.dialog.save).toHaveBeenCalledWith({ filters: [{ name: "SCP", extensions: ["scp"] }], defaultPath: "Hall.scp" });
    expect(framework.fs.writeTextFile.mock.calls[0][0]).toBe("/tmp/hall.scp");
    expect(framework.fs.writeTextFile.mock.calls[0][1]).toContain("Hall");
    await waitFor(() => expect(titles.at(-1)).toBe("Zaroz Ovaravavodiv - Hall"));
  });

  it("a failing save shows the file and the cause, keeps the project unsaved and stops the close", async () => {
    const cause = 'Could not write "/tmp/hall.scp": No space left on device (os error 28)';
    framework.dialog.messageButtons.mockResolvedValue("Save as");
    framework.dialog.save.mockResolvedValue("/tmp/hall.scp");
    framework.fs.writeTextFile.mockRejectedValue(new Error(cause));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { registry, titles } = await renderPage();
    await screen.findByDisplayValue("Hall");
    const destroy = vi.fn();
    expect(await registry.requestClose(destroy)).toBe(false);
    expect(destroy).not.toHaveBeenCalled();
    const shown = await screen.findByRole("dialog");
    expect(within(shown).getByText("Could not save the project to /tmp/hall.scp.")).toBeTruthy();
    expect(within(shown).getByText(cause)).toBeTruthy();
    expect(titles.at(-1)).toBe("Zaroz Ovaravavodiv - Hall ●");
    fireEvent.click(within(shown).getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    // Still unsaved and still without a file: the next close asks again, and Save is still offered.
    expect(screen.getByRole("menuitem", { name: "Save" })).toHaveProperty("disabled", false);
    framework.dialog.messageButtons.mockResolvedValue("Discard");
    expect(await registry.requestClose(destroy)).toBe(true);
    expect(framework.dialog.messageButtons).toHaveBeenCalledTimes(2);
    expect(framework.dialog.messageButtons.mock.calls[1][1]).toEqual(["Save as", "Discard", "Cancel"]);
    error.mockRestore();
  });

  it("saving an invalid project shows the validation error and writes nothing", async () => {
    localStorage.setItem(projectStorageKey, JSON.stringify({ ...savedProject(), settings: { ...savedProject().settings, projectName: "" } }));
    await renderPage();
    await screen.findByRole("menuitem", { name: "Save" });
    click("Save");
    expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Project name missing");
    expect(framework.dialog.save).not.toHaveBeenCalled();
  });

  it("scans the bus and makes a project of the modules found", async () => {
    framework.dialog.messageButtons.mockResolvedValue("Discard");
    const bus = new FakeNetBus();
    const { titles } = await renderPage(bus);
    await screen.findByDisplayValue("Hall");
    click("Scan bus");
    const dialog = await screen.findByRole("dialog", { name: "Scan for modules" });
    expect(bus.listeners.size).toBe(0);
    fireEvent.click(within(dialog).getByRole("button", { name: "Continue" }));
    await screen.findByRole("dialog", { name: "Scanning for modules..." });
    expect(bus.listeners.size).toBe(1);

    const modules: AgentState["modules"] = [
      [{ group: 0, station: 4 }, moduleInfo({ deviceType: value("GZ5"), variant: value(1), option: value(4) })],
      [{ group: 0, station: 9 }, moduleInfo({ deviceType: value("Q11") })],
    ];
    bus.push({ active: true, modules });
    expect(screen.getByText("Scanning 00:09...")).toBeTruthy();
    const silent = Array.from({ length: 250 }, (_, i) => [{ group: 61 + Math.floor(i / 63), station: (i % 63) + 1 }, moduleInfo({ deviceType: silentField })] as const);
    bus.push({ active: true, modules: [...modules, ...silent] });
    const done = await screen.findByRole("dialog", { name: "Scanning done" });
    expect(bus.listeners.size).toBe(0);
    expect(within(done).getByRole("list", { name: "Unknown modules" }).textContent).toBe("Q111");

    fireEvent.click(within(done).getByRole("button", { name: "Create new project" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.queryByDisplayValue("Hall")).toBeNull();
    expect(screen.getByDisplayValue("00:04 Damper 1")).toBeTruthy();
    await waitFor(() => expect(titles.at(-1)).toBe("Zaroz Ovaravavodiv - Unnamed project ●"));
  });

  it("lists an address it could not identify, with the reason, once the agent asked it again", async () => {
    localStorage.clear();
    const bus = new FakeNetBus();
    await renderPage(bus);
    fireEvent.click(await screen.findByRole("button", { name: "Scan bus" }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Continue" }));
    const twice = (ms: number) => moduleInfo({ deviceType: { time: new Date(ms), error: { type: "/errors/double-addressing", title: "", detail: "" } } });
    const rest = Array.from({ length: 250 }, (_, i) => [{ group: 61 + Math.floor(i / 63), station: (i % 63) + 1 }, moduleInfo({ deviceType: silentField })] as const);
    const found = [{ group: 0, station: 4 }, moduleInfo({ deviceType: value("GZ5"), variant: value(1), option: value(4) })] as const;
    bus.push({ active: true, modules: [found, [{ group: 0, station: 9 }, twice(10)], ...rest] });
    expect(await screen.findByText("Asking again: 00:09")).toBeTruthy();
    expect(screen.getByRole("dialog", { name: "Scanning for modules..." })).toBeTruthy();
    bus.push({ active: true, modules: [found, [{ group: 0, station: 9 }, twice(20)], ...rest] });
    const done = await screen.findByRole("dialog", { name: "Scanning done" });
    expect(within(done).getByRole("list", { name: "Addresses not identified, left out of the project" }).textContent).toBe("00:09Bus error / double addressing");
  });

  it("a scan that finds nothing ends in its failure step", async () => {
    localStorage.clear();
    const bus = new FakeNetBus();
    await renderPage(bus);
    fireEvent.click(await screen.findByRole("button", { name: "Scan bus" }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Continue" }));
    const silent = Array.from({ length: 252 }, (_, i) => [{ group: [0, 61, 62, 63][Math.floor(i / 63)], station: (i % 63) + 1 }, moduleInfo({ deviceType: silentField })] as const);
    bus.push({ active: true, modules: silent });
    const failed = await screen.findByRole("dialog", { name: "Nothing found" });
    expect(within(failed).queryByRole("button", { name: "Create new project" })).toBeNull();
    expect(framework.dialog.messageButtons).not.toHaveBeenCalled();
  });
});

describe("a project through edits, saves, reopening and writing", () => {
  beforeEach(() => {
    localStorage.clear();
    Object.values(framework.dialog).forEach((f) => f.mockReset());
    Object.values(framework.fs).forEach((f) => f.mockReset());
    framework.fs.writeTextFile.mockResolvedValue(undefined);
  });
  afterEach(() => localStorage.clear());

  const savedText = () => String(framework.fs.writeTextFile.mock.calls.at(-1)![1]);
  const openFile = async (text: string, path: string) => {
    framework.dialog.open.mockResolvedValue(path);
    framework.fs.readTextFile.mockResolvedValue(text);
    click("Open project");
    await waitFor(() => expect(framework.fs.readTextFile).toHaveBeenCalledWith(path));
  };
  const row = (moduleId: string) => document.querySelector<HTMLElement>(`[data-module-id="${moduleId}"]`)!;

  it("keeps a damper module put into a fire cell that the reopened file lacks, and writes each fire cell once", async () => {
    // As the writer leaves it: fire cell 2 had no damper module, so the file holds fire cells 1 and 3.
    const before: Project = {
      ...savedProject(),
      fireCells: [1, 2, 3].map(newFireCell),
      modules: [
        newModule(testTranslate, "GZ5-1_004", { group: 0, station: 1 }, [1], "m1"),
        newModule(testTranslate, "GZ5-1_004", { group: 0, station: 2 }, [3], "m2"),
        newModule(testTranslate, "GZ5-1_004", { group: 0, station: 3 }, [1], "m3"),
      ],
    };
    const fixture = writeScpProject(before);
    expect(readScpProject(fixture, testTranslate).fireCells.map(({ id }) => id)).toEqual([1, 3]);

    const user = userEvent.setup();
    currentBus = new FakeNetBus();
    await renderPage(currentBus);
    await openFile(fixture, "/tmp/hall.scp");
    const picker = await within(await waitFor(() => row("m3"))).findByPlaceholderText("Select fire cells");
    await user.clear(picker);
    await user.type(picker, "2{Enter}");
    await waitFor(() => expect((heldProject().modules[2] as DamperModule).associatedFirecells).toEqual([2]));
    expect(heldProject().fireCells.map(({ id }) => id)).toEqual([1, 2, 3]);

    click("Save");
    await waitFor(() => expect(framework.fs.writeTextFile).toHaveBeenCalledTimes(1));
    expect(framework.fs.writeTextFile.mock.calls[0][0]).toBe("/tmp/hall.scp");
    await openFile(savedText(), "/tmp/hall.scp");
    await waitFor(() => expect((heldProject().modules.find(({ id }) => id === "m3") as DamperModule).associatedFirecells).toEqual([2]));
    expect(heldProject().fireCells.map(({ id }) => id)).toEqual([1, 2, 3]);

    const entries = imageOfCfg(await writeToCentral(user)).comlistStructures;
    const exercised = entries.flatMap((entry) => (entry.type === "exercise" ? [entry.fireCell] : []));
    expect(exercised).toEqual([1, 2, 3]);
    const placed = entries.flatMap((entry) => (entry.type === "damper_alarm_point" ? [[entry.zelkAddr.station, entry.fireCell]] : []));
    expect(placed).toEqual([[1, 1], [2, 3], [3, 2]]);
  });

  it("opens a file whose fire cell has a name the unit cannot hold with a note, and saves and writes it", async () => {
    const fixture = writeScpProject(savedProject()).replace('Name="Fire Cell 1"', 'Name="Brandcell källare norr €"');
    const user = userEvent.setup();
    currentBus = new FakeNetBus();
    await renderPage(currentBus);
    await openFile(fixture, "/tmp/hall.scp");
    const problems = await screen.findByRole("dialog", { name: "Some problems opening project." });
    expect(within(problems).getAllByRole("listitem").map((item) => item.textContent)).toEqual([
      'Fire cell #1 is named "Brandcell källare norr €", which the central unit cannot hold: it keeps 15 characters of its own character set. It is now named "Brandcell källa".',
    ]);
    await user.click(within(problems).getByRole("button", { name: "Continue" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    await user.type(settingsField("Project name"), " B");
    await user.click(screen.getByRole("menuitem", { name: "Save" }));
    await waitFor(() => expect(framework.fs.writeTextFile).toHaveBeenCalledTimes(1));
    const written = imageOfCfg(await writeToCentral(user)).comlistStructures.find((entry) => entry.type === "exercise");
    expect(written).toMatchObject({ fireCell: 1, name: "Brandcell källa" });
  });

  let currentBus: FakeNetBus;
  /** Writes the project to the central unit through the writing dialog; gives the CFG text it uploaded. */
  async function writeToCentral(user: ReturnType<typeof userEvent.setup>): Promise<string> {
    await user.click(screen.getByRole("menuitem", { name: "Write to ZK:VORQAN" }));
    await user.click(await within(await screen.findByRole("dialog")).findByRole("button", { name: "Continue" }));
    await waitFor(() => expect(currentBus.uploads).toHaveLength(1));
    return currentBus.uploads[0];
  }

  const settingsField = (label: string) => screen.getByLabelText(label);
  type Check = (project: Project, saved: Project, image: ConfigImage) => void;
  it.each<[string, string, string, Check | string]>([
    ["Watchdog (s)", "5", "watchdogTimeout 5", "The timeout must be between 7 and 63 seconds"],
    ["Watchdog (s)", "30", "watchdogTimeout 30", (project, saved, image) => {
      expect([project.settings.watchdogTimeout, saved.settings.watchdogTimeout, image.extraParameters.watchdog]).toEqual([30, 30, 30]);
    }],
    ["Watchdog (s)", "07", "watchdogTimeout kept", "The timeout must be between 7 and 63 seconds"],
    ["PIN code", "12", "pin 12", "Enter correct format for PIN"],
    ["PIN code", "4321", "pin 4321", (project, saved, image) => {
      expect([project.settings.pin, saved.settings.pin, image.header.pinCode]).toEqual(["4321", "4321", 0x4321]);
    }],
    ["Project name", "Hall€", "projectName Hall€", "Remove invalid characters"],
  ])("%s typed as %j: the project holds it, and Save and Write follow it", async (label, typed, _held, outcome) => {
    localStorage.setItem(projectStorageKey, JSON.stringify(savedProject()));
    const user = userEvent.setup();
    currentBus = new FakeNetBus();
    await renderPage(currentBus);
    const field = await waitFor(() => settingsField(label));
    await user.clear(field);
    await user.type(field, typed);
    const held = heldProject().settings;
    if (label === "PIN code") expect(held.pin).toBe(typed);
    if (label === "Project name") expect(held.projectName).toBe(typed);
    if (label === "Watchdog (s)") expect(held.watchdogTimeout).toBe(String(Number(typed)) === typed ? Number(typed) : 0);

    if (typeof outcome === "string") {
      // Refused: nothing reaches the file or the unit, and the field has the focus and says why.
      await user.click(screen.getByRole("menuitem", { name: "Save" }));
      expect(field).toHaveFocus();
      expect(field.closest("[data-state]")!.textContent).toContain(outcome);
      await user.click(screen.getByRole("menuitem", { name: "Write to ZK:VORQAN" }));
      expect(framework.dialog.save).not.toHaveBeenCalled();
      expect(framework.fs.writeTextFile).not.toHaveBeenCalled();
      expect(currentBus.getTypeEnquiry).not.toHaveBeenCalled();
      expect(screen.queryByRole("dialog")).toBeNull();
      return;
    }
    framework.dialog.save.mockResolvedValue("/tmp/hall.scp");
    await user.click(screen.getByRole("menuitem", { name: "Save" }));
    await waitFor(() => expect(framework.fs.writeTextFile).toHaveBeenCalled());
    const saved = readScpProject(savedText(), testTranslate);
    outcome(heldProject(), saved, imageOfCfg(await writeToCentral(user)));
  });

  it("keeps a watchdog typed as 70 refused after the side panel is collapsed, until it is corrected", async () => {
    localStorage.setItem(projectStorageKey, JSON.stringify(savedProject()));
    const user = userEvent.setup();
    currentBus = new FakeNetBus();
    await renderPage(currentBus);
    const field = await waitFor(() => settingsField("Watchdog (s)"));
    await user.clear(field);
    await user.type(field, "70");
    // The first key made a timeout the project can hold; the second a text it cannot.
    expect(heldProject().settings.watchdogTimeout).toBe(7);
    await user.click(screen.getByRole("button", { name: "side panel" }));
    expect(screen.queryByLabelText("Watchdog (s)")).toBeNull();

    await user.click(screen.getByRole("menuitem", { name: "Save" }));
    await user.click(screen.getByRole("menuitem", { name: "Write to ZK:VORQAN" }));
    expect(framework.dialog.save).not.toHaveBeenCalled();
    expect(framework.fs.writeTextFile).not.toHaveBeenCalled();
    expect(currentBus.getTypeEnquiry).not.toHaveBeenCalled();
    // The panel is open again with the field as it was left, and says why.
    const shown = await waitFor(() => settingsField("Watchdog (s)"));
    expect(shown).toHaveValue("70");
    expect(shown.closest("[data-state]")!.textContent).toContain("The timeout must be between 7 and 63 seconds");
    expect(screen.getByRole("button", { name: "side panel" })).toBeDisabled();

    await user.clear(shown);
    await user.type(shown, "45");
    framework.dialog.save.mockResolvedValue("/tmp/hall.scp");
    await user.click(screen.getByRole("menuitem", { name: "Save" }));
    await waitFor(() => expect(framework.fs.writeTextFile).toHaveBeenCalled());
    expect(savedText()).toContain('Watchdog="45"');
    expect(imageOfCfg(await writeToCentral(user)).extraParameters.watchdog).toBe(45);
  });

  it.each([
    ["North ", "North"],
    ["North€ ", "North€"],
  ])("holds the project name %j trimmed to %j once the field is left, valid or not", async (typed, held) => {
    localStorage.setItem(projectStorageKey, JSON.stringify(savedProject()));
    const user = userEvent.setup();
    await renderPage();
    const field = await waitFor(() => settingsField("Project name"));
    await user.clear(field);
    await user.type(field, typed);
    expect(heldProject().settings.projectName).toBe(typed);
    await user.tab();
    expect(field).toHaveValue(held);
    expect(heldProject().settings.projectName).toBe(held);
  });

  it("takes a damper name typed key by key with its blank, and keeps it so in the file and the unit", async () => {
    localStorage.setItem(projectStorageKey, JSON.stringify(savedProject()));
    const user = userEvent.setup();
    currentBus = new FakeNetBus();
    await renderPage(currentBus);
    const field = await screen.findByRole("textbox", { name: "Damper 1 name" });
    await user.clear(field);
    await user.type(field, "Room 1 ");
    expect((heldProject().modules[0] as DamperModule).dampers[0].name).toBe("Room 1 ");
    await user.tab();
    expect(field).toHaveValue("Room 1");
    expect((heldProject().modules[0] as DamperModule).dampers[0].name).toBe("Room 1");
    framework.dialog.save.mockResolvedValue("/tmp/hall.scp");
    click("Save");
    await waitFor(() => expect(framework.fs.writeTextFile).toHaveBeenCalled());
    expect((readScpProject(savedText(), testTranslate).modules[0] as DamperModule).dampers[0].name).toBe("Room 1");
    const [entry] = imageOfCfg(await writeToCentral(user)).comlistStructures.filter((e) => e.type === "damper_alarm_point");
    expect(entry).toMatchObject({ damper1Id: "Room 1" });
  });

  it("trims a damper name before saving when its field was not left", async () => {
    const project = savedProject();
    (project.modules[0] as DamperModule).dampers[0].name = "Room 1  ";
    localStorage.setItem(projectStorageKey, JSON.stringify(project));
    framework.dialog.save.mockResolvedValue("/tmp/hall.scp");
    await renderPage();
    const field = await screen.findByRole("textbox", { name: "Damper 1 name" });
    expect(field).toHaveValue("Room 1  ");
    click("Save");
    await waitFor(() => expect(framework.fs.writeTextFile).toHaveBeenCalled());
    expect(savedText()).toContain('Name="Room 1"');
    expect(field).toHaveValue("Room 1");
  });

  it("refuses U+0001 where it is typed, and a name that a read brought it in until the name is corrected", async () => {
    // A read central unit gives its names byte by byte, control characters too; the SCP file cannot keep them.
    const project = savedProject();
    const damper = project.modules[0] as DamperModule;
    damper.dampers[0].name = "Room\u00011";
    damper.alarm = { ...damper.alarm, name: "Smoke\u0001", enabled: true };
    const io = newModule(testTranslate, "GV8", { group: 0, station: 40 }, [], "io") as IoModule;
    io.connections[0] = { ...io.connections[0], name: "Door\u0001", action: "Fire Alarm Input", associatedFirecellIds: [1] } as IoModule["connections"][number];
    project.modules.push(io);
    localStorage.setItem(projectStorageKey, JSON.stringify(project));
    const user = userEvent.setup();
    await renderPage();

    const name = await waitFor(() => settingsField("Project name"));
    await user.type(name, "\u0001");
    expect(heldProject().settings.projectName).toBe("Hall\u0001");
    click("Save");
    await waitFor(() => expect(name).toHaveFocus());
    await user.type(name, "{Backspace}");
    const connectionName = screen.getByRole("textbox", { name: "Input/Output #2" });
    await user.type(connectionName, "A\u0001B");
    expect(connectionName).toHaveValue("AB");

    // Each name that holds one is refused at its field, with the reason beside it.
    const refusedAt = async (field: HTMLElement) => {
      click("Save");
      const alert = await waitFor(() => {
        const tip = field.closest("[aria-describedby]");
        expect(tip).not.toBeNull();
        return within(document.getElementById(tip!.getAttribute("aria-describedby")!)!).getByRole("alert");
      });
      expect(alert).toHaveTextContent("The name holds a character that the project file or the central unit cannot keep");
      expect(framework.fs.writeTextFile).not.toHaveBeenCalled();
    };
    const damperName = screen.getByRole("textbox", { name: "Damper 1 name" });
    await refusedAt(damperName);
    await user.clear(damperName);
    await user.type(damperName, "Room1");
    const alarmName = screen.getByRole("textbox", { name: "Alarm name" });
    await refusedAt(alarmName);
    await user.clear(alarmName);
    await user.type(alarmName, "Smoke");
    const doorName = screen.getByRole("textbox", { name: "Input/Output #1" });
    await refusedAt(doorName);
    await user.clear(doorName);
    await user.type(doorName, "Door");

    framework.dialog.save.mockResolvedValue("/tmp/hall.scp");
    click("Save");
    await waitFor(() => expect(framework.fs.writeTextFile).toHaveBeenCalled());
    await openFile(savedText(), "/tmp/hall.scp");
    await waitFor(() => expect(screen.getByDisplayValue("Room1")).toBeTruthy());
    expect(screen.queryByRole("dialog")).toBeNull();
    const reopened = heldProject().modules as [DamperModule, IoModule];
    expect([reopened[0].dampers[0].name, reopened[0].alarm.name, reopened[1].connections[0].name, reopened[1].connections[1].name]).toEqual([
      "Room1", "Smoke", "Door", "AB",
    ]);
  });

  it("stays in the editor when the chosen file cannot be read, and shows the heading as an error", async () => {
    localStorage.setItem(projectStorageKey, JSON.stringify(savedProject()));
    framework.dialog.messageButtons.mockResolvedValue("Discard");
    await renderPage();
    await screen.findByDisplayValue("Hall");
    framework.dialog.open.mockResolvedValue("/tmp/locked.scp");
    framework.fs.readTextFile.mockRejectedValue(new Error("Permission denied"));
    click("Open project");
    const dialog = await screen.findByRole("dialog", { name: "Could not open project." });
    expect(within(dialog).getByRole("heading")).toHaveClass("text-red");
    expect(within(dialog).getByText("Permission denied")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "Close" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.getByDisplayValue("Hall")).toBeTruthy();

    // A file that was read but holds no project still ends on the start page.
    framework.fs.readTextFile.mockResolvedValue("<ZELK/>");
    click("Open project");
    fireEvent.click(within(await screen.findByRole("dialog", { name: "Could not open project." })).getByRole("button", { name: "Close" }));
    expect(await screen.findByRole("heading", { name: "Start" })).toBeTruthy();
  });
});


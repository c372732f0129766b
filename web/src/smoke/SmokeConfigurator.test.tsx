// @vitest-environment jsdom
import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeAgentBus, moduleInfo, renderDevPage, silentField, value } from "../../tests/support/devPages";
import type { AgentState } from "../api/schemas";
import { CloseRegistryContext } from "../app/CloseRegistryContext";
import { CloseRegistry } from "../app/closeRegistry";
import { SettingsProvider } from "../chrome/SettingsContext";
import { WindowChromeContext } from "../chrome/WindowChromeContext";
import { newFireCell, newProject } from "./project/defaults";
import { newModule } from "./project/modules";
import type { Project } from "./project/project";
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
}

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
    ["edit", named, false, "App - Hall "],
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

  it("shows the start page when the stored project does not pass the schema", async () => {
    localStorage.setItem(projectStorageKey, JSON.stringify({ settings: 3 }));
    await renderPage();
    expect(await screen.findByRole("heading", { name: "Start" })).toBeTruthy();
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
    await waitFor(() => expect(titles.at(-1)).toBe("Zaroz Ovaravavodiv - Hall "));
  });

  it("a failing save is logged, keeps the project dirty and stops the action", async () => {
    framework.dialog.messageButtons.mockResolvedValue("Save as");
    framework.dialog.save.mockResolvedValue("/tmp/hall.scp");
    framework.fs.writeTextFile.mockRejectedValue(new Error("disk full"));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const { registry, titles } = await renderPage();
    await screen.findByDisplayValue("Hall");
    expect(await registry.requestClose(vi.fn())).toBe(false);
    expect(error).toHaveBeenCalled();
    expect(titles.at(-1)).toBe("Zaroz Ovaravavodiv - Hall ●");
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

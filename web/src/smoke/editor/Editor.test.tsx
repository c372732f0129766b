// @vitest-environment jsdom
import { act, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { resources } from "../../i18n/i18n";
import { LayerRoot } from "../../kit";
import { newFireCell, newProject } from "../project/defaults";
import { newModule } from "../project/modules";
import type { DamperModule, IoModule, Project, UnknownIoModule } from "../project/project";
import { testTranslate } from "../project/testTranslate";
import { useProjectContext } from "../ProjectContext";
import { appearingMs } from "./Editor";
import { EditorHost } from "./EditorHost";
import { functionTestButtons } from "./FunctionTestDialog";
import type { ValidationError } from "./validation";

const i18n = i18next.createInstance();
beforeAll(() =>
  i18n.use(initReactI18next).init({ lng: "en", resources, ns: ["text", "richtext"], defaultNS: "text", interpolation: { escapeValue: false } }),
);

function show(initialProject: Project = newProject(), validationError?: ValidationError) {
  let latest = initialProject;
  const onChange = (project: Project) => (latest = project);
  render(
    <I18nextProvider i18n={i18n}>
      <LayerRoot>
        <EditorHost initialProject={initialProject} validationError={validationError} onChange={onChange} />
      </LayerRoot>
    </I18nextProvider>,
  );
  return { project: () => latest };
}

async function chooseProduct(name: string) {
  const form = screen.getByRole("form", { name: "add modules" });
  await userEvent.click(within(form).getByRole("combobox"));
  await userEvent.click(await screen.findByRole("option", { name }));
}

const projectWith = (modules: Project["modules"], fireCells = [1]): Project => ({ ...newProject(), fireCells: fireCells.map(newFireCell), modules });

describe("Editor", () => {
  it("refuses more modules than the limit leaves and adds none", async () => {
    const modules = Array.from({ length: 233 }, (_, i) =>
      newModule(testTranslate, "GZ5-1_004", { group: [0, 61, 62, 63][Math.floor(i / 59)], station: (i % 59) + 1 }),
    );
    const { project } = show(projectWith(modules));
    await chooseProduct("ZK:JUNDRA");
    const quantity = screen.getByRole("spinbutton", { name: "Qty" });
    await userEvent.clear(quantity);
    await userEvent.type(quantity, "5");
    await userEvent.click(screen.getByRole("button", { name: "Add" }));
    expect(screen.getByRole("alert")).toHaveTextContent("You have 3 modules left to add. Configurator allows max 236 modules.");
    expect(project().modules).toHaveLength(233);
    expect(quantity).toHaveFocus();
  }, 120_000);

  it("adds a W38 at 00:59 and a damper module at the lowest free station, creating fire cell 1", async () => {
    const { project } = show();
    await chooseProduct("ZK:PLOMVIK LX");
    await userEvent.click(screen.getByRole("button", { name: "Add" }));
    await chooseProduct("ZK:PELQA");
    await userEvent.click(screen.getByRole("button", { name: "Add" }));
    expect(project().modules.map(({ productId, address }) => [productId, address])).toEqual([
      ["W38", { group: 0, station: 59 }],
      ["GZ5-1_004", { group: 0, station: 1 }],
    ]);
    expect(project().fireCells.map(({ id }) => id)).toEqual([1]);
    expect(screen.getByRole("button", { name: "Add" })).toHaveFocus();
  });

  it("switches a P49 to a GV8, keeping the selectable channels' settings", async () => {
    const p49 = newModule(testTranslate, "P49", { group: 0, station: 5 }) as IoModule;
    p49.connections = p49.connections.map((c) =>
      c.type === "selectable" && c.position === 2 ? { ...c, name: "Door", action: "Fire Alarm Input", associatedFirecellIds: [1] } : c,
    ) as IoModule["connections"];
    const damper = newModule(testTranslate, "GZ5-1_004", { group: 0, station: 1 });
    const { project } = show(projectWith([damper, p49]));
    expect(screen.getByText("Input/Output (1/4) Relay (0/4)")).toBeInTheDocument();
    const ioGroup = screen.getByRole("group", { name: "I/O modules" });
    await userEvent.click(within(ioGroup).getByText("ZK:HAVRIK"));
    await userEvent.click(await screen.findByRole("option", { name: "ZK:JUNDRA" }));
    const gv8 = project().modules[1] as IoModule;
    expect(gv8.productId).toBe("GV8");
    expect(gv8.connections[1]).toMatchObject({ name: "Door", action: "Fire Alarm Input", associatedFirecellIds: [1] });
    expect(screen.getByText("Input/Output (1/4)")).toBeInTheDocument();
  });

  const undecided = (): UnknownIoModule => ({
    ...(newModule(testTranslate, "W38", { group: 0, station: 40 }) as IoModule),
    type: "unknownIo",
    productId: ["W38", "W63"],
  });

  it.each([
    ["a damper module", () => newModule(testTranslate, "GZ5-1_004", { group: 0, station: 1 }), "ZK:JUNDRA", "Cannot switch to I/O module from damper module"],
    ["an I/O module", () => newModule(testTranslate, "GV8", { group: 0, station: 59 }), "ZK:TAVRO", "Cannot switch to damper module from I/O module"],
    ["an undecided module", undecided, "ZK:TAVRO", "Cannot switch to damper module from I/O module"],
  ])("keeps %s when a product of the other kind is chosen and says why", async (_, make, other, text) => {
    const module = make();
    const { project } = show(projectWith([module]));
    const select = screen.getAllByRole("combobox").find((box) => box.closest("[data-module-id]") !== null)!;
    await userEvent.click(select);
    await userEvent.click(await screen.findByRole("option", { name: other }));
    expect(await screen.findByRole("alert")).toHaveTextContent(text);
    expect(project().modules).toEqual([module]);
    // Leaving the select takes the text away.
    await userEvent.click(document.body);
    await userEvent.tab();
    await waitFor(() => expect(screen.queryByRole("alert")).toBeNull());
  });

  it("offers an undecided module only its candidates among the I/O products", async () => {
    show(projectWith([undecided()]));
    await userEvent.click(screen.getAllByRole("combobox").find((box) => box.closest("[data-module-id]") !== null)!);
    const names = (await screen.findAllByRole("option")).map((option) => option.textContent);
    expect(names).toContain("ZK:PLOMVIK LX");
    expect(names).not.toContain("ZK:JUNDRA");
    expect(names).toContain("ZK:TAVRO");
  });

  it("lets an added or moved module appear for three seconds, starting over when it moves again", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    // Testing Library advances fake timers only through a global `jest`.
    vi.stubGlobal("jest", { advanceTimersByTime: (ms: number) => vi.advanceTimersByTime(ms) });
    try {
      const user = userEvent.setup({ advanceTimers: (ms) => vi.advanceTimersByTime(ms) });
      const { project } = show();
      const form = screen.getByRole("form", { name: "add modules" });
      await user.click(within(form).getByRole("combobox"));
      await user.click(screen.getByRole("option", { name: "ZK:TAVRO" }));
      await user.click(screen.getByRole("button", { name: "Add" }));
      const row = () => document.querySelector("[data-module-id]")!;
      const animation = () => [...row().classList].find((name) => name.startsWith("module-appearing-"));
      expect(animation()).toBeDefined();

      act(() => vi.advanceTimersByTime(2000));
      const station = row().querySelector<HTMLInputElement>("input[id$='-address-picker-station']")!;
      await user.clear(station);
      await user.type(station, "7{Enter}");
      expect(project().modules[0].address).toEqual({ group: 0, station: 7 });
      const second = animation();
      expect(second).toBeDefined();

      // The first appearance's end leaves the second running.
      act(() => vi.advanceTimersByTime(appearingMs - 1500));
      expect(animation()).toBe(second);
      act(() => vi.advanceTimersByTime(2000));
      expect(animation()).toBeUndefined();
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
  });

  it("empties a damper's name when unticked and names it by its address again when ticked", async () => {
    const { project } = show(projectWith([newModule(testTranslate, "GZ5-1_004", { group: 0, station: 3 })]));
    const box = screen.getByRole("checkbox", { name: "Damper 1" });
    await userEvent.click(box);
    expect(screen.getByRole("textbox", { name: "Damper 1 name" })).toHaveValue("");
    await userEvent.click(box);
    expect(screen.getByRole("textbox", { name: "Damper 1 name" })).toHaveValue("00:03 Damper 1");
    expect((project().modules[0] as DamperModule).dampers[0].enabled).toBe(true);
  });

  it("ticks an alarm point when a name is typed and unticks it when the name is deleted", async () => {
    show(projectWith([newModule(testTranslate, "GZ5-1_004", { group: 0, station: 3 })]));
    const field = screen.getByRole("textbox", { name: "Alarm name" });
    await userEvent.type(field, "Hall");
    expect(screen.getByRole("checkbox", { name: "Alarm" })).toBeChecked();
    await userEvent.clear(field);
    expect(screen.getByRole("checkbox", { name: "Alarm" })).not.toBeChecked();
  });

  it("moves the focus to the next remove button of the same kind", async () => {
    const modules = [1, 2, 3].map((station) => newModule(testTranslate, "GZ5-1_004", { group: 0, station }));
    const { project } = show(projectWith([...modules, newModule(testTranslate, "GV8", { group: 0, station: 59 })]));
    const removes = () => screen.getAllByRole("button", { name: "Remove module" });
    await userEvent.click(removes()[1]);
    expect(project().modules.map(({ address }) => address.station)).toEqual([1, 3, 59]);
    expect(removes()[1]).toHaveFocus();
    await userEvent.click(removes()[1]);
    expect(removes()[0]).toHaveFocus();
  });

  it("shows a validation error at its control with tab All forced and the tabs disabled", async () => {
    const damper = newModule(testTranslate, "GZ5-1_004", { group: 0, station: 1 }, [3]);
    const io = newModule(testTranslate, "GV8", { group: 0, station: 59 }) as IoModule;
    io.connections[0] = { ...io.connections[0], action: "Fire Alarm Input", associatedFirecellIds: [3, 4] } as IoModule["connections"][number];
    const error: ValidationError = { kind: "FireCell", controlId: `${io.connections[0].id}-firecells`, messageKey: "export_scp.error.invalid_io_firecell" };
    show(projectWith([damper, io], [1, 2, 3, 4]), error);
    expect(await screen.findByRole("alert")).toHaveTextContent("There are no damper modules in firecell 4");
    for (const tab of screen.getAllByRole("tab")) expect(tab).toBeDisabled();
    expect(screen.getByRole("tab", { name: "All" })).toHaveAttribute("aria-selected", "true");
  });

  it("opens a closed I/O section that holds the control of a validation error and shows the error there", async () => {
    const damper = newModule(testTranslate, "GZ5-1_004", { group: 0, station: 1 }, [3]);
    const io = newModule(testTranslate, "GV8", { group: 0, station: 59 }) as IoModule;
    io.connections[2] = { ...io.connections[2], action: "Fire Alarm Input", associatedFirecellIds: [4] } as IoModule["connections"][number];
    const project = projectWith([damper, io], [3, 4]);
    const host = (validationError?: ValidationError) => (
      <I18nextProvider i18n={i18n}>
        <LayerRoot>
          <EditorHost initialProject={project} validationError={validationError} />
        </LayerRoot>
      </I18nextProvider>
    );
    const view = render(host());
    await userEvent.click(screen.getByText("Input/Output (1/4)"));
    expect(screen.queryByRole("textbox", { name: "Input/Output #3" })).toBeNull();
    const scrolled = vi.fn();
    Element.prototype.scrollIntoView = scrolled;
    try {
      view.rerender(host({ kind: "FireCell", controlId: `${io.connections[2].id}-firecells`, messageKey: "export_scp.error.invalid_io_firecell" }));
      expect(await screen.findByRole("alert")).toHaveTextContent("There are no damper modules in firecell 4");
      expect(screen.getByRole("textbox", { name: "Input/Output #3" })).toBeInTheDocument();
      await waitFor(() => expect(scrolled).toHaveBeenCalledWith({ behavior: "smooth", block: "center" }));
      expect(scrolled.mock.contexts[0]).toBe(document.getElementById(`${io.connections[2].id}-firecells`));
    } finally {
      // jsdom has no scrolling of its own.
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });

  it("forces the side panel open for a settings error", () => {
    const project = { ...newProject(), settings: { ...newProject().settings, projectName: "" } };
    show(project, { kind: "ProjectSettings", field: "Name", messageKey: "export_scp.error.project_name_must_exist" });
    expect(screen.getByRole("button", { name: "side panel" })).toBeDisabled();
    expect(screen.getByRole("alert")).toHaveTextContent("Project name missing");
  });

  it("forces the side panel open for a function-test error and shows it at the button", async () => {
    const damper = newModule(testTranslate, "GZ5-1_004", { group: 0, station: 1 }, [2]);
    const error: ValidationError = { kind: "FunctionTest", messageKey: "export_scp.error.function_test_no_days", values: { firecell: 2 } };
    show(projectWith([damper], [1, 2]), error);
    expect(screen.getByRole("button", { name: "side panel" })).toBeDisabled();
    expect(screen.getByRole("alert")).toHaveTextContent("The weekly function test of fire cell 2 has no days");
    const button = screen.getByRole("button", { name: "Function Test settings" });
    expect(document.getElementById(button.closest("[aria-describedby]")!.getAttribute("aria-describedby")!)).toContainElement(screen.getByRole("alert"));
    await waitFor(() => expect(button).toHaveFocus());
  });

  it("applies a weekly schedule to the chosen fire cells in the function-test dialog", async () => {
    const damper = newModule(testTranslate, "GZ5-1_004", { group: 0, station: 1 }, [1, 2]);
    const { project } = show(projectWith([damper], [1, 2, 3]));
    await userEvent.click(screen.getByRole("button", { name: "Function Test settings" }));
    const cells = await screen.findByRole("list", { name: "fire cells" });
    expect(within(cells).getAllByRole("listitem")).toHaveLength(2);
    expect(screen.getByRole("button", { name: "Apply" })).toBeDisabled();
    await userEvent.click(screen.getByRole("checkbox", { name: "Fire cell #2" }));
    await userEvent.click(screen.getByRole("checkbox", { name: "Mon" }));
    expect(screen.getByRole("button", { name: "Apply" })).toBeEnabled();
    await userEvent.click(screen.getByRole("button", { name: "Apply" }));
    expect(project().fireCells[1].functionTestSettings).toEqual({
      option: "weekly_schedule", selectedDays: ["wednesday", "friday", "sunday"], selectedTime: "12:00",
    });
    expect(project().fireCells[0].functionTestSettings).toEqual(newFireCell(1).functionTestSettings);
  });

  it("extends the project's fire cells when a damper module picks fire cell 12", async () => {
    vi.useRealTimers();
    const { project } = show(projectWith([newModule(testTranslate, "GZ5-1_004", { group: 0, station: 1 })], [1, 2, 3]));
    const picker = screen.getByPlaceholderText("Select fire cells");
    await userEvent.clear(picker);
    await userEvent.type(picker, "1,12{Enter}");
    await waitFor(() => expect(project().fireCells.map(({ id }) => id)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]));
    await act(async () => {});
  });

  // A unit or a file numbers fire cells up to 255; the field offers 1 to 99.
  it("keeps fire cell 150 of a damper module through an edit of its field, key by key, and shows what it keeps", async () => {
    vi.useRealTimers();
    const damper = newModule(testTranslate, "GZ5-1_004", { group: 0, station: 1 }, [150]) as DamperModule;
    const { project } = show(projectWith([damper], [1, 2, 150]));
    const picker = screen.getByPlaceholderText("Select fire cells") as HTMLInputElement;
    expect(picker).toHaveValue("150");
    const user = userEvent.setup();
    await user.click(picker);
    await user.keyboard("{End}, 2, 300");
    const cells = () => (project().modules[0] as DamperModule).associatedFirecells;
    await waitFor(() => expect(cells()).toEqual([2, 150]));
    await user.tab();
    // 300 was never taken: leaving the field shows what the module holds.
    expect(picker).toHaveValue("2, 150");
    expect(cells()).toEqual([2, 150]);
    expect(project().fireCells.map(({ id }) => id)).toContain(150);
    // Removed by the user, it can be typed back while the row is shown.
    await user.click(picker);
    await user.keyboard("{Backspace}2{Enter}");
    await waitFor(() => expect(cells()).toEqual([2]));
    await user.keyboard("{End}, 150{Enter}");
    await waitFor(() => expect(cells()).toEqual([2, 150]));
    await act(async () => {});
  });
});

describe("function-test dialog buttons", () => {
  it.each([
    ["weekly_schedule", 1, 0, { apply: false, ok: true }],
    ["weekly_schedule", 1, 2, { apply: true, ok: true }],
    ["weekly_schedule", 0, 2, { apply: false, ok: false }],
    ["weekly_schedule", 0, 0, { apply: false, ok: true }],
    ["modbus_input", 0, 2, { apply: true, ok: true }],
    ["modbus_input", 0, 0, { apply: false, ok: true }],
  ] as const)("%s with %i days and %i fire cells", (option, days, cells, buttons) => {
    expect(functionTestButtons({ option, days: Array(days).fill("monday") }, cells)).toEqual(buttons);
  });
});

describe("useProjectContext", () => {
  it("fails outside a provider", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const Probe = () => {
      useProjectContext();
      return null;
    };
    expect(() => render(<Probe />)).toThrow("No ProjectContext.Provider found when calling useProjectContext");
  });
});

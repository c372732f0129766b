// @vitest-environment jsdom
import { fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { MemoryRouter, Route, Routes } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ApiServerConnection } from "../../api/apiServerConnection";
import { writeCfgText } from "../../cfg/cfgText";
import { ZelkServerConnectionContext } from "../../connection/ZelkServerConnectionContext";
import { createI18n } from "../../i18n/i18n";
import type { ComlistEntry } from "../../smoke/image/configImage";
import { exampleImageParams } from "../../smoke/image/exampleImage";
import { parseConfigImage } from "../../smoke/image/parseConfigImage";
import { projectSchema, type DamperModule } from "../../smoke/project/project";
import { projectStorageKey } from "../../smoke/SmokeConfigurator";
import { ConfigReader } from "./ConfigReader";
import { comlistRow, headerRow, settingsRow } from "./configReaderTables";

const dap = { damper1: true, damper2: true, alarm: true, regulating1: false, regulating2: true };
const at = (group: number, station: number) => ({ group, station });

describe("the Config Reader's cells", () => {
  it("writes the example's header and settings", () => {
    const words = exampleImageParams();
    const image = parseConfigImage((param) => words[param]);
    expect(headerRow(image)).toEqual({
      magicId: "$CFDA",
      version: "$0101",
      totalSize: "$0082",
      comlistOffset: "$0220",
      logicOffset: "$0000",
      pinCode: "$8172",
      configChecksum: "$00000000",
      projectName: "Smoke Control",
    });
    expect(settingsRow(image)).toEqual({ Watchdog: "30 s", "DO4 (driftcfg)": "$0000", Langauge: "English ($0000)", "Excercise interval": "5 s" });
  });

  it.each<[ComlistEntry, Record<string, string>]>([
    [
      { type: "exercise", fireCell: 2, hour: 7, min: 5, weekdaysBitmap: 0b1010101, name: "Hall" },
      { id: "Hall", type: "exercise", fireCell: "2", time: "07:05", days: "M-W-F-S" },
    ],
    [
      { type: "fire_input", fireCell: 3, zelkAddrParam: 0, zelkAddr: at(61, 4), parameter: 0x20, bitmask: 0x8000, polarity: 1, id: "io-1" },
      { id: "io-1", type: "fire_input", fireCell: "3", param: "61:04 $0020", bitmask: "$8000", polarity: "1" },
    ],
    [
      {
        type: "move_ram",
        srcZelkAddrParam: 0,
        srcZelkAddr: at(0, 9),
        srcPar: 0x101,
        srcMask: 0x00ff,
        destZelkAddrParam: 0,
        destZelkAddr: at(62, 10),
        destPar: 7,
        destMask: 0xf000,
        id: "mv",
      },
      { id: "mv", type: "move_ram", param: "00:09 $0101", bitmask: "$00FF", dest: "62:10 $0007 Mask: $F000" },
    ],
    [
      {
        type: "damper_alarm_point",
        fireCell: 1,
        dapBitmask: 0x37,
        dapStruct: dap,
        zelkAddrParam: 0,
        zelkAddr: at(0, 1),
        setpoint1: 0,
        setpoint2: 0,
        setpointUnit1: 0,
        setpointUnit2: 0,
        logicBitmask: 0x3,
        alarmId: "A",
        damper1Id: "D one",
        damper2Id: "D two",
      },
      { id: "", type: "damper_alarm_point", fireCell: "1", "DAP-bits": "D1 D2 AL R2 ", bitmask: "$0003", damper1: "D one", damper2: "D two", alarm: "A" },
    ],
  ])("a %# entry", (entry, row) => {
    expect(comlistRow(entry)).toEqual(row);
  });
});

describe("ConfigReader", () => {
  afterEach(() => localStorage.clear());

  async function renderPage() {
    const i18n = await createI18n();
    await i18n.changeLanguage("en");
    render(
      <I18nextProvider i18n={i18n}>
        <ZelkServerConnectionContext.Provider value={{} as ApiServerConnection}>
          <MemoryRouter initialEntries={["/config-reader"]}>
            <Routes>
              <Route path="/config-reader" element={<ConfigReader />} />
              <Route path="/smoke-configurator" element={<p>configurator</p>} />
            </Routes>
          </MemoryRouter>
        </ZelkServerConnectionContext.Provider>
      </I18nextProvider>,
    );
  }
  const chooseFile = (text: string) =>
    fireEvent.change(document.querySelector('input[type="file"]')!, { target: { files: [new File([text], "unit.cfg")] } });
  // Chooses a CFG file of these words, parses it and waits for its header table.
  async function parseFile(words: number[]) {
    chooseFile(writeCfgText(words));
    await waitFor(() => expect(screen.getByRole("radio")).toHaveProperty("checked", false));
    fireEvent.click(screen.getByRole("button", { name: "Parse config" }));
    return screen.findByRole("table", { name: "header" });
  }

  it("parses the example, keeps it over a file that fails, and hands the project to the configurator", async () => {
    await renderPage();
    expect(screen.getByRole("radio")).toHaveProperty("checked", true);
    fireEvent.click(screen.getByRole("button", { name: "Parse config" }));
    const header = await screen.findByRole("table", { name: "header" });
    expect(within(header).getByText("Smoke Control")).toBeTruthy();

    chooseFile("P0100 zz\n");
    await waitFor(() => expect(screen.getByRole("radio")).toHaveProperty("checked", false));
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    fireEvent.click(screen.getByRole("button", { name: "Parse config" }));
    await waitFor(() => expect(error).toHaveBeenCalled());
    error.mockRestore();
    expect(within(screen.getByRole("table", { name: "header" })).getByText("Smoke Control")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Save for Zaroz Ovaravavodiv" }));
    // The example's fire cell is tested by a module's own timer, which a project replaces.
    const changes = screen.getByRole("status", { name: /The reader changed these values/ });
    expect(within(changes).getByRole("listitem").textContent).toBe(
      "Local module timer is not supported: Function test settings set to 12:00 on Mon, Wed, Fri and Sun for firecell #1",
    );
    fireEvent.click(within(changes).getByRole("button", { name: "Continue" }));
    expect(await screen.findByText("configurator")).toBeTruthy();
    const stored = projectSchema.parse(JSON.parse(localStorage.getItem(projectStorageKey)!));
    expect(stored.settings.projectName).toBe("Smoke Control");
    expect(stored.modules.map(({ address }) => address)).toEqual([at(0, 1)]);
  });

  it("hands over an image with values a project cannot hold as the reader replaces them", async () => {
    const words = exampleImageParams();
    words[66] = 200; // watchdog
    words[272] = 0xda00; // the damper module in fire cell 0
    words[304] = 0xfe00; // fire cell 0, tested at 25:00 on Mondays
    words[305] = 25;
    words[307] = 1;
    await renderPage();
    await parseFile(words);
    fireEvent.click(screen.getByRole("button", { name: "Save for Zaroz Ovaravavodiv" }));
    // Nothing goes over until the changes were shown, and Cancel keeps it here.
    const changes = screen.getByRole("status", { name: /The reader changed these values/ });
    expect(within(changes).getAllByRole("listitem").map((item) => item.textContent)).toEqual([
      "The central unit has a fire cell 0, which a project cannot hold. It is now fire cell #1.",
      "Invalid function test settings: Set to 12:00 on Mon, Wed, Fri and Sun for firecell #1",
      "The watchdog timeout of 200 s is longer than 63 s. It was set to 63 s.",
    ]);
    expect(localStorage.getItem(projectStorageKey)).toBeNull();
    fireEvent.click(within(changes).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("status")).toBeNull();
    expect(localStorage.getItem(projectStorageKey)).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "Save for Zaroz Ovaravavodiv" }));
    fireEvent.click(within(screen.getByRole("status")).getByRole("button", { name: "Continue" }));
    expect(await screen.findByText("configurator")).toBeTruthy();
    const stored = projectSchema.parse(JSON.parse(localStorage.getItem(projectStorageKey)!));
    expect(stored.settings.watchdogTimeout).toBe(63);
    expect(stored.fireCells.map(({ id, functionTestSettings }) => [id, functionTestSettings])).toEqual([
      [1, { option: "weekly_schedule", selectedDays: ["monday", "wednesday", "friday", "sunday"], selectedTime: "12:00" }],
    ]);
    expect((stored.modules[0] as DamperModule).associatedFirecells).toEqual([1]);
  });

  it("hands over an image with a hexadecimal PIN, which the configurator holds until it is corrected", async () => {
    const words = exampleImageParams();
    words[261] = 0xa1b2;
    await renderPage();
    await parseFile(words);
    fireEvent.click(screen.getByRole("button", { name: "Save for Zaroz Ovaravavodiv" }));
    fireEvent.click(within(screen.getByRole("status")).getByRole("button", { name: "Continue" }));
    expect(await screen.findByText("configurator")).toBeTruthy();
    expect(projectSchema.parse(JSON.parse(localStorage.getItem(projectStorageKey)!)).settings.pin).toBe("A1B2");
  });

  it("reads a CFG file, and the typed address replaces it as the source", async () => {
    const words = exampleImageParams();
    words[256 + 8] = 0x4861; // "Ha"
    words[256 + 9] = 0x6c6c; // "ll"
    words[256 + 10] = 0;
    await renderPage();
    expect(await within(await parseFile(words)).findByText("Hall")).toBeTruthy();
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "127.0.0.1:5502" } });
    expect(document.querySelector<HTMLInputElement>('input[type="file"]')!.value).toBe("");
    fireEvent.change(screen.getByRole("textbox"), { target: { value: "" } });
    expect(screen.getByRole("radio")).toHaveProperty("checked", true);
  });
});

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
      configChecksum: "$BB25469C",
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

  async function renderPage(server = {} as ApiServerConnection) {
    const i18n = await createI18n();
    await i18n.changeLanguage("en");
    render(
      <I18nextProvider i18n={i18n}>
        <ZelkServerConnectionContext.Provider value={server}>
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
    expect(await screen.findByRole("alert")).toHaveTextContent("The read failed: Unexpected char 'z'.");
    error.mockRestore();
    expect(within(screen.getByRole("table", { name: "header" })).getByText("Smoke Control")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Save for Zaroz Ovaravavodiv" }));
    // The example's fire cell is tested by a module's own timer, which a project replaces.
    const changes = screen.getByRole("status", { name: /The reader changed these values/ });
    expect(within(changes).getAllByRole("listitem").map((item) => item.textContent)).toEqual([
      "Local module timer is not supported: Function test settings set to 12:00 on Mon, Wed, Fri and Sun for firecell #1",
    ]);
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
      "The checksum of the central unit's configuration does not match its contents: the configuration is incomplete or damaged, perhaps by a write that was cut short. Check its modules, their names and fire cells before you write the project back. The settings the editor does not show (setpoints, logic bitmasks, input polarities and the like) are not taken from it: a write gives them the configurator's values and names each one first.",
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

  describe("its failed reads and releases", () => {
    const held = "The ZELK server may still hold it, and other programs cannot use it until then.";
    const earlier = "The image below is from an earlier read.";
    const unreachable = { status: 502, body: { type: "/errors/central-unreachable", title: "Unreachable", detail: "" } };
    type Answer = { status?: number; body: unknown } | "no answer";
    // The unit's image differs from the example in its project name.
    const unitWords = exampleImageParams();
    unitWords[256 + 8] = 0x4861; // "Ha"
    unitWords[256 + 9] = 0x6c6c; // "ll"
    unitWords[256 + 10] = 0;

    // A gateway whose reads of the unit's parameters and whose release answer as given; a
    // read it does not answer gives the unit's word.
    function gateway(read: (param: number) => Answer | undefined, release: Answer) {
      const answer = (reply: Answer) => {
        if (reply === "no answer") return Promise.reject(new TypeError("Failed to fetch"));
        const text = typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body);
        return Promise.resolve(new Response(text, { status: reply.status ?? 200 }));
      };
      const fetch = (path: string, init: RequestInit) => {
        if (init.method === "DELETE") return answer(release);
        const param = Number(/\/param\/(\d+)$/.exec(path)![1]);
        return answer(read(param) ?? { body: { data: unitWords[param] } });
      };
      return { fetch } as unknown as ApiServerConnection;
    }
    const released: Answer = { body: "" };
    const readFailed = (cause: string) => `The read failed: ${cause}${earlier}`;
    const notReleased = (cause: string) => `The bus 10.0.0.7:5502 was not released: ${cause}. ${held}`;
    type Source = { file: string } | { read: (param: number) => Answer | undefined; release: Answer };

    it.each<[string, Source, string[]]>([
      ["a file that is not CFG text", { file: "P0100 zz\n" }, [readFailed("Unexpected char 'z'.")]],
      ["a file that ends inside the image", { file: "P0100 CFDA 0101\n" }, [readFailed("Read undefined at 258")]],
      ["a central unit the gateway cannot reach", { read: () => unreachable, release: released }, [readFailed("Central unit unreachable")]],
      [
        "a unit that falls silent in the middle of the image",
        { read: (param) => (param === 272 ? { status: 502, body: JSON.stringify("silent") } : undefined), release: released },
        [readFailed("Silent")],
      ],
      [
        "a gateway that cannot be reached",
        { read: () => "no answer", release: "no answer" },
        [readFailed("Internal ZELK server error"), notReleased("Internal ZELK server error")],
      ],
      [
        "a gateway answering what is not JSON",
        { read: () => ({ status: 502, body: "<html>proxy error</html>" }), release: released },
        [readFailed("Answer is not JSON: <html>proxy error</html>")],
      ],
      ["a read whose release is refused", { read: () => undefined, release: unreachable }, [notReleased("Central unit unreachable")]],
      [
        "a read whose release the gateway turns down",
        { read: () => undefined, release: { status: 409, body: JSON.stringify("not held by this client") } },
        [notReleased("not held by this client")],
      ],
      [
        "a failed read whose release fails too",
        { read: () => unreachable, release: unreachable },
        [readFailed("Central unit unreachable"), notReleased("Central unit unreachable")],
      ],
    ])("shows %s, after the example was read", async (_, source, alerts) => {
      const errors = vi.spyOn(console, "error").mockImplementation(() => {});
      await renderPage("file" in source ? undefined : gateway(source.read, source.release));
      fireEvent.click(screen.getByRole("button", { name: "Parse config" }));
      expect(within(await screen.findByRole("table", { name: "header" })).getByText("Smoke Control")).toBeTruthy();

      if ("file" in source) {
        chooseFile(source.file);
        await waitFor(() => expect(screen.getByRole("radio")).toHaveProperty("checked", false));
      } else fireEvent.change(screen.getByRole("textbox"), { target: { value: "10.0.0.7:5502" } });
      fireEvent.click(screen.getByRole("button", { name: "Parse config" }));
      await waitFor(() => expect(screen.getAllByRole("alert").map((alert) => alert.textContent)).toEqual(alerts));
      await waitFor(() => expect(screen.getByRole("button", { name: "Parse config" })).toBeEnabled());
      // An image the read did not give is said to be from before; a released read shows its own.
      const header = screen.getByRole("table", { name: "header" });
      expect(within(header).getByText(alerts[0].startsWith("The read failed") ? "Smoke Control" : "Hall")).toBeTruthy();

      // The next read that succeeds clears the notes.
      fireEvent.change(screen.getByRole("textbox"), { target: { value: "" } });
      fireEvent.click(screen.getByRole("button", { name: "Parse config" }));
      await waitFor(() => expect(screen.queryAllByRole("alert")).toEqual([]));
      errors.mockRestore();
    });
  });
});

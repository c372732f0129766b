// @vitest-environment jsdom
import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import i18next from "i18next";
import type { ReactNode } from "react";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { beforeAll, describe, expect, it, vi } from "vitest";
import type { ZelkUnit } from "../api/connectionProps";
import type { CfgProgress } from "../api/schemas";
import { ApiServerConnection } from "../api/apiServerConnection";
import { ZelkBusConnection, type CfgUploadResult } from "../api/zelkBusConnection";
import { MockApi } from "../../tests/support/mockApi";
import type { ZelkUnitConnection } from "../api/zelkUnitConnection";
import { ZelkBusConnectionContext, ZelkUnitConnectionContext } from "../connection/ZelkConnectionContext";
import { resources } from "../i18n/i18n";
import { CfgUploadProcess } from "./CfgUploadProcess";

const i18n = i18next.createInstance();
beforeAll(() =>
  i18n.use(initReactI18next).init({ lng: "en", resources, ns: ["text", "richtext"], defaultNS: "text", interpolation: { escapeValue: false } }),
);

/** A bus whose uploads wait for the test to report progress and finish them. */
function scriptedBus() {
  const uploads: { unit: ZelkUnit; progress: (p: number, taken?: boolean) => void; finish: (result: CfgUploadResult) => void }[] = [];
  const bus = {
    uploadCfg(unit: ZelkUnit, _text: string, onProgress: (progress: CfgProgress) => void) {
      let finish!: (result: CfgUploadResult) => void;
      const result = new Promise<CfgUploadResult>((resolve) => (finish = resolve));
      uploads.push({ unit, progress: (p, taken = true) => onProgress({ progress: p, writeSuccessful: taken }), finish });
      return [() => {}, result] as [() => void, Promise<CfgUploadResult>];
    },
  };
  return { bus: bus as unknown as ZelkBusConnection, uploads };
}

function show(props: { units: ZelkUnit[]; cfgText?: string; unit?: ZelkUnit }, bus: ZelkBusConnection) {
  const onClose = vi.fn();
  const setWindowClosable = vi.fn();
  const unitConnection =
    props.unit === undefined
      ? undefined
      : ({ unit: props.unit, uploadCfg: (text: string, onProgress: (p: CfgProgress) => void) => bus.uploadCfg(props.unit!, text, onProgress) } as unknown as ZelkUnitConnection);
  const Wrapper = ({ children }: { children: ReactNode }) => (
    <I18nextProvider i18n={i18n}>
      <ZelkBusConnectionContext.Provider value={bus}>
        <ZelkUnitConnectionContext.Provider value={unitConnection}>{children}</ZelkUnitConnectionContext.Provider>
      </ZelkBusConnectionContext.Provider>
    </I18nextProvider>
  );
  render(
    <CfgUploadProcess cfgText={props.cfgText ?? "P0000 0001"} units={props.units} onClose={onClose} setWindowClosable={setWindowClosable} />,
    { wrapper: Wrapper },
  );
  return { onClose, setWindowClosable };
}

const rows = () => within(screen.getByRole("list", { name: "units" })).getAllByRole("listitem").map((row) => row.textContent);

describe("CfgUploadProcess", () => {
  it.each<[string, ZelkUnit[], string, ZelkUnit | undefined, string | null]>([
    ["one module", [{ group: 0, station: 5 }], "Write to module 00:05?", undefined, "Estimated time: 92 seconds"],
    ["the central unit", ["central"], "Write to the central unit?", "central", null],
    ["several units", [{ group: 0, station: 1 }, "central"], "Write to 2 units?", undefined, "Estimated time: 92 seconds"],
    ["no unit", [], "Write to no units?", undefined, "Estimated time: 0 seconds"],
  ])("asks before writing to %s", (_name, units, question, unit, estimate) => {
    const cfgText = "x".repeat(units.length === 2 ? 5000 : 10000);
    show({ units, cfgText, unit }, scriptedBus().bus);
    expect(screen.getByText("Confirm")).toBeInTheDocument();
    expect(screen.getByText((_, element) => element?.tagName === "P" && element.textContent === question)).toBeInTheDocument();
    expect(screen.getByText("Some unit settings may be reset.")).toBeInTheDocument();
    if (estimate === null) expect(screen.queryByText(/Estimated time/)).toBeNull();
    else expect(screen.getByText((_, element) => element?.tagName === "P" && element.textContent === estimate)).toBeInTheDocument();
  });

  it("closes with cancelled from the confirm card", async () => {
    const { onClose } = show({ units: ["central"] }, scriptedBus().bus);
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).toHaveBeenCalledWith("cancelled");
  });

  it("writes one unit through the window's unit connection and completes", async () => {
    const { bus, uploads } = scriptedBus();
    const { onClose, setWindowClosable } = show({ units: [{ group: 0, station: 1 }], unit: { group: 0, station: 1 } }, bus);
    await userEvent.click(screen.getByRole("button", { name: "Continue" }));
    expect(screen.getByText("Writing")).toBeInTheDocument();
    expect(setWindowClosable).toHaveBeenLastCalledWith(false);
    act(() => uploads[0].progress(0.25));
    expect(screen.getByText("Writing to 00:01...")).toBeInTheDocument();
    expect(screen.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "25");
    await act(async () => uploads[0].finish("completed"));
    expect(screen.getByText("Writing has completed successfully.")).toBeInTheDocument();
    expect(setWindowClosable).toHaveBeenLastCalledWith(true);
    await userEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(onClose).toHaveBeenCalledWith("completed");
  });

  it("stops at the second of three units and retries from the first", async () => {
    const { bus, uploads } = scriptedBus();
    const { onClose } = show({ units: [{ group: 0, station: 1 }, { group: 0, station: 2 }, "central"] }, bus);
    await userEvent.click(screen.getByRole("button", { name: "Continue" }));
    // A unit shows its bar with its first progress report.
    expect(rows()).toEqual(["00:01…", "00:02…", "Central unit…"]);
    expect(screen.getByText("Writing...")).toBeInTheDocument();
    await act(async () => uploads[0].finish("completed"));
    act(() => uploads[1].progress(0.5));
    expect(screen.getByText("Writing to 00:02...")).toBeInTheDocument();
    expect(screen.getAllByRole("progressbar")[0]).toHaveAttribute("aria-valuenow", "50");
    await act(async () => uploads[1].finish("silent"));
    expect(screen.getByText("Error")).toBeInTheDocument();
    expect(screen.getByText('"Silent"')).toBeInTheDocument();
    expect(rows()).toEqual(["00:01Done", "00:02Silent", "Central unit…"]);
    expect(uploads).toHaveLength(2);

    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(uploads.map(({ unit }) => unit)).toEqual([{ group: 0, station: 1 }, { group: 0, station: 2 }, { group: 0, station: 1 }]);
    await act(async () => uploads[2].finish("disconnected"));
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).toHaveBeenCalledWith("disconnected");
  });

  it.each<[string, ZelkUnit[], ZelkUnit | undefined, string[]]>([
    ["the window's own unit", [{ group: 0, station: 1 }], { group: 0, station: 1 }, ["00:011 value not taken"]],
    ["two modules of the bus", [{ group: 0, station: 1 }, { group: 0, station: 2 }], undefined, ["00:011 value not taken", "00:02Done"]],
  ])("never shows success when %s kept a value it was sent, and says which unit and how many", async (_name, units, unit, expected) => {
    const { bus, uploads } = scriptedBus();
    const { onClose } = show({ units, unit }, bus);
    await userEvent.click(screen.getByRole("button", { name: "Continue" }));
    act(() => uploads[0]!.progress(0.5, false));
    act(() => uploads[0]!.progress(1));
    await act(async () => uploads[0]!.finish("completed"));
    if (units.length > 1) await act(async () => uploads[1]!.finish("completed"));
    expect(screen.getByText("Not completed")).toBeInTheDocument();
    expect(screen.getByText("Writing has ended, but not every value was taken:")).toBeInTheDocument();
    expect(rows()).toEqual(expected);
    expect(screen.getByText(/If a partial write occurred, please try again/)).toBeInTheDocument();
    expect(screen.queryByText(/completed successfully/)).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(uploads).toHaveLength(units.length + 1);
    await act(async () => uploads.at(-1)!.finish("silent"));
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).toHaveBeenCalledWith("silent");
  });

  it("shows the gateway's message for a CFG text it refuses, not a server fault", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const api = await MockApi.start();
    try {
      api.on("POST", "net/127.0.0.1%3A5502/central/cfg", { status: 400, json: "Cfg parsing error: Unexpected character: 'x'" });
      const bus = new ZelkBusConnection(new ApiServerConnection(api.serverAddress, api.token), { type: "net", socketAddr: "127.0.0.1:5502" });
      const { onClose } = show({ units: ["central", { group: 0, station: 1 }] }, bus);
      await userEvent.click(screen.getByRole("button", { name: "Continue" }));
      expect(await screen.findByText("Error")).toBeInTheDocument();
      expect(screen.getByText(`"Cfg parsing error: Unexpected character: 'x'"`)).toBeInTheDocument();
      expect(screen.queryByText(/Internal ZELK server error/)).toBeNull();
      expect(rows()).toEqual(["Central unitCfg parsing error: Unexpected character: 'x'", "00:01…"]);
      await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
      expect(onClose).toHaveBeenCalledWith({ refused: "Cfg parsing error: Unexpected character: 'x'" });
    } finally {
      await api.close();
    }
  });

  it("keeps to the connection it was shown on, and writes the units the owner shows at Continue", async () => {
    const shownOn = scriptedBus();
    const later = scriptedBus();
    const [m1, m3] = [{ group: 0, station: 1 }, { group: 0, station: 3 }];
    const card = (bus: ZelkBusConnection, units: ZelkUnit[]) => (
      <I18nextProvider i18n={i18n}>
        <ZelkBusConnectionContext.Provider value={bus}>
          <CfgUploadProcess cfgText="P0000 0001" units={units} onClose={() => {}} />
        </ZelkBusConnectionContext.Provider>
      </I18nextProvider>
    );
    const view = render(card(shownOn.bus, [m1]));
    view.rerender(card(later.bus, [m1, m3]));
    expect(screen.getByText((_, element) => element?.tagName === "P" && element.textContent === "Write to 2 units?")).toBeInTheDocument();
    await userEvent.click(screen.getByRole("button", { name: "Continue" }));
    await act(async () => shownOn.uploads[0]!.finish("completed"));
    await act(async () => shownOn.uploads[1]!.finish("silent"));
    await userEvent.click(screen.getByRole("button", { name: "Retry" }));
    expect(shownOn.uploads.map(({ unit }) => unit)).toEqual([m1, m3, m1]);
    expect(later.uploads).toHaveLength(0);
  });

  it("needs the window's bus connection", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() =>
      render(
        <I18nextProvider i18n={i18n}>
          <CfgUploadProcess cfgText="" units={[]} onClose={() => {}} />
        </I18nextProvider>,
      ),
    ).toThrow("CfgUploadProcess got no ZelkBusConnection");
  });
});

// @vitest-environment jsdom
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import i18next from "i18next";
import type { ReactNode } from "react";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { ZelkConnectionContext, ZelkUnitConnectionContext, type ZelkConnectionState } from "../connection/ZelkConnectionContext";
import { resources } from "../i18n/i18n";
import { LogUnit } from "../../tests/support/logUnit";
import { LogViewer } from "./LogViewer";

const i18n = i18next.createInstance();
beforeAll(() => i18n.use(initReactI18next).init({ lng: "en", resources, ns: ["text"], defaultNS: "text", interpolation: { escapeValue: false } }));

const noop = () => {};
const connectionState: ZelkConnectionState = {
  allowUserConnection: true,
  setAllowUserConnection: noop,
  connectionRequested: false,
  setConnectionRequested: noop,
  connectionLevel: "unit",
  setConnectionLevel: noop,
  connectionProps: undefined,
  setConnection: noop,
  heldBus: undefined,
};

function show(unit: LogUnit | undefined) {
  const Wrapper = ({ children }: { children: ReactNode }) => (
    <I18nextProvider i18n={i18n}>
      <ZelkConnectionContext.Provider value={connectionState}>
        <ZelkUnitConnectionContext.Provider value={unit?.asConnection()}>{children}</ZelkUnitConnectionContext.Provider>
      </ZelkConnectionContext.Provider>
    </I18nextProvider>
  );
  return render(<LogViewer />, { wrapper: Wrapper });
}

const rowsText = () =>
  within(screen.getByTestId("log-table"))
    .getAllByRole("row")
    .slice(1)
    .map((row) => [...row.querySelectorAll("td")].map((cell) => cell.textContent));

function unitWithTwoEntries(command = 0) {
  const unit = new LogUnit();
  unit.setHeader({ start: 0x1100, size: 0x0100, oldest: 0x1100, next: 0x1110, latest: 0x1108, command });
  unit.setEntry(0x1100, { paramNr: 32, oldValue: 0, newValue: 2, time: 0x6000 });
  unit.setEntry(0x1108, { resource: 3, paramNr: 0x8002, oldValue: 0x8002, newValue: 0x8002, time: 0x6000 + (30 << 5) });
  return unit;
}

describe("LogViewer", () => {
  it("shows the entries newest first with their dates, and offers to activate logging", async () => {
    show(unitWithTwoEntries());
    await screen.findByText("Status: Logging is not active.", { exact: false });
    expect(rowsText()).toEqual([
      ["2024-01-01", "12:30:00", "Watchdog timeout (no communication)"],
      ["", "12:00:00", "Fire state", "off", "on"],
    ]);
    expect(screen.getByText(/^Last log \(system time\): 2024-01-01 12:30:00$/)).toBeInTheDocument();
    expect(screen.getAllByRole("row")[2].style.borderTop).toMatch(/^4px /);
  });

  it("says Done while logging is on, and an empty log", async () => {
    const unit = new LogUnit();
    unit.setHeader({ start: 0x1100, size: 0x0100, oldest: 0x1100, next: 0x1100, latest: 0x1100, command: 1 });
    show(unit);
    await screen.findByText("Last log (system time): Log is empty.");
    expect(screen.getByText("Log is empty")).toBeInTheDocument();
    // Logging is on, so the reading follows the log and does not end.
    expect(screen.getByTestId("log-status")).toHaveTextContent("Status: Reading...");
  });

  it.each([
    ["another module", { type: "ok", value: "NW7 1.0.0" }],
    ["a failed enquiry", { type: "error", error: "silent" }],
  ] as const)("does not read %s", async (_, answer) => {
    const unit = unitWithTwoEntries();
    unit.typeEnquiry = answer;
    show(unit);
    await screen.findByText("Module not supported");
    expect(unit.rangeReads).toEqual([]);
  });

  it("says Not connected without a unit", () => {
    show(undefined);
    expect(screen.getByText("Not connected")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Refresh log" })).toBeDisabled();
  });

  it("shows the error that ended a reading", async () => {
    const unit = new LogUnit();
    unit.setHeader({ start: 0x1100, size: 0x0104, oldest: 0x1100, next: 0x1110, latest: 0x1108, command: 0 });
    show(unit);
    await waitFor(() => expect(screen.getByTestId("log-status")).toHaveTextContent("Status: Misaligned address"));
  });

  it("activates logging and reads again even when the write fails", async () => {
    const unit = unitWithTwoEntries();
    unit.failBitWrite = true;
    vi.spyOn(console, "error").mockImplementation(() => {});
    show(unit);
    const user = userEvent.setup();
    await user.click(await screen.findByRole("button", { name: "Activate log" }));
    expect(unit.bitWrites).toEqual([{ parameter: 4106, bit: 0, value: true }]);
    await waitFor(() => expect(unit.rangeReads.filter(([start]) => start === 4096)).toHaveLength(2));
    unit.failBitWrite = false;
    await user.click(await screen.findByRole("button", { name: "Activate log" }));
    await waitFor(() => expect(screen.getByTestId("log-status")).toHaveTextContent("Status: Reading..."));
  });

  it("filters kinds, and shows the raw log after a double click on Show All", async () => {
    show(unitWithTwoEntries());
    const user = userEvent.setup();
    const fire = await screen.findByRole("checkbox", { name: "Fire state (1)" });
    expect(screen.getAllByRole("checkbox").map((c) => c.closest("label")!.textContent)).toEqual([
      "Fire state (1)",
      "Watchdog timeout (no communication) (1)",
    ]);
    await user.click(fire);
    expect(rowsText()).toHaveLength(1);
    await user.click(screen.getByRole("button", { name: "Hide All" }));
    expect(rowsText()).toHaveLength(0);
    await user.click(screen.getByRole("button", { name: "Show All" }));
    expect(rowsText()).toHaveLength(2);
    fireEvent.doubleClick(screen.getByRole("button", { name: "Show All" }));
    const raw = screen.getByTestId("raw-log");
    // The latest address in the header, and the entry's own.
    expect(within(raw).getAllByText("$1108")).toHaveLength(2);
    expect(within(raw).getAllByText("platform (3)")).toHaveLength(1);
    await act(() => Promise.resolve());
  });
});

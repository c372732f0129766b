// @vitest-environment jsdom
import { screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeAgentBus, moduleInfo, renderDevPage, silentField, value } from "../../../tests/support/devPages";
import { AgentView } from "./AgentView";

// The reading times must come out on the UTC clock whatever the local zone.
const zone = process.env.TZ;
beforeAll(() => {
  process.env.TZ = "Pacific/Chatham";
});
afterAll(() => {
  process.env.TZ = zone;
});

const rowTexts = () =>
  screen
    .getAllByRole("row")
    .slice(1)
    .filter((row) => !row.classList.contains("hidden"))
    .map((row) => within(row).getAllByRole("cell").map((cell) => cell.textContent));

describe("AgentView", () => {
  it("says Not connected until the first state, also with a connection", async () => {
    const bus = new FakeAgentBus();
    const { requests } = await renderDevPage(<AgentView />, bus);
    expect(screen.getByText("Not connected")).toBeInTheDocument();
    expect(requests).toEqual([true]);
    expect(bus.listeners.size).toBe(1);
  });

  it("lists modules in address order with every field's text, and each state replaces the last", async () => {
    const bus = new FakeAgentBus();
    await renderDevPage(<AgentView />, bus);
    const gv = moduleInfo({ deviceType: value("GZ5"), fwVer: value("1.2"), variant: value(1), option: "notApplicable", serialNr: value(4711) });
    bus.push({
      active: true,
      modules: [
        [{ group: 61, station: 2 }, moduleInfo()],
        [{ group: 0, station: 5 }, gv],
        [{ group: 0, station: 1 }, moduleInfo({ deviceType: value("W63") })],
      ],
    });
    expect(rowTexts()).toEqual([
      ["00:01", "W63", "...", "...", "...", "..."],
      ["00:05", "GZ5", "1.2", "1", "-", "4711"],
      ["61:02", "...", "...", "...", "...", "..."],
    ]);
    expect(screen.getByRole("checkbox", { name: "Agent active" })).toBeChecked();
    expect(screen.getByRole("checkbox", { name: "Agent active" })).toBeDisabled();
    bus.push({ active: false, modules: [[{ group: 1, station: 1 }, moduleInfo()]] });
    expect(rowTexts().map((row) => row[0])).toEqual(["01:01"]);
    expect(screen.getByRole("checkbox", { name: "Agent active" })).not.toBeChecked();
  });

  it("shows reading times on the UTC clock when asked", async () => {
    expect(new Date("2026-03-01T14:03:07Z").getHours()).not.toBe(14);
    const bus = new FakeAgentBus();
    await renderDevPage(<AgentView />, bus);
    bus.push({ active: true, modules: [[{ group: 0, station: 1 }, moduleInfo({ fwVer: value("2.0", "2026-03-01T14:03:07.250Z") })]] });
    expect(rowTexts()[0][2]).toBe("2.0");
    await userEvent.setup().click(screen.getByRole("checkbox", { name: "Show times" }));
    expect(rowTexts()[0][2]).toBe("2.014:03:07");
    expect(screen.getByText("14:03:07")).toHaveClass("font-light");
  });

  it("collapses silent modules until asked, and shows the silent title in their erroring fields", async () => {
    const bus = new FakeAgentBus();
    await renderDevPage(<AgentView />, bus);
    const silent = moduleInfo({ deviceType: silentField, fwVer: silentField, variant: "notApplicable" });
    bus.push({ active: true, modules: [[{ group: 0, station: 3 }, silent], [{ group: 0, station: 1 }, moduleInfo()]] });
    expect(rowTexts().map((row) => row[0])).toEqual(["00:01"]);
    await userEvent.setup().click(screen.getByRole("checkbox", { name: "Show silent" }));
    expect(rowTexts()[1]).toEqual(["00:03", "Silent module", "Silent module", "-", "...", "..."]);
  });

  it("ends its subscription when left", async () => {
    const bus = new FakeAgentBus();
    const { unmount } = await renderDevPage(<AgentView />, bus);
    unmount();
    expect(bus.listeners.size).toBe(0);
  });
});

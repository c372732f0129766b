// @vitest-environment jsdom
import { act, fireEvent, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import type { AgentState } from "../../api";
import { FakeAgentBus, moduleInfo, renderDevPage, silentField, value } from "../../../tests/support/devPages";
import { Manager, ManagerGrid } from "./Manager";
import { useManagerStore } from "./managerStore";
import { RenderProbe } from "./renderProbe";

beforeEach(() => {
  useManagerStore.setState({ modules: [], byAddress: new Map() });
});

const rows = () =>
  screen
    .getAllByRole("row")
    .slice(1)
    .map((row) => [...row.children].slice(0, 2).map((cell) => cell.textContent));

const state = (modules: AgentState["modules"]): AgentState => ({ active: true, modules });

describe("Manager", () => {
  it("keeps the modules in address order without the silent ones, naming unread types UNKNOWN", async () => {
    const bus = new FakeAgentBus();
    const { requests } = await renderDevPage(<Manager />, bus);
    expect(requests).toEqual([true]);
    // Only the header row before the first state.
    expect(screen.getAllByRole("row")).toHaveLength(1);
    expect(screen.getAllByRole("columnheader").map((h) => h.textContent)).toEqual(["Address", "Product"]);
    bus.push(
      state([
        [{ group: 61, station: 2 }, moduleInfo({ deviceType: value("W63") })],
        [{ group: 0, station: 5 }, moduleInfo({ deviceType: silentField })],
        [{ group: 0, station: 1 }, moduleInfo()],
      ]),
    );
    expect(rows()).toEqual([
      ["00:01", "UNKNOWN"],
      ["61:02", "ZK:ORMYX"],
    ]);
    expect(useManagerStore.getState().modules.map(([addr]) => addr)).toEqual([
      { group: 0, station: 1 },
      { group: 61, station: 2 },
    ]);
  });

  it("shows the last list again on re-entry until the next state", async () => {
    const bus = new FakeAgentBus();
    const first = await renderDevPage(<Manager />, bus);
    bus.push(state([[{ group: 0, station: 7 }, moduleInfo()]]));
    first.unmount();
    expect(bus.listeners.size).toBe(0);
    await renderDevPage(<Manager />, bus);
    expect(rows().map((row) => row[0])).toEqual(["00:07"]);
    bus.push(state([[{ group: 0, station: 8 }, moduleInfo()]]));
    expect(rows().map((row) => row[0])).toEqual(["00:08"]);
  });

  it("drags a column no narrower than 50 px and fits it to its content on a double click", async () => {
    await renderDevPage(<Manager />);
    const grid = screen.getByRole("grid");
    const heading = screen.getByRole("columnheader", { name: "Address" });
    heading.getBoundingClientRect = () => ({ width: 120 }) as DOMRect;
    const handle = within(heading).getByTestId("resize-addr");
    fireEvent.pointerDown(handle, { clientX: 300, pointerId: 1 });
    fireEvent.pointerMove(handle, { clientX: 330, pointerId: 1 });
    expect(grid.style.gridTemplateColumns).toBe("150px minmax(50px, max-content) 1fr");
    expect(document.documentElement.style.cursor).toBe("ew-resize");
    fireEvent.pointerMove(handle, { clientX: 200, pointerId: 1 });
    expect(grid.style.gridTemplateColumns).toBe("50px minmax(50px, max-content) 1fr");
    expect(document.documentElement.style.cursor).toBe("e-resize");
    fireEvent.pointerUp(handle, { clientX: 200, pointerId: 1 });
    expect(document.documentElement.style.cursor).toBe("");
    // Moves after the release change nothing.
    fireEvent.pointerMove(handle, { clientX: 400, pointerId: 1 });
    expect(grid.style.gridTemplateColumns).toBe("50px minmax(50px, max-content) 1fr");
    fireEvent.doubleClick(heading);
    expect(grid.style.gridTemplateColumns).toBe("minmax(50px, max-content) minmax(50px, max-content) 1fr");
  });

  it("redraws only the cells whose content a push changed", async () => {
    const drawn: string[] = [];
    const modules = (serial: number, type: string): AgentState["modules"] => [
      [{ group: 0, station: 1 }, moduleInfo({ deviceType: value("W63"), serialNr: value(serial) })],
      [{ group: 0, station: 2 }, moduleInfo({ deviceType: value(type) })],
    ];
    await renderDevPage(
      <RenderProbe.Provider value={(part) => drawn.push(part)}>
        <ManagerGrid />
      </RenderProbe.Provider>,
    );
    const push = (next: AgentState["modules"]) => act(() => useManagerStore.getState().updateFromAgentState(state(next)));
    push(modules(1, "W63"));
    expect(drawn).toContain("row:00:02");
    drawn.length = 0;
    // New records with the same addresses and the same shown texts.
    push(modules(2, "W63"));
    expect(drawn).toEqual([]);
    push(modules(2, "P49"));
    expect(drawn).toEqual(["cell:00:02:product"]);
    drawn.length = 0;
    push([...modules(2, "P49"), [{ group: 0, station: 3 }, moduleInfo()]]);
    expect(drawn.filter((part) => part.startsWith("row:"))).toEqual(["row:00:03"]);
    expect(drawn).toContain("grid");
  });
});

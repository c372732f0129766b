// @vitest-environment jsdom
import { act, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import i18next from "i18next";
import type { ReactNode } from "react";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { MemoryRouter, useLocation } from "react-router";
import { beforeAll, describe, expect, it } from "vitest";
import { resources } from "../i18n/i18n";
import { LayerRoot } from "../kit";
import { ModbusHelper } from "./ModbusHelper";
import { useModbusBaseContext } from "./ModbusBaseContext";

const i18n = i18next.createInstance();
beforeAll(() =>
  i18n.use(initReactI18next).init({ lng: "en", resources, ns: ["text", "richtext"], defaultNS: "text", interpolation: { escapeValue: false } }),
);

let location = "";
function Where() {
  location = useLocation().search;
  return null;
}

function show(search = "") {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <I18nextProvider i18n={i18n}>
      <MemoryRouter initialEntries={[`/${search}`]}>
        <LayerRoot>
          {children}
          <Where />
        </LayerRoot>
      </MemoryRouter>
    </I18nextProvider>
  );
  return render(<ModbusHelper />, { wrapper });
}

const rowOf = (name: string) => screen.getAllByTestId("modbus-row").find((row) => row.textContent?.startsWith(name))!;
const cells = (row: HTMLElement) => [...row.querySelectorAll("td")].slice(2, 5).map((cell) => cell.textContent);

// The steps render large tables; under a loaded machine they take a while.
describe("ModbusHelper", { timeout: 30_000 }, () => {
  it("walks from the central unit to the module's table", async () => {
    const user = userEvent.setup();
    show();
    await user.click(screen.getByRole("button", { name: /ZK:VORQAN/ }));
    await screen.findByTestId("modbus-step-device");
    expect(location).toBe("?page=device&centralUnit=NQ8");
    await user.click(within(screen.getByTestId("modbus-step-device")).getAllByRole("button", { name: /Standard single damper module/ })[0]);
    await screen.findByTestId("modbus-step-result");
    expect(location).toBe("?page=result&centralUnit=NQ8&device=GZ5-1_004");
    await user.click(screen.getByRole("button", { name: "Back" }));
    expect(screen.getByTestId("modbus-step-device")).toBeInTheDocument();
  });

  it("opens the first step for a result without a device", () => {
    show("?page=result&centralUnit=NQ8");
    expect(screen.getByTestId("modbus-step-central")).toBeInTheDocument();
  });

  it("gives the status flags of a damper at 00:05 through the smoke-control central unit", async () => {
    const user = userEvent.setup();
    show("?page=result&centralUnit=NQ8&device=GZ5-1_004");
    const fire = () => cells(rowOf("Fire state"));
    expect(fire().slice(0, 2)).toEqual(["60", "?"]);
    await user.click(screen.getByRole("radio", { name: "0-base" }));
    await user.type(document.getElementById("modbus-address-group")!, "0{Enter}");
    await user.type(document.getElementById("modbus-address-station")!, "5{Enter}");
    await waitFor(() => expect(fire().slice(0, 2)).toEqual(["60", "261"]));
    await user.click(screen.getByRole("radio", { name: "1-base" }));
    expect(fire()[1]).toBe("262");
    const silentInfo = "All statusflags become 0 when module isn't responding";
    expect(screen.getByText(silentInfo, { exact: false })).toBeInTheDocument();
    await user.click(screen.getByRole("radio", { name: "Module" }));
    expect(fire()[0]).toBe("5");
    expect(screen.queryByText(silentInfo, { exact: false })).toBeNull();
  });

  it("lists chosen fire cells of the central unit's own values", async () => {
    const user = userEvent.setup();
    show("?page=result&centralUnit=NQ8&device=NQ8");
    await user.click(screen.getByRole("radio", { name: "0-base" }));
    expect(cells(rowOf("Set fire in fire cell"))).toEqual(["60", "?", "?"]);
    await user.type(document.getElementById("modbus-fire-cells")!, "1, 17-18{Enter}");
    await waitFor(() => expect(cells(rowOf("Set fire in fire cell 18"))).toEqual(["60", "163", "1"]));
    expect(cells(rowOf("Set fire in fire cell 1"))).toEqual(["60", "162", "0"]);
    expect(cells(rowOf("Set fire in fire cell 17"))).toEqual(["60", "163", "0"]);
  });

  it("hides and shows rows again", async () => {
    const user = userEvent.setup();
    show("?page=result&centralUnit=NW7&device=GV8");
    const before = screen.getAllByTestId("modbus-row").length;
    await user.click(within(screen.getAllByTestId("modbus-row")[0]).getByRole("button", { name: "Hide value" }));
    expect(screen.getAllByTestId("modbus-row")).toHaveLength(before - 1);
    await user.click(screen.getByRole("button", { name: "1 hidden value" }));
    expect(screen.getAllByTestId("modbus-row")).toHaveLength(before);
    expect(screen.getByText("Smoke Control with Brytvel")).toBeInTheDocument();
  });
});

describe("useModbusBaseContext", () => {
  it("fails outside the helper", () => {
    expect(() => renderHook(() => useModbusBaseContext())).toThrow("No ModbusBaseContext.Provider found when calling useModbusBaseContext");
    act(() => {});
  });
});

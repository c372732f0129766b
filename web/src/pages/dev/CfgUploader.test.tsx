// @vitest-environment jsdom
import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import i18next from "i18next";
import type { ReactNode } from "react";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { beforeAll, describe, expect, it } from "vitest";
import { ApiServerConnection } from "../../api/apiServerConnection";
import { WindowChromeContext } from "../../chrome/WindowChromeContext";
import { useZelkConnectionContext, ZelkConnectionProvider } from "../../connection/ZelkConnectionContext";
import { ZelkServerConnectionContext } from "../../connection/ZelkServerConnectionContext";
import { resources } from "../../i18n/i18n";
import { LayerRoot } from "../../kit";
import { CfgUploader } from "./CfgUploader";

const i18n = i18next.createInstance();
beforeAll(() =>
  i18n.use(initReactI18next).init({ lng: "en", resources, ns: ["text", "richtext"], defaultNS: "text", interpolation: { escapeValue: false } }),
);

function Requested() {
  return <span data-testid="requested">{String(useZelkConnectionContext().connectionRequested)}</span>;
}

const chrome = { setTitle: () => {}, setIcon: () => {}, closeWindow: () => {}, setWindowClosable: () => {} };

function Window({ children }: { children: ReactNode }) {
  return (
    <I18nextProvider i18n={i18n}>
      <LayerRoot>
        <WindowChromeContext.Provider value={chrome}>
          <ZelkServerConnectionContext.Provider value={new ApiServerConnection("127.0.0.1:1", "t")}>
            <ZelkConnectionProvider onWillClose={() => () => {}}>
              <Requested />
              {children}
            </ZelkConnectionProvider>
          </ZelkServerConnectionContext.Provider>
        </WindowChromeContext.Provider>
      </LayerRoot>
    </I18nextProvider>
  );
}

describe("CfgUploader", () => {
  it("asks for a bus and keeps the list of units to write", async () => {
    render(<CfgUploader />, { wrapper: Window });
    expect(screen.getByTestId("requested")).toHaveTextContent("true");
    const choose = screen.getByRole("button", { name: "Choose CFG-file to write..." });
    expect(choose).toBeDisabled();
    expect(screen.getByRole("button", { name: "Add module" })).toBeDisabled();

    await userEvent.click(screen.getByRole("button", { name: "Add Central unit" }));
    expect(screen.getByRole("button", { name: "Add Central unit" })).toBeDisabled();
    expect(choose).toBeEnabled();
    const list = screen.getByRole("list", { name: "chosen units" });
    expect(within(list).getAllByRole("listitem").map((item) => item.firstChild?.textContent)).toEqual(["Central unit"]);

    await userEvent.click(within(list).getByRole("button", { name: "Remove" }));
    expect(within(list).queryAllByRole("listitem")).toHaveLength(0);
    expect(screen.getByRole("button", { name: "Add Central unit" })).toBeEnabled();
    expect(choose).toBeDisabled();
  });
});

// @vitest-environment jsdom
import { render, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { I18nextProvider } from "react-i18next";
import { describe, expect, it } from "vitest";
import { ZelkUnitConnectionContext } from "../connection/ZelkConnectionContext";
import { createI18n } from "../i18n/i18n";
import { FakeUnit } from "../../tests/support/dff/fakeUnit";
import { DffViewer } from "./DffViewer";

// In a file of its own: the texts need an i18n instance, which then serves
// every later test of the file too.

const font = { "Font.Color": "clBlack", "Font.Height": -11, "Font.Name": "Arial", "Font.Style": [] };
const layout = { Left: 10, Top: 10, Width: 80, Height: 21 };
const form = (...children: object[]) => ({ Type: "TZELKForm", Name: "F", ClientWidth: 400, ClientHeight: 200, ...font, Children: children });

describe("DFF text field", () => {
  it.each([
    ["en", "A".repeat(32), "Text must be at most 31 characters"],
    ["en", "Hall 中", "The unit cannot store these characters: 中"],
    ["sv", "Hall Ω 中", "Enheten kan inte lagra dessa tecken: Ω 中"],
    ["sv", "A".repeat(32), "Texten får vara högst 31 tecken"],
  ])("in %s refuses %j in a text field before anything is written, with its reason", async (language, typed, message) => {
    const i18n = await createI18n();
    await i18n.changeLanguage(language);
    const unit = new FakeUnit();
    unit.texts.set(256, "Hall 1");
    render(
      <I18nextProvider i18n={i18n}>
        <ZelkUnitConnectionContext.Provider value={unit.asConnection()}>
          <DffViewer dffJson={form({ Type: "TVSText", Name: "T", ...layout, ParameterNr: 256, TextType: "mtMemText", Children: [] })} />
        </ZelkUnitConnectionContext.Provider>
      </I18nextProvider>,
    );
    const field = within(document.querySelector<HTMLElement>('[data-type="TVSText"]')!).getByRole<HTMLInputElement>("textbox");
    await waitFor(() => expect(field.value).toBe("Hall 1"));
    const user = userEvent.setup();
    await user.tripleClick(field);
    await user.paste(typed);
    await user.keyboard("{Enter}");
    expect(field.validationMessage).toBe(message);
    expect(field).toHaveFocus();
    expect(field.value).toBe(typed);
    expect(unit.writes).toEqual([]);
    // What the unit holds in full is written: 31 characters of its code page.
    const fits = "é€".padEnd(31, "x");
    await user.tripleClick(field);
    await user.paste(fits);
    expect(field.validationMessage).toBe("");
    await user.keyboard("{Enter}");
    expect(unit.writes).toEqual([{ kind: "string", start: 256, text: fits }]);
  });

});

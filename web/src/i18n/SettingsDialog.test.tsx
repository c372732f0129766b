// @vitest-environment jsdom
import { act, fireEvent, render, screen } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { beforeEach, describe, expect, it } from "vitest";
import { SettingsProvider, useSettingsContext } from "../chrome/SettingsContext";
import { LayerRoot } from "../kit";
import { createI18n, languageStorageKey } from "./i18n";
import { SettingsDialog } from "./SettingsDialog";

function Opener() {
  const { setOpen } = useSettingsContext();
  return (
    <button type="button" onClick={() => setOpen(true)}>
      open settings
    </button>
  );
}

async function renderDialog(browserLanguages: string[]) {
  localStorage.clear();
  Object.defineProperty(window.navigator, "languages", { value: browserLanguages, configurable: true });
  const i18n = await createI18n();
  render(
    <I18nextProvider i18n={i18n}>
      <SettingsProvider initialEnabled>
        <LayerRoot>
          <Opener />
          <SettingsDialog />
        </LayerRoot>
      </SettingsProvider>
    </I18nextProvider>,
  );
  fireEvent.click(screen.getByText("open settings"));
  return i18n;
}

beforeEach(() => window.history.replaceState(null, "", "/index.html"));

describe("SettingsDialog", () => {
  it("switches the texts at once and stores the choice", async () => {
    const i18n = await renderDialog(["de-DE"]);
    expect(screen.getByRole("heading", { name: "Inställningar" })).toBeInTheDocument();
    expect(screen.getByText("Språk")).toBeInTheDocument();
    expect(screen.getByRole("radio", { name: "English" })).not.toBeChecked();
    expect(screen.getByRole("radio", { name: "Svenska" })).not.toBeChecked();
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: "English" })));
    expect(screen.getByRole("heading", { name: "Settings" })).toBeInTheDocument();
    expect(screen.getByRole("radio", { name: "English" })).toBeChecked();
    expect(i18n.language).toBe("en");
    expect(localStorage.getItem(languageStorageKey)).toBe("en");
  });

  it("checks neither radio for a regional code", async () => {
    await renderDialog(["en-GB"]);
    expect(screen.getByRole("heading", { name: "Settings" })).toBeInTheDocument();
    expect(screen.getByRole("radio", { name: "English" })).not.toBeChecked();
    expect(screen.getByRole("radio", { name: "Svenska" })).not.toBeChecked();
  });

  it("checks the current language", async () => {
    await renderDialog(["sv"]);
    expect(screen.getByRole("radio", { name: "Svenska" })).toBeChecked();
  });
});

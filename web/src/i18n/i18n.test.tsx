// @vitest-environment jsdom
import { render } from "@testing-library/react";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { I18nextProvider } from "react-i18next";
import { afterEach, describe, expect, it } from "vitest";
import { createI18n, languageStorageKey, resources } from "./i18n";
import { RichText } from "./RichText";
import keyList from "./testdata/keys.json";

type Table = { [name: string]: string | Table };

function flatten(table: Table, prefix = ""): Record<string, string> {
  const flat: Record<string, string> = {};
  for (const [name, value] of Object.entries(table)) {
    if (typeof value === "string") flat[prefix + name] = value;
    else Object.assign(flat, flatten(value, `${prefix}${name}.`));
  }
  return flat;
}

const tables = {
  en: { text: flatten(resources.en.text), richtext: flatten(resources.en.richtext) },
  sv: { text: flatten(resources.sv.text), richtext: flatten(resources.sv.richtext) },
};

const marks = (text: string) => [...(text.match(/\{\{[^}]+\}\}|<\/?[a-z]+>/g) ?? [])].sort();

describe("tables", () => {
  it.each(["en", "sv"] as const)("%s holds exactly the listed keys", (lang) => {
    expect(Object.keys(tables[lang].text).sort()).toEqual([...keyList.text].sort());
    expect(Object.keys(tables[lang].richtext).sort()).toEqual([...keyList.richtext].sort());
    expect(keyList.text.length).toBe(801);
    expect(keyList.richtext.length).toBe(15);
  });

  it("gives every Swedish text the English placeholders, markup and line breaks", () => {
    for (const ns of ["text", "richtext"] as const) {
      for (const [key, english] of Object.entries(tables.en[ns])) {
        const swedish = tables.sv[ns][key]!;
        expect({ key, marks: marks(swedish) }).toEqual({ key, marks: marks(english) });
        expect({ key, lines: swedish.split("\n").length }).toEqual({ key, lines: english.split("\n").length });
        expect({ key, empty: swedish === "" }).toEqual({ key, empty: english === "" });
      }
    }
  });

  it("uses markup only in rich texts", () => {
    for (const [key, text] of Object.entries(tables.en.text)) expect({ key, markup: /<\/?(strong|em|p|br|i)>/.test(text) }).toEqual({ key, markup: false });
  });

  it("takes the unit texts over unchanged", () => {
    for (const [key, text] of Object.entries(tables.en.text)) {
      if (key.startsWith("data_point.unit.")) expect(tables.sv.text[key]).toBe(text);
    }
  });

  it.each([
    ["settings.title", "Settings", "Inställningar"],
    ["settings.language", "Language", "Språk"],
    ["settings.english", "English", "English"],
    ["settings.swedish", "Svenska", "Svenska"],
    ["common.language.english", "English", "Engelska"],
    ["common.language.swedish", "Swedish", "Svenska"],
    ["common.button.cancel", "Cancel", "Avbryt"],
    ["common.button.connect", "Connect", "Anslut"],
    ["common.day.monday", "Mon", "Mån"],
    ["common.zelk.error.silent", "Silent", "Inget svar"],
    ["common.zelk.error.zelkNetError", "ZELK Net error", "ZELKNet fel"],
    ["connect_zelk.connect_to_zelk", "Connect to ZELK", "Anslut till ZELK"],
    ["manager.columns.serialNr", "Serial Nr.", "Serie Nr."],
    ["manager.columns.watchdog", "Watchdog", "Watchdog"],
    ["data_point.true", "on", "på"],
    ["data_point.false", "off", "av"],
    ["data_point.display_name.groupAddress", "ZELK address first half (XX:__)", "ZELK-adress första halvan (XX:__)"],
    ["data_point.display_name.stationAddress", "ZELK address seacond half (__:XX)", undefined],
    ["smoke_configurator.project_action.write_to", "Write to ZK:VORQAN", "Skriv till ZK:VORQAN"],
    ["connect_zelk.error.unknown_connection_level", "Error: Unkown connection level", undefined],
    ["smoke_configurator.parse_error.unknown_langauge", "Unknown langauge id ({{languageId}}).", undefined],
  ])("%s", (key, english, swedish) => {
    expect(tables.en.text[key]).toBe(english);
    if (swedish !== undefined) expect(tables.sv.text[key]).toBe(swedish);
  });

  it("writes the function-test notes with 12:00 in both languages", () => {
    for (const lang of ["en", "sv"] as const) {
      for (const key of ["local_function_test", "invalid_function_test"]) {
        const text = tables[lang].text[`smoke_configurator.parse_error.${key}`]!;
        expect(text).toContain("12:00");
        expect(text).not.toContain("12AM");
      }
    }
    expect(tables.sv.richtext["cfg_uploader.confirm_card.transfer_to_units"]).toBe("Skriv till <strong>{{units}}</strong> enheter?");
  });
});

function setBrowser({ query = "", stored, languages }: { query?: string; stored?: string; languages: string[] }) {
  window.history.replaceState(null, "", `/index.html${query}`);
  localStorage.clear();
  if (stored !== undefined) localStorage.setItem(languageStorageKey, stored);
  Object.defineProperty(window.navigator, "languages", { value: languages, configurable: true });
  Object.defineProperty(window.navigator, "language", { value: languages[0], configurable: true });
}

describe("language detection", () => {
  afterEach(() => setBrowser({ languages: ["en-US"] }));

  it.each([
    ["the query over the stored code", { query: "?lang=en", stored: "sv", languages: ["sv-SE"] }, "en", "Settings"],
    ["the stored code over the browser", { stored: "sv", languages: ["en-US"] }, "sv", "Inställningar"],
    ["the browser's first language", { languages: ["en-GB", "sv"] }, "en-GB", "Settings"],
    ["a German browser, with Swedish texts", { languages: ["de-DE", "en"] }, "de-DE", "Inställningar"],
    ["a regional Swedish code", { languages: ["sv-SE"] }, "sv-SE", "Inställningar"],
  ])("takes %s", async (_, browser, code, title) => {
    setBrowser(browser);
    const i18n = await createI18n();
    expect(i18n.language).toBe(code);
    expect(i18n.t("settings.title")).toBe(title);
    expect(localStorage.getItem(languageStorageKey)).toBe(code);
  });

  it("stores a change of language", async () => {
    setBrowser({ languages: ["de-DE"] });
    const i18n = await createI18n();
    await i18n.changeLanguage("en");
    expect(i18n.t("common.button.cancel")).toBe("Cancel");
    expect(localStorage.getItem(languageStorageKey)).toBe("en");
  });
});

describe("lookups", () => {
  it("fills placeholders, keeps missing ones and does not escape values", async () => {
    setBrowser({ languages: ["en"] });
    const i18n = await createI18n();
    const t = i18n.t.bind(i18n);
    expect(t("data_point.display_name.timerSwitchesDamper#PositionFrom", { numbers: [2] })).toBe("Timer switches damper 2 position from");
    expect(t("data_point.display_name.timerSwitchesDamper#PositionFrom")).toBe("Timer switches damper {{numbers.0}} position from");
    expect(t("common.visualization.hidden_values", { value: 3 })).toBe("3 hidden values");
    expect(t("smoke_configurator.parse_error.generic_error", { error: "can't & <won't>" })).toBe("An error occured: can't & <won't>");
    expect(t("common.button.cancle")).toBe("common.button.cancle");
    expect(t(["modbus_helper.data_point.display_name.analogInput#", "data_point.display_name.analogInput#"], { numbers: [2] })).toBe(
      "Analog input 0-10V 2 - current value",
    );
    expect(t(["modbus_helper.data_point.display_name.ledOk", "data_point.display_name.ledOk"])).toBe("LED - OK");
    expect(t("modbus_helper.data_point.description.silentAmount")).toBe("");
  });

  it("renders the five elements of rich texts and nothing else as markup", async () => {
    setBrowser({ languages: ["en"] });
    const i18n = await createI18n();
    i18n.addResource("en", "richtext", "probe", "a<br>b<strong>c</strong><i>d</i><em>e</em><p>f</p><b>g</b>{{value}}");
    const { container } = render(
      <I18nextProvider i18n={i18n}>
        <RichText i18nKey="probe" values={{ value: "&" }} />
        <span data-testid="plain">{i18n.t("modbus_helper.sorting_description")}</span>
      </I18nextProvider>,
    );
    for (const tag of ["br", "strong", "i", "em", "p"]) expect(container.querySelector(tag)).not.toBeNull();
    expect(container.querySelector("b")).toBeNull();
    expect(container.textContent).toContain("&");
    const { container: scan } = render(
      <I18nextProvider i18n={i18n}>
        <RichText i18nKey="smoke_configurator.module_scanning.start_description" />
      </I18nextProvider>,
    );
    expect([...scan.querySelectorAll("p")].map((p) => p.textContent)).toEqual([
      "This looks for modules on the ZELK bus.",
      "They can then be added to a new project.",
    ]);
  });
});

// Literal keys in the source: lookups `t("…")`, `i18nKey="…"` and
// `i18nKey: "…"`.
function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(ts|tsx)$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

describe("source", () => {
  it("looks up only keys that the tables hold", () => {
    const known = new Set([...Object.keys(tables.en.text), ...Object.keys(tables.en.richtext)]);
    const pattern = /(?:\bt\(\s*|i18nKey(?:=|:\s*)\{?\s*|\bTextKey\(\s*)["'`]([a-z_]+(?:\.[A-Za-z0-9_#-]+)+)["'`]/g;
    const unknown: string[] = [];
    let seen = 0;
    for (const file of sourceFiles(join(__dirname, ".."))) {
      for (const match of readFileSync(file, "utf8").matchAll(pattern)) {
        seen++;
        if (!known.has(match[1]!)) unknown.push(`${file}: ${match[1]}`);
      }
    }
    expect(unknown).toEqual([]);
    expect(seen).toBeGreaterThan(0);
  });
});

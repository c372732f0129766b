// @vitest-environment jsdom
import { act, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { StrictMode } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { ApiServerConnection } from "../api/apiServerConnection";
import { ZelkBusConnection } from "../api/zelkBusConnection";
import { ZelkUnitConnection } from "../api/zelkUnitConnection";
import { ZelkUnitConnectionContext } from "../connection/ZelkConnectionContext";
import { MockApi } from "../../tests/support/mockApi";
import { FakeUnit } from "../../tests/support/dff/fakeUnit";
import { loadFixtureForm } from "../../tests/support/dff/fixtures";
import { DffViewer } from "./DffViewer";
import { useLoggerContext } from "./LoggerContext";

const font = { "Font.Color": "clBlack", "Font.Height": -11, "Font.Name": "Arial", "Font.Style": [] };
const layout = { Left: 10, Top: 10, Width: 80, Height: 21 };
const form = (...children: object[]) => ({ Type: "TZELKForm", Name: "F", ClientWidth: 400, ClientHeight: 200, ...font, Children: children });
const edit = (props: object) => ({ Type: "TVSEdit", Name: "E", ...layout, NumericType: "ntUnsigned", ParamMaskStr: "FFFF", ParameterNr: 20, Scale: 1, SilentColor: "clSilver", Children: [], ...props });

function show(dffJson: unknown, unit: FakeUnit | null = new FakeUnit()) {
  render(
    <StrictMode>
      <ZelkUnitConnectionContext.Provider value={unit?.asConnection()}>
        <DffViewer dffJson={dffJson} />
      </ZelkUnitConnectionContext.Provider>
    </StrictMode>,
  );
  return unit;
}

const control = (name: string) => document.querySelector<HTMLElement>(`[data-type] input[data-name="${name}"]`);
const byType = (type: string) => [...document.querySelectorAll<HTMLElement>(`[data-type="${type}"]`)];
const fieldOf = (type: string, index = 0) => within(byType(type)[index]).getByRole("textbox") as HTMLInputElement;

/** A number field on RAM 20 holding 5 and a text field on text 256 holding "Hall 1", both shown. */
async function showNumberAndText() {
  const unit = new FakeUnit();
  unit.set("ram", 20, 5);
  unit.texts.set(256, "Hall 1");
  show(form(edit({}), { Type: "TVSText", Name: "T", ...layout, Top: 50, ParameterNr: 256, TextType: "mtMemText", Children: [] }), unit);
  const number = fieldOf("TVSEdit");
  const text = fieldOf("TVSText");
  await waitFor(() => expect([number.value, text.value]).toEqual(["5", "Hall 1"]));
  return { unit, number, text };
}

async function openLog() {
  fireEvent.doubleClick(await screen.findByTestId("param-strip-errors"));
  return screen.getByTestId("dff-log");
}

describe("DffViewer", () => {
  it("draws the fixture form with every class and logs nothing", async () => {
    const unit = new FakeUnit();
    unit.set("ram", 20, 0x0134);
    show(loadFixtureForm("all-classes"), unit);
    await waitFor(() => expect(fieldOf("TVSEdit").value).toBe("3"));
    expect(screen.queryByTestId("param-strip-errors")).toBeNull();
    expect(byType("TContainer")[0]).toHaveStyle({ display: "none" });
    expect(screen.getByRole("tab", { name: "Settings" })).toHaveAttribute("aria-selected", "true");
    expect(control("x")).toBeNull();
  });

  it("shows Loading until the tree is checked", () => {
    // Without effects the check never runs, as before the first paint.
    expect(renderToStaticMarkup(<DffViewer dffJson={form()} />)).toMatch(/>web_dff\.loading\.\.\.</);
  });

  it("shows the masked value and writes the deposit of a typed number", async () => {
    const unit = new FakeUnit();
    unit.set("ram", 20, 0x1234);
    show(form(edit({ ParamMaskStr: "00F0" })), unit);
    const field = fieldOf("TVSEdit");
    await waitFor(() => expect(field.value).toBe("3"));
    const user = userEvent.setup();
    await user.click(field);
    await user.clear(field);
    await user.type(field, "5{Enter}");
    expect(unit.writes).toEqual([{ kind: "parameter", memory: "ram", parameter: 20, value: 0x1254 }]);
    await waitFor(() => expect(field.value).toBe("5"));
    expect(field).not.toHaveFocus();
  });

  it("takes a change that comes in the same task as the focus, as a script's typing does", async () => {
    const { unit, number, text } = await showNumberAndText();
    const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    for (const [input, typed] of [[number, "9"], [text, "Hall 2"]] as const) {
      act(() => {
        input.focus();
        setValue.call(input, typed);
        input.dispatchEvent(new Event("input", { bubbles: true }));
      });
      await userEvent.setup().keyboard("{Enter}");
    }
    expect(unit.writes).toEqual([
      { kind: "parameter", memory: "ram", parameter: 20, value: 9 },
      { kind: "string", start: 256, text: "Hall 2" },
    ]);
  });

  it("refuses what a field does not take and keeps an invalid text from being written", async () => {
    const unit = new FakeUnit();
    unit.set("ram", 20, 0x1054);
    show(form(edit({ NumericType: "ntHexadecimal", ParamMaskStr: "0FF0" })), unit);
    const field = fieldOf("TVSEdit");
    await waitFor(() => expect(field.value).toBe("05"));
    const user = userEvent.setup();
    await user.tripleClick(field);
    await user.keyboard("G");
    expect(field.value).toBe("05");
    await user.tripleClick(field);
    await user.keyboard("100{Enter}");
    expect(field.value).toBe("100");
    expect(field.validationMessage).toBe("Value must be less than 255");
    expect(unit.writes).toEqual([]);
    expect(field).toHaveFocus();
    await user.keyboard("{Escape}");
    expect(field).not.toHaveFocus();
    expect(field.value).toBe("05");
  });

  it("reads a comma as the point of a scaled field", async () => {
    const unit = new FakeUnit();
    unit.set("eeprom", 21, 215);
    show(form(edit({ NumericType: "ntDecimal", MemoryType: "mtEEprom", ParameterNr: 21, Scale: 0.1, Decimals: 1 })), unit);
    const field = fieldOf("TVSEdit");
    await waitFor(() => expect(field.value).toBe("21.5"));
    const user = userEvent.setup();
    await user.tripleClick(field);
    await user.keyboard("21,7{Enter}");
    expect(unit.writes).toEqual([{ kind: "parameter", memory: "eeprom", parameter: 21, value: 217 }]);
  });

  it("writes a text typed again once the unit changed it since the focus, and nothing where the unit holds it", async () => {
    const { unit, number, text } = await showNumberAndText();
    const user = userEvent.setup();
    for (const [field, start, other] of [[number, "5", "7"], [text, "Hall 1", "Hall 2"]] as const) {
      // Typed back to what the unit holds: nothing to write.
      const before = unit.writes.length;
      await user.click(field);
      await user.keyboard(`{End}{Backspace}${start.at(-1)}{Enter}`);
      expect(unit.writes).toHaveLength(before);
      // The unit changes while the field is edited; the text on screen is what Enter writes.
      await user.click(field);
      if (field === number) unit.set("ram", 20, 7);
      else unit.texts.set(256, other);
      act(() => unit.poll());
      await user.keyboard(`{End}{Backspace}${start.at(-1)}{Enter}`);
    }
    expect(unit.writes).toEqual([
      { kind: "parameter", memory: "ram", parameter: 20, value: 5 },
      { kind: "string", start: 256, text: "Hall 1" },
    ]);
  });

  it("joins a 32-bit field from P and P + 1 and writes the high word first", async () => {
    const unit = new FakeUnit();
    unit.set("ram", 10, 0x0001);
    unit.set("ram", 11, 0x0002);
    show(form(edit({ Type: "TVSEdit32", ParamMaskStr: "FFFFFFFF", ParameterNr: 10 })), unit);
    const field = fieldOf("TVSEdit32");
    await waitFor(() => expect(field.value).toBe("65538"));
    const user = userEvent.setup();
    await user.tripleClick(field);
    await user.keyboard("196612{Enter}");
    expect(unit.writes).toEqual([
      { kind: "parameter", memory: "ram", parameter: 10, value: 3 },
      { kind: "parameter", memory: "ram", parameter: 11, value: 4 },
    ]);
  });

  it("shows an error answer to either half of a 32-bit write as the field's error", async () => {
    const unit = new FakeUnit();
    unit.answerWrite = (write) => (write.kind === "parameter" && write.parameter === 11 ? { type: "error", error: "silent" } : { type: "ok", value: 0 });
    show(form(edit({ Type: "TVSEdit32", ParamMaskStr: "FFFFFFFF", ParameterNr: 10 })), unit);
    const field = fieldOf("TVSEdit32");
    await waitFor(() => expect(field.value).toBe("0"));
    const user = userEvent.setup();
    await user.tripleClick(field);
    await user.keyboard("7{Enter}");
    await waitFor(() => expect(byType("TVSEdit32")[0].style.backgroundColor).toBe("silver"));
  });

  it("colours a field by its read errors and limits", async () => {
    const unit = new FakeUnit();
    unit.set("ram", 20, { type: "error", error: "silent" });
    unit.set("ram", 21, 5);
    unit.set("ram", 22, 50);
    const limits = { MinVal: 10, MaxVal: 20, MinColor: "clAqua", MaxColor: "clYellow" };
    show(form(edit({ Name: "A" }), edit({ Name: "B", ParameterNr: 21, ...limits }), edit({ Name: "C", ParameterNr: 22, ...limits })), unit);
    const [silent, low, high] = byType("TVSEdit");
    await waitFor(() => expect(silent.style.backgroundColor).toBe("silver"));
    await waitFor(() => expect(low.style.backgroundColor).toBe("aqua"));
    await waitFor(() => expect(high.style.backgroundColor).toBe("yellow"));
  });

  it("shows a write at once, then logs a failed request and falls back to not read", async () => {
    const unit = new FakeUnit();
    unit.set("ram", 20, 7);
    show(form(edit({})), unit);
    const field = fieldOf("TVSEdit");
    await waitFor(() => expect(field.value).toBe("7"));
    unit.answerWrite = () => {
      throw new Error("network down");
    };
    const user = userEvent.setup();
    await user.tripleClick(field);
    await user.keyboard("9{Enter}");
    await waitFor(() => expect(field.value).toBe("0"));
    expect(within(await openLog()).getByText(/Error: network down$/)).toBeInTheDocument();
    act(() => unit.poll());
    await waitFor(() => expect(field.value).toBe("7"));
  });

  it("writes the bit of a check box and shows its captions and colours", async () => {
    const unit = new FakeUnit();
    unit.set("ram", 20, 0);
    const box = { Type: "TVSCheckbox", Name: "C", ...layout, ParamMaskStr: "0004", ParameterNr: 20, Caption: "c", ActiveCaption: "on", PassiveCaption: "off", ActiveColor: "clLime", PassiveColor: "clRed", Children: [] };
    show(form(box), unit);
    const checkbox = await screen.findByRole("checkbox");
    await screen.findByText("off");
    expect(byType("TVSCheckbox")[0].style.backgroundColor).toBe("red");
    await userEvent.setup().click(checkbox);
    expect(unit.writes).toEqual([{ kind: "bit", memory: "ram", parameter: 20, bit: 2, value: true }]);
    await screen.findByText("on");
    expect(checkbox).toBeChecked();
    expect(byType("TVSCheckbox")[0].style.backgroundColor).toBe("lime");
  });

  it("logs a check box bound to several bits and disables one that only reads", async () => {
    const box = { Type: "TVSCheckbox", Name: "C", ...layout, ParamMaskStr: "0006", CommType: "ctRead", Children: [] };
    show(form(box));
    expect(await screen.findByRole("checkbox")).toBeDisabled();
    expect(within(await openLog()).getByText(/Multiple bit bitmask used in useParameterBit$/)).toBeInTheDocument();
  });

  it("selects the radio item of the masked value and writes a chosen one", async () => {
    const unit = new FakeUnit();
    unit.set("ram", 20, 0x0305);
    const group = { Type: "TVSRadioGroup", Name: "G", ...layout, Height: 90, ParamMaskStr: "0F00", ParameterNr: 20, Columns: 2, "Items.Strings": ["a", "b", "c"], "Values.Strings": ["1", "2", "3"], Children: [] };
    show(form(group), unit);
    await waitFor(() => expect(screen.getByRole("radio", { name: "c" })).toBeChecked());
    const radios = screen.getAllByRole("radio");
    expect(radios.map((r) => (r as HTMLInputElement).name)).toEqual(["G", "G", "G"]);
    await userEvent.setup().click(screen.getByRole("radio", { name: "a" }));
    expect(unit.writes).toEqual([{ kind: "parameter", memory: "ram", parameter: 20, value: 0x0105 }]);
  });

  it("selects no radio item when the value matches none", async () => {
    const unit = new FakeUnit();
    unit.set("ram", 1, 9);
    show(form({ Type: "TVSRadioGroup", Name: "G", ...layout, ParamMaskStr: "F", "Items.Strings": ["a"], "Values.Strings": ["1"], Children: [] }), unit);
    await waitFor(() => expect(unit.subscriptions).toBe(1));
    await act(() => Promise.resolve());
    expect(screen.getByRole("radio", { name: "a" })).not.toBeChecked();
  });

  it("binds a text field to its text and writes it on Enter", async () => {
    const unit = new FakeUnit();
    unit.texts.set(256, "Hall 1");
    show(form({ Type: "TVSText", Name: "T", ...layout, ParameterNr: 256, TextType: "mtMemText", Children: [] }), unit);
    const field = fieldOf("TVSText");
    await waitFor(() => expect(field.value).toBe("Hall 1"));
    const user = userEvent.setup();
    await user.click(field);
    await user.type(field, "b{Enter}");
    expect(unit.writes).toEqual([{ kind: "string", start: 256, text: "Hall 1b" }]);
  });

  it("shows the type enquiry green, and red while it fails", async () => {
    const unit = new FakeUnit();
    show(form({ Type: "TVSVersion", Name: "V", SilentString: "-", Children: [] }), unit);
    const version = byType("TVSVersion")[0];
    await screen.findByText("NW7 1.2.3");
    expect(version.style).toMatchObject({ backgroundColor: "green", width: "180px", height: "28px" });
    unit.typeAnswer = { type: "error", error: "silent" };
    act(() => unit.poll());
    await waitFor(() => expect(version.style.backgroundColor).toBe("red"));
  });

  it("keeps a version indicator's own size", async () => {
    show(form({ Type: "TVSVersion", Name: "V", SilentString: "-", Left: 5, Top: 6, Width: 300, Height: 40, Children: [] }));
    await screen.findByText("NW7 1.2.3");
    expect(byType("TVSVersion")[0].style).toMatchObject({ left: "5px", top: "6px", width: "300px", height: "40px" });
  });

  it("shows the hovered control in the parameter strip", async () => {
    show(form(edit({ ParamMaskStr: "00f0" }), { Type: "TVSText", Name: "T", ...layout, Top: 50, ParameterNr: 256, TextType: "mtMemText", Children: [] }));
    const memory = await screen.findByTestId("param-strip-memory");
    const address = () => [...screen.getByTestId("param-strip-address").children].map((e) => e.textContent);
    expect(memory).toHaveTextContent("MEM");
    expect(address()).toEqual(["WEB_DFF.PARAM", "WEB_DFF.MASK"]);
    fireEvent.mouseEnter(byType("TVSEdit")[0]);
    expect(memory).toHaveTextContent("RAM");
    expect(address()).toEqual(["0x0014", "0x00F0"]);
    fireEvent.mouseLeave(byType("TVSEdit")[0]);
    fireEvent.mouseEnter(byType("TVSText")[0]);
    expect(memory).toHaveTextContent("EEPROM");
    expect(address()).toEqual(["0x0100-0x0110"]);
    fireEvent.mouseLeave(byType("TVSText")[0]);
    expect(memory).toHaveTextContent("MEM");
  });

  it("logs a control's problems once and shows them in the log view over the living form", async () => {
    const unit = new FakeUnit();
    const label = { Type: "TLabel", Name: "L", ...layout, ...font, "Font.Name": "Tahoma", Cursor: "crDrag", Caption: "x", Children: [] };
    show(form(label, { Type: "TButton", Name: "Button1", Children: [] }, edit({})), unit);
    const log = await openLog();
    const lines = within(log).getAllByText(/^\[\d\d:\d\d:\d\d\] /).map((e) => e.textContent!.slice(11));
    expect(lines).toEqual([
      expect.stringMatching(/^root\.Button1 \S+: /),
      "Unsupported Font.Name: 'Tahoma' (L)",
      "Cursor 'crDrag' not impelemented (L)",
    ]);
    expect(screen.getByTestId("dff-viewer").querySelector("[data-type=TZELKForm]")).not.toBeVisible();
    expect(unit.subscriptions).toBe(1);
    await userEvent.setup().click(within(log).getByRole("button"));
    expect(screen.queryByTestId("dff-log")).toBeNull();
    expect(byType("TZELKForm")[0]).toBeVisible();
  });

  it("keeps bound controls working in a form whose root failed, without a strip", async () => {
    const unit = new FakeUnit();
    unit.set("ram", 20, 4);
    show({ ...form(edit({})), "Font.Name": undefined }, unit);
    const field = fieldOf("TVSEdit");
    await waitFor(() => expect(field.value).toBe("4"));
    expect(byType("TPlaceholder")).toHaveLength(1);
    expect(screen.queryByTestId("param-strip")).toBeNull();
    fireEvent.mouseEnter(byType("TVSEdit")[0]);
    const user = userEvent.setup();
    await user.tripleClick(field);
    await user.keyboard("8{Enter}");
    expect(unit.writes).toHaveLength(1);
  });

  it("draws an empty notebook as a tab track alone", async () => {
    show(form({ Type: "TTabbedNotebook", Name: "N", ...layout, "TabFont.Color": 0, "TabFont.Height": -11, "TabFont.Name": "Arial", Children: [] }));
    const notebook = await waitFor(() => byType("TTabbedNotebook")[0]);
    expect(within(notebook).getByRole("tablist").children).toHaveLength(0);
    expect(screen.queryByTestId("param-strip-errors")).toBeNull();
  });

  it("switches notebook pages, showing only the active one", async () => {
    const page = (caption: string, text: string) => ({ Type: "TTabPage", Caption: caption, Left: 4, Top: 24, Children: [{ Type: "TLabel", ...layout, Caption: text, Children: [] }] });
    show(form({ Type: "TTabbedNotebook", Name: "N", ...layout, Height: 100, "TabFont.Color": 0, "TabFont.Height": -11, "TabFont.Name": "Arial", Children: [page("one", "first"), page("two", "second")] }));
    await screen.findByText("first");
    expect(screen.queryByText("second")).toBeNull();
    await userEvent.setup().click(screen.getByRole("tab", { name: "two" }));
    expect(screen.getByText("second")).toBeInTheDocument();
    expect(screen.queryByText("first")).toBeNull();
  });

  it("logs a control's problems once however often its notebook page is shown", async () => {
    const label = (font: string) => ({ Type: "TLabel", ...layout, "Font.Name": font, Caption: font, Children: [] });
    const page = (caption: string, font: string) => ({ Type: "TTabPage", Caption: caption, Left: 4, Top: 24, Children: [label(font)] });
    show(form({ Type: "TTabbedNotebook", Name: "N", ...layout, Height: 100, "TabFont.Color": 0, "TabFont.Height": -11, "TabFont.Name": "Arial", Children: [page("one", "Tahoma"), page("two", "Verdana")] }));
    await screen.findByText("Tahoma");
    const user = userEvent.setup();
    for (const tab of ["two", "one", "two", "one"]) {
      await user.click(screen.getByRole("tab", { name: tab }));
      await screen.findByText(tab === "one" ? "Tahoma" : "Verdana");
    }
    const lines = within(await openLog()).getAllByText(/^\[\d\d:\d\d:\d\d\] /).map((e) => e.textContent!.slice(11));
    expect(lines).toEqual(["Unsupported Font.Name: 'Tahoma' ()", "Unsupported Font.Name: 'Verdana' ()"]);
  });

  it("draws a line through its points and an image from its picture data", async () => {
    const picture = "\u0007TBitmap\u0004\u0000\u0000\u0000BM";
    show(form({ Type: "TLine", Name: "Ln", ...layout, PointCount: 2, Points: [10, 20, 30, 40], "Pen.Width": 1, Children: [] }, { Type: "TImage", Name: "I", ...layout, "Picture.Data": picture, Children: [] }));
    const polyline = await waitFor(() => document.querySelector("polyline")!);
    expect(polyline.getAttribute("points")).toBe("20.5,10.5 40.5,30.5");
    expect(screen.getByAltText("DFF Image")).toHaveAttribute("src", `data:image/bmp;base64,${btoa("BM")}`);
  });

  it("draws the form without values and writes nothing without a unit connection", async () => {
    show(form(edit({})), null);
    const field = await waitFor(() => fieldOf("TVSEdit"));
    const user = userEvent.setup();
    await user.tripleClick(field);
    await user.keyboard("8{Enter}");
    expect(field.value).toBe("0");
  });
});

describe("DffViewer against the API", () => {
  let api: MockApi;
  beforeAll(async () => {
    api = await MockApi.start();
  });
  afterAll(() => api.close());
  beforeEach(() => {
    api.reset();
    // A parameter of 215 and the text "Hall 1"; a write answers what it wrote.
    api.on("GET", /\/ram\/param\/\d+$/, { json: { data: 215 } });
    api.on("GET", /\/eeprom\/string\//, { json: { data: "Hall 1" } });
    api.on("PUT", /./, (request) => ({ json: { ...JSON.parse(request.body), write_successful: true } }));
  });

  function showOnApi(dffJson: unknown) {
    const bus = new ZelkBusConnection(new ApiServerConnection(api.serverAddress, api.token), { type: "net", socketAddr: "127.0.0.1:5502" });
    const view = render(
      <ZelkUnitConnectionContext.Provider value={new ZelkUnitConnection(bus, { group: 0, station: 1 })}>
        <DffViewer dffJson={dffJson} />
      </ZelkUnitConnectionContext.Provider>,
    );
    return { view, bus };
  }

  const writes = () => api.requestsTo("PUT").map((r) => [r.path, r.body]);
  // Reads go on every 251 ms: two more after an action let any write it sent arrive first.
  const twoMoreReads = async () => {
    const seen = api.requestsTo("GET").length;
    await waitFor(() => expect(api.requestsTo("GET").length).toBeGreaterThanOrEqual(seen + 2));
  };

  // Scale 0.1 without decimals shows 215 as "22".
  const withCommType = (commType: string) => (commType === "absent" ? {} : { CommType: commType });
  const numberField = (commType: string) => edit({ ParameterNr: 20, Scale: 0.1, NumericType: "ntDecimal", ...withCommType(commType) });
  const textField = (commType: string) => ({ Type: "TVSText", Name: "T", ...layout, ParameterNr: 256, TextType: "mtMemText", Children: [], ...withCommType(commType) });
  // Texts are read every 10 s; a field beside the text keeps the reads coming.
  const besideText = edit({ Name: "S", Top: 60, ParameterNr: 30, CommType: "ctRead" });
  const writtenBy = {
    "a number field": ["units/00%3A01/ram/param/20", '{"data":230}'],
    "a text field": ["units/00%3A01/eeprom/string/256-272", '{"data":"Hall 1b"}'],
  };

  const commTypes = ["ctRead", "ctReadWrite", "absent"];
  const actions = ["focus and Enter", "focus, type and Enter"];
  const cases = (["a number field", "a text field"] as const).flatMap((control) =>
    commTypes.flatMap((commType) =>
      actions.map((action) => [control, commType, action, commType !== "ctRead" && action !== "focus and Enter" ? "writes the typed value" : "writes nothing"] as const),
    ),
  );

  it.each(cases)("%s with CommType %s, %s: %s", async (control, commType, action, outcome) => {
    const number = control === "a number field";
    const { view } = showOnApi(number ? form(numberField(commType)) : form(textField(commType), besideText));
    const field = fieldOf(number ? "TVSEdit" : "TVSText");
    await waitFor(() => expect(field.value).toBe(number ? "22" : "Hall 1"));
    const user = userEvent.setup();
    if (action === "focus and Enter") {
      await user.click(field);
      await user.keyboard("{Enter}");
    } else if (number) {
      await user.tripleClick(field);
      await user.keyboard("23{Enter}");
    } else {
      await user.type(field, "b{Enter}");
    }
    if (outcome === "writes the typed value") {
      const [path, body] = writtenBy[control];
      await waitFor(() => expect(writes()).toEqual([[`net/127.0.0.1%3A5502/${path}`, body]]));
    } else {
      await twoMoreReads();
      expect(writes()).toEqual([]);
    }
    expect(field).not.toHaveFocus();
    view.unmount();
  });

  it("shows what is read in a field that only reads, also while it has the focus", async () => {
    let value = 215;
    api.on("GET", /\/ram\/param\/20$/, () => ({ json: { data: value } }));
    showOnApi(form(numberField("ctRead")));
    const field = fieldOf("TVSEdit");
    await waitFor(() => expect(field.value).toBe("22"));
    await userEvent.setup().click(field);
    value = 305;
    await waitFor(() => expect(field.value).toBe("31"));
  });

  it("writes nothing for a radio item without a decimal value and logs each such item once", async () => {
    const group = { Type: "TVSRadioGroup", Name: "G", ...layout, Height: 90, ParamMaskStr: "00FF", ParameterNr: 20, "Items.Strings": ["a", "b", "c"], "Values.Strings": ["1", "x"], Children: [] };
    showOnApi(form(group));
    const user = userEvent.setup();
    await twoMoreReads();
    await user.click(screen.getByRole("radio", { name: "b" }));
    await user.click(screen.getByRole("radio", { name: "c" }));
    await twoMoreReads();
    expect(writes()).toEqual([]);
    expect(screen.getByRole("radio", { name: "b" })).not.toBeChecked();
    await user.click(screen.getByRole("radio", { name: "a" }));
    await waitFor(() => expect(writes()).toEqual([["net/127.0.0.1%3A5502/units/00%3A01/ram/param/20", '{"data":1}']]));
    const lines = within(await openLog()).getAllByText(/^\[\d\d:\d\d:\d\d\] /).map((e) => e.textContent!.slice(11));
    expect(lines).toEqual(["Radio item 'b' has no decimal value (G)", "Radio item 'c' has no decimal value (G)"]);
  });
});

describe("useLoggerContext", () => {
  it("fails outside a viewer", () => {
    expect(() => renderHook(() => useLoggerContext())).toThrow("No LoggerContext.Provider found when calling useLoggerContext");
  });
});

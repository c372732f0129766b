import { describe, expect, it } from "vitest";
import { cssColor } from "./colors";
import { controlLook, cursorLook, fontLook, placement } from "./look";

function logged<T>(run: (log: (message: string) => void) => T): { result: T; messages: string[] } {
  const messages: string[] = [];
  return { result: run((message) => messages.push(message)), messages };
}

describe("colours", () => {
  it.each([
    [255, "#ff0000"],
    [16711680, "#0000ff"],
    [0x00ff00, "#00ff00"],
    [0x123456, "#563412"],
    [0, "#000000"],
    ["clBtnFace", "#f0f0f0"],
    ["clInfoBk", "#ffffe1"],
    ["cl3DDkShadow", "#696969"],
    ["clWindow", "white"],
  ] as const)("%s is %s", (value, css) => {
    const { result, messages } = logged((log) => cssColor(value, log));
    expect(result).toBe(css);
    expect(messages).toEqual([]);
  });

  it.each([["clHotLight"], [16777216], [-1], [1.5], ["toString"]])("%s is reported and drawn black", (value) => {
    const { result, messages } = logged((log) => cssColor(value, log));
    expect(result).toBe("black");
    expect(messages).toEqual([`${value} is an unsupported color`]);
  });
});

describe("placement", () => {
  const layout = { Left: 5, Top: 6, Width: 70, Height: 80 };
  it.each([
    [undefined, { left: 5, top: 6, width: 70, height: 80 }],
    ["alNone", { left: 5, top: 6, width: 70, height: 80 }],
    ["alTop", { left: 0, top: 0, right: 0, height: 80 }],
    ["alBottom", { left: 0, bottom: 0, right: 0, height: 80 }],
    ["alLeft", { left: 0, top: 0, bottom: 0, width: 70 }],
    ["alRight", { right: 0, top: 0, bottom: 0, width: 70 }],
    ["alClient", { left: 0, top: 0, right: 0, bottom: 0 }],
  ])("Align %s", (align, expected) => {
    expect(placement({ ...layout, Align: align })).toEqual(expected);
  });

  it("puts a control without position at 0,0 and leaves missing sizes open", () => {
    expect(placement({})).toEqual({ left: 0, top: 0, width: undefined, height: undefined });
  });
});

describe("fonts", () => {
  it.each([
    ["Lucida Sans", { fontFamily: "Lucida Sans, Open Sans, sans-serif" }],
    ["Arial Black", { fontFamily: "Arial Black, Archivo Black, sans-serif", fontWeight: "normal" }],
    ["ARIAL", { fontFamily: "Arial, Open Sans, sans-serif" }],
    ["Arial Unicode MS", { fontFamily: "Arial, Open Sans, sans-serif" }],
    ["System", { fontFamily: "Open Sans, sans-serif", fontWeight: 600 }],
    ["MS Sans Serif", { fontFamily: "Open Sans, sans-serif" }],
  ])("%s", (fontName, expected) => {
    const { result, messages } = logged((log) => fontLook({ "Font.Name": fontName, "Font.Height": -11 }, log));
    expect(result).toEqual({ fontSize: "11px", ...expected });
    expect(messages).toEqual([]);
  });

  it("reports another font name with the control's name", () => {
    const { result, messages } = logged((log) => fontLook({ Name: "Label1", "Font.Name": "Tahoma" }, log));
    expect(result.fontFamily).toBeUndefined();
    expect(messages).toEqual(["Unsupported Font.Name: 'Tahoma' (Label1)"]);
  });

  it.each([
    ["Arial", ["fsBold"], { fontWeight: 700, textDecoration: "none", fontStyle: "normal" }],
    ["Arial", [], { fontWeight: "normal", textDecoration: "none", fontStyle: "normal" }],
    ["Arial", ["fsUnderline", "fsStrikeOut", "fsItalic"], { fontWeight: "normal", textDecoration: "underline line-through", fontStyle: "italic" }],
    ["Arial", ["fsStrikeOut"], { fontWeight: "normal", textDecoration: "line-through", fontStyle: "normal" }],
    ["System", ["fsBold"], { fontWeight: 600, textDecoration: "none", fontStyle: "normal" }],
    ["Arial Black", ["fsBold"], { fontWeight: "normal", textDecoration: "none", fontStyle: "normal" }],
  ])("%s with %j", (fontName, fontStyle, expected) => {
    const { result } = logged((log) => fontLook({ "Font.Name": fontName, "Font.Style": fontStyle }, log));
    expect(result).toMatchObject(expected);
  });

  it("reads the tab font of a notebook under its own prefix", () => {
    const props = { "TabFont.Name": "Arial", "TabFont.Height": -13, "TabFont.Color": 255 };
    const { result } = logged((log) => fontLook(props, log, "TabFont"));
    expect(result).toEqual({ fontSize: "13px", fontFamily: "Arial, Open Sans, sans-serif", color: "#ff0000" });
  });
});

describe("pointers", () => {
  it.each([
    ["crDefault", undefined],
    ["crArrow", "default"],
    ["crCross", "crosshair"],
    ["crIBeam", "text"],
    ["crSizeNESW", "nesw-resize"],
    ["crSizeNS", "ns-resize"],
    ["crSizeNWSE", "nwse-resize"],
    ["crSizeWE", "ew-resize"],
    ["crHourGlass", "wait"],
    ["crNoDrop", "no-drop"],
    ["crHSplit", "col-resize"],
    ["crVSplit", "row-resize"],
    ["crNo", "not-allowed"],
    ["crAppStart", "progress"],
    ["crHelp", "help"],
  ])("%s", (cursor, css) => {
    const { result, messages } = logged((log) => cursorLook({ Cursor: cursor }, log));
    expect(result.cursor).toBe(css);
    expect(messages).toEqual([]);
  });

  it.each(["crUpArrow", "crDrag", "crMultiDrag", "crSQLWait"])("%s is reported", (cursor) => {
    const { messages } = logged((log) => cursorLook({ Name: "Edit1", Cursor: cursor }, log));
    expect(messages).toEqual([`Cursor '${cursor}' not impelemented (Edit1)`]);
  });
});

describe("control look", () => {
  it.each([
    ["TVSEdit", {}, "white"],
    ["TVSEdit32", {}, "white"],
    ["TVSText", {}, "white"],
    ["TZELKForm", {}, "#f0f0f0"],
    ["TLabel", {}, undefined],
    ["TLabel", { Color: "clYellow" }, "yellow"],
  ])("%s %j has the ground %s", (type, props, ground) => {
    const { result } = logged((log) => controlLook(type, props, log));
    expect(result.style.backgroundColor).toBe(ground);
  });

  it("shows the hint only with ShowHint", () => {
    const look = (props: Record<string, unknown>) => logged((log) => controlLook("TLabel", props, log)).result.title;
    expect(look({ Hint: "tip", ShowHint: true })).toBe("tip");
    expect(look({ Hint: "tip", ShowHint: false })).toBeUndefined();
    expect(look({ Hint: "tip" })).toBeUndefined();
  });
});

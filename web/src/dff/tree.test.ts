import { describe, expect, it } from "vitest";
import { loadFixtureForm } from "../../tests/support/dff/fixtures";
import { classSchemas } from "./schema";
import { checkTree, type FormNode } from "./tree";

const font = { "Font.Color": "clBlack", "Font.Height": -11, "Font.Name": "Arial", "Font.Style": [] };
const layout = { Left: 1, Top: 2, Width: 30, Height: 40 };
const form = (children: unknown[], props: Record<string, unknown> = font) => ({ Type: "TZELKForm", Name: "Form1", ...props, Children: children });

function check(root: unknown): { tree: FormNode; messages: string[] } {
  const messages: string[] = [];
  return { tree: checkTree(root, (message) => messages.push(message)), messages };
}

function allTypes(node: FormNode): string[] {
  return [node.type, ...node.children.flatMap(allTypes)];
}

describe("form tree check", () => {
  it("passes the fixture form, which holds every class, without a message", () => {
    const { tree, messages } = check(loadFixtureForm("all-classes"));
    expect(messages).toEqual([]);
    const classes = new Set(allTypes(tree));
    for (const name of Object.keys(classSchemas).filter((c) => c !== "TPlaceholder")) expect(classes).toContain(name);
  });

  it("turns a child of an unknown class into a placeholder logged under its name", () => {
    const button = { Type: "TButton", Name: "Button1", ...layout, Caption: "Go", Children: [{ Type: "TLabel", Name: "Inner", ...layout, ...font, Caption: "x", Children: [] }] };
    const { tree, messages } = check(form([button]));
    expect(messages).toHaveLength(1);
    expect(messages[0]).toMatch(/^root\.Button1 \S+: /);
    const placeholder = tree.children[0];
    expect(placeholder.type).toBe("TPlaceholder");
    expect(placeholder.props).toMatchObject({ Type: "TPlaceholder", Name: "Button1", Caption: "Go", Left: 1 });
    expect(placeholder.children.map((c) => c.type)).toEqual(["TLabel"]);
  });

  it("logs one entry per issue with the path inside the node", () => {
    const label = { Type: "TLabel", Name: "Label3", Left: 0, Top: 0, Width: 5, Children: [] };
    const panel = { Type: "TPanel", Name: "Panel1", ...layout, Children: [label] };
    const { tree, messages } = check(form([panel]));
    expect(messages.map((m) => m.split(" ")[0]).sort()).toEqual(["root.Panel1.Label3.Caption", "root.Panel1.Label3.Height"]);
    expect(tree.children[0].type).toBe("TPanel");
    expect(tree.children[0].children[0].type).toBe("TPlaceholder");
  });

  it("names unnamed children by their index", () => {
    const { messages } = check(form([{ Type: "TLabel", ...layout, Caption: "a", Children: [] }, { Type: "TLabel", ...layout, Children: [] }]));
    expect(messages).toHaveLength(1);
    expect(messages[0]).toMatch(/^root\.1\.Caption /);
  });

  it("makes the whole form a placeholder holding its children when the root lacks its font", () => {
    const label = { Type: "TLabel", Name: "L", ...layout, ...font, Caption: "x", Children: [] };
    const { tree, messages } = check(form([label], { ClientWidth: 100 }));
    expect(tree.type).toBe("TPlaceholder");
    expect(tree.props.ClientWidth).toBe(100);
    expect(tree.children.map((c) => c.type)).toEqual(["TLabel"]);
    expect(messages.map((m) => m.split(" ")[0]).sort()).toEqual([
      "root.Font.Color",
      "root.Font.Height",
      "root.Font.Name",
      "root.Font.Style",
    ]);
  });

  const failing: { name: string; node: Record<string, unknown>; issueAt: string }[] = [
    { name: "ParentFont true", node: { Type: "TLabel", ...layout, Caption: "x", ParentFont: true }, issueAt: "root.0.ParentFont" },
    { name: "an unknown colour name", node: { Type: "TLabel", ...layout, Caption: "x", Color: "clHotLight" }, issueAt: "root.0.Color" },
    { name: "a colour above 0xFFFFFF", node: { Type: "TPanel", ...layout, Color: 16777216 }, issueAt: "root.0.Color" },
    { name: "a mask that is not hex", node: { Type: "TVSCheckbox", ...layout, ParamMaskStr: "0x10" }, issueAt: "root.0.ParamMaskStr" },
    { name: "a text control outside text memory", node: { Type: "TVSText", ...layout, TextType: "mtRam" }, issueAt: "root.0.TextType" },
    { name: "an edit in text memory", node: { Type: "TVSEdit", ...layout, NumericType: "ntSigned", ParamMaskStr: "FF", Scale: 1, MemoryType: "mtMemText" }, issueAt: "root.0.MemoryType" },
    { name: "a notebook holding a label", node: { Type: "TTabbedNotebook", ...layout, "TabFont.Color": 0, "TabFont.Height": -11, "TabFont.Name": "Arial", Children: [{ Type: "TLabel", ...layout, Caption: "x", Children: [] }] }, issueAt: "root.0.Children.0.Type" },
    { name: "a fractional pen width", node: { Type: "TLine", ...layout, PointCount: 2, Points: [0, 0, 1, 1], "Pen.Width": 1.5 }, issueAt: "root.0.Pen.Width" },
    { name: "an unknown font style", node: { Type: "TGroupBox", ...layout, "Font.Style": ["fsShadow"] }, issueAt: "root.0.Font.Style.0" },
    { name: "a missing type", node: { Name: "" }, issueAt: "root.0.Type" },
    { name: "a radio group without a name", node: { Type: "TVSRadioGroup", ...layout, "Items.Strings": [], "Values.Strings": [], ParamMaskStr: "1" }, issueAt: "root.0.Name" },
  ];
  it.each(failing)("refuses $name", ({ node, issueAt }) => {
    const { tree, messages } = check(form([{ Children: [], ...node }]));
    expect(tree.children[0].type).toBe("TPlaceholder");
    expect(messages).toHaveLength(1);
    expect(messages[0].startsWith(`${issueAt} `)).toBe(true);
  });

  it.each([
    { name: "ParentFont false", node: { Type: "TLabel", ...layout, Caption: "x", ParentFont: false } },
    { name: "an empty notebook", node: { Type: "TTabbedNotebook", ...layout, "TabFont.Color": 0, "TabFont.Height": -11, "TabFont.Name": "Arial", Children: [] } },
    { name: "unlisted properties", node: { Type: "TBevel", ...layout, TabOrder: 3, Visible: false } },
    { name: "a colour integer", node: { Type: "TPanel", ...layout, Color: 0xffffff } },
  ])("accepts $name", ({ node }) => {
    const { tree, messages } = check(form([{ ...node, Children: [] }]));
    expect(messages).toEqual([]);
    expect(tree.children[0].type).toBe(node.Type);
    expect(tree.children[0].props).toMatchObject(node.Type === "TTabbedNotebook" ? {} : node);
  });

  it("makes a value that is not an object a bare placeholder", () => {
    const { tree, messages } = check(form(["text", null]));
    expect(tree.children.map((c) => c.props)).toEqual([{ Type: "TPlaceholder" }, { Type: "TPlaceholder" }]);
    expect(messages.map((m) => m.split(" ")[0])).toEqual(["root.0", "root.1"]);
  });

  it("identifies siblings by name, else by the hash of their JSON text, and keeps keys apart", () => {
    const unnamed = { Type: "TBevel", ...layout, Children: [] };
    const { tree } = check(form([{ ...unnamed, Name: "B1" }, unnamed, { ...unnamed, Left: 9 }, unnamed]));
    const keys = tree.children.map((c) => c.key);
    expect(keys[0]).toBe("B1");
    expect(keys[1]).toMatch(/^#\d+$/);
    expect(keys[2]).not.toBe(keys[1]);
    expect(new Set(keys).size).toBe(4);
  });
});

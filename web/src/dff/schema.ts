// The checks a form node must pass to be drawn as its class: one schema per
// class, built from the base properties and the two shared groups. Unlisted
// properties are kept but not looked at.

import { z } from "zod";
import { colorNames, maxColorNumber, type ColorName } from "./colors";

const colorNameList = Object.keys(colorNames) as [ColorName, ...ColorName[]];
export const colorSchema = z.union([z.enum(colorNameList), z.number().int().min(0).max(maxColorNumber)], {
  error: "Expected a colour name or a number from 0 to 16777215",
});

const alignSchema = z.enum(["alNone", "alTop", "alBottom", "alLeft", "alRight", "alClient"]);
const fontStyleSchema = z.array(z.enum(["fsBold", "fsItalic", "fsUnderline", "fsStrikeOut"]));
const cursorSchema = z.enum([
  "crDefault", "crArrow", "crCross", "crIBeam", "crSizeNESW", "crSizeNS", "crSizeNWSE", "crSizeWE", "crUpArrow",
  "crHourGlass", "crDrag", "crNoDrop", "crHSplit", "crVSplit", "crMultiDrag", "crSQLWait", "crNo", "crAppStart", "crHelp",
]);
const alignmentSchema = z.enum(["taCenter", "taLeftJustify", "taRightJustify"]);
const commTypeSchema = z.enum(["ctRead", "ctReadWrite", "ctWrite"]);
// Bound number and bit controls live in RAM or EEPROM; texts have their own type.
const boundMemorySchema = z.enum(["mtRam", "mtEEprom"]);
const numericTypeSchema = z.enum(["ntDecimal", "ntSignedDecimal", "ntUnsigned", "ntSigned", "ntHexadecimal"]);
const hexTextSchema = z.string().regex(/^[0-9A-Fa-f]+$/, "Expected hexadecimal text");
const positiveInt = z.number().int().positive();

const base = {
  Type: z.string(),
  Name: z.string().optional(),
  Color: colorSchema.optional(),
  Hint: z.string().optional(),
  Cursor: cursorSchema.optional(),
  ShowHint: z.boolean().optional(),
  Align: alignSchema.optional(),
  Width: z.number().optional(),
  Height: z.number().optional(),
  Left: z.number().optional(),
  Top: z.number().optional(),
  "Font.Color": colorSchema.optional(),
  "Font.Height": z.number().optional(),
  "Font.Name": z.string().optional(),
  "Font.Style": fontStyleSchema.optional(),
};

const fullLayout = { Width: z.number(), Height: z.number(), Left: z.number(), Top: z.number() };
// A control that follows its parent's font is not supported: the form gives
// every control its own.
const fontGroup = { ParentFont: z.literal(false).optional() };

const boundNumber = {
  CommType: commTypeSchema.optional(),
  Decimals: z.number().optional(),
  MemoryType: boundMemorySchema.optional(),
  NumericType: numericTypeSchema,
  ParamMaskStr: hexTextSchema,
  ParameterNr: z.number().optional(),
  MaxColor: colorSchema.optional(),
  MaxVal: z.number().optional(),
  MinColor: colorSchema.optional(),
  MinVal: z.number().optional(),
  Scale: z.number(),
  Offset: z.number().optional(),
  SilentColor: colorSchema.optional(),
};

// A class's own entries replace the base's of the same name.
const node = <T extends z.core.$ZodLooseShape>(shape: T) =>
  z.looseObject({ ...base, ...shape } as Omit<typeof base, keyof T> & T);

export const classSchemas = {
  TZELKForm: node({
    ClientHeight: z.number().optional(),
    ClientWidth: z.number().optional(),
    "Font.Color": colorSchema,
    "Font.Height": z.number(),
    "Font.Name": z.string(),
    "Font.Style": fontStyleSchema,
  }),
  TVSVersion: node({
    SilentColor: colorSchema.optional(),
    SilentString: z.string(),
    NotSilentColor: colorSchema.optional(),
  }),
  TLabel: node({ ...fullLayout, ...fontGroup, Caption: z.string(), Alignment: alignmentSchema.optional() }),
  TImage: node({ ...fullLayout, "Picture.Data": z.string() }),
  TContainer: node({ ...fullLayout }),
  TTabPage: node({ Caption: z.string() }),
  TTabbedNotebook: node({
    ...fullLayout,
    ...fontGroup,
    "TabFont.Color": colorSchema,
    "TabFont.Height": z.number(),
    "TabFont.Name": z.string(),
    Children: z.array(z.looseObject({ Type: z.literal("TTabPage") })),
  }),
  TGroupBox: node({ ...fullLayout, ...fontGroup, Caption: z.string().optional() }),
  TVSCheckbox: node({
    ...fullLayout,
    ...fontGroup,
    ActiveCaption: z.string().optional(),
    ActiveColor: colorSchema.optional(),
    Caption: z.string().optional(),
    CommType: commTypeSchema.optional(),
    MemoryType: boundMemorySchema.optional(),
    ParamMaskStr: hexTextSchema,
    ParameterNr: z.number().optional(),
    PassiveCaption: z.string().optional(),
    PassiveColor: colorSchema.optional(),
    SilentColor: colorSchema.optional(),
    StationAddress: z.number().optional(),
    Alignment: z.enum(["taLeftJustify", "taRightJustify"]).optional(),
  }),
  TVSEdit: node({ ...fullLayout, ...fontGroup, ...boundNumber }),
  TVSEdit32: node({ ...fullLayout, ...fontGroup, ...boundNumber }),
  TVSText: node({
    ...fullLayout,
    ...fontGroup,
    Caption: z.string().optional(),
    CommType: commTypeSchema.optional(),
    ParameterNr: z.number().optional(),
    SilentColor: colorSchema.optional(),
    TextType: z.literal("mtMemText"),
  }),
  TVSRadioGroup: node({
    ...fullLayout,
    ...fontGroup,
    Name: z.string(),
    "Items.Strings": z.array(z.string()),
    MemoryType: boundMemorySchema.optional(),
    ParamMaskStr: hexTextSchema,
    ParameterNr: z.number().optional(),
    SilentColor: colorSchema.optional(),
    Columns: z.number().optional(),
    Caption: z.string().optional(),
    "Values.Strings": z.array(z.string()),
  }),
  TShape: node({
    ...fullLayout,
    "Brush.Style": z
      .enum(["bsSolid", "bsClear", "bsHorizontal", "bsVertical", "bsFDiagonal", "bsBDiagonal", "bsCross", "bsDiagCross"])
      .optional(),
    "Brush.Color": colorSchema.optional(),
    "Pen.Style": z.enum(["psSolid", "psDash", "psDot", "psDashDot", "psDashDotDot", "psClear", "psInsideFrame"]).optional(),
    "Pen.Color": colorSchema.optional(),
    "Pen.Width": positiveInt.optional(),
    "Pen.Mode": z.enum(["pmCopy", "pmNop", "pmBlack", "pmWhite"]).optional(),
    Shape: z.enum(["stRectangle", "stSquare", "stRoundRect", "stRoundSquare", "stEllipse", "stCircle"]).optional(),
  }),
  TLine: node({
    ...fullLayout,
    PointCount: positiveInt,
    Points: z.array(z.number()),
    "Pen.Color": colorSchema.optional(),
    "Pen.Width": positiveInt.optional(),
  }),
  TBevel: node({
    ...fullLayout,
    Shape: z.enum(["bsBox", "bsFrame", "bsTopLine", "bsBottomLine", "bsLeftLine", "bsRightLine"]).optional(),
    Style: z.enum(["bsRaised", "bsLowered"]).optional(),
  }),
  TPanel: node({
    ...fullLayout,
    BevelInner: z.enum(["bvNone", "bvLowered", "bvRaised"]).optional(),
    BevelOuter: z.enum(["bvNone", "bvLowered", "bvRaised"]).optional(),
    BorderStyle: z.enum(["bsNone", "bsSingle"]).optional(),
    Caption: z.string().optional(),
    Alignment: alignmentSchema.optional(),
  }),
  TOvcController: node({}),
  TZelkBus: node({}),
  TPlaceholder: node({}),
};

export type ClassName = keyof typeof classSchemas;
export type ClassProps<K extends ClassName> = z.infer<(typeof classSchemas)[K]>;

export function isClassName(type: unknown): type is ClassName {
  return typeof type === "string" && Object.hasOwn(classSchemas, type);
}

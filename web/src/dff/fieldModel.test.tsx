// @vitest-environment jsdom
import { act, render, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { ZelkUnitConnectionContext } from "../connection/ZelkConnectionContext";
import { FakeUnit, type Write } from "../../tests/support/dff/fakeUnit";
import { DffViewer } from "./DffViewer";
import { parseMask, type MaskWidth } from "./mask";
import { shownText, type NumberFieldSpec, type NumericType } from "./numberField";

// The DFF form's fields as a model of what they show and write: whatever a
// user types, pastes, erases, commits or leaves, and whatever the unit
// answers meanwhile, a field shows either its edit text or the unit's value,
// and a commit writes exactly the number its text shows, or nothing.

const font = { "Font.Color": "clBlack", "Font.Height": -11, "Font.Name": "Arial", "Font.Style": [] };
const numberAt = 20;
const textAt = 256;

interface Spec extends NumberFieldSpec {
  // Read as the unit holds it: a value, or a silent module.
  start: number | "silent";
}

const numericTypes: NumericType[] = ["ntDecimal", "ntSignedDecimal", "ntUnsigned", "ntSigned", "ntHexadecimal"];
const specs: fc.Arbitrary<Spec> = fc
  .record({
    numericType: fc.constantFrom(...numericTypes),
    width: fc.constantFrom<MaskWidth>(16, 32),
    mask: fc.constantFrom("FFFF", "00F0", "7FFF", "0FF0", "0001", "FFFFFFFF", "0000FFFF", "FFFF0000", "00FFFF00"),
    scale: fc.constantFrom(1, 0.1, 0.5, 2, 0.01),
    offset: fc.constantFrom(0, -40, 5, 0.5),
    decimals: fc.constantFrom(0, 1, 2),
    start: fc.oneof({ weight: 5, arbitrary: fc.nat({ max: 0xffffffff }) }, { weight: 1, arbitrary: fc.constant("silent" as const) }),
  })
  .map(({ mask, width, start, ...rest }) => ({
    ...rest,
    width,
    maskText: width === 16 ? mask.slice(-4) : mask,
    start: start === "silent" ? start : start % 2 ** width,
  }));

// The number a text stands for, by the field's own rules written out apart:
// hex digits, or a decimal number that must fall on the field's steps.
function numberOf(spec: NumberFieldSpec, text: string): number | undefined {
  if (spec.numericType === "ntHexadecimal") return /^[0-9A-F]+$/.test(text) ? parseInt(text, 16) : undefined;
  return /^-?(\d+\.?\d*|\.\d+)$/.test(text) ? Number(text) : undefined;
}

// The raw number a committed text writes under the mask, or undefined when
// the field must refuse the text.
function rawOf(spec: NumberFieldSpec, text: string): number | undefined {
  const number = numberOf(spec, text);
  if (number === undefined) return undefined;
  const hex = spec.numericType === "ntHexadecimal";
  const exact = hex ? number : (number - spec.offset) / spec.scale;
  const raw = Math.round(exact);
  if (Math.abs(exact - raw) > 1e-9 * Math.max(1, Math.abs(raw))) return undefined;
  const bits = [...Array(spec.width).keys()].filter((bit) => Math.floor(parseMask(spec.maskText, spec.width) / 2 ** bit) % 2).length;
  const signed = (spec.numericType === "ntSigned" || spec.numericType === "ntSignedDecimal") && bits === spec.width;
  const [lowest, highest] = signed ? [-(2 ** (bits - 1)), 2 ** (bits - 1) - 1] : [0, 2 ** bits - 1];
  return raw >= lowest && raw <= highest ? raw : undefined;
}

// Whether a field takes a text while typing: every text on the way to one it
// can show or write.
function takes(spec: NumberFieldSpec, text: string): boolean {
  if (spec.numericType === "ntHexadecimal") return /^[0-9A-F]*$/.test(text);
  const negative = spec.numericType === "ntSigned" || spec.numericType === "ntSignedDecimal" || spec.offset < 0;
  const fractions = spec.numericType === "ntDecimal" || spec.numericType === "ntSignedDecimal" || spec.decimals > 0;
  return new RegExp(`^${negative ? "-?" : ""}\\d*${fractions ? "(\\.\\d*)?" : ""}$`).test(text);
}

// Whether the unit can hold a text as typed: Windows-1252, one byte per
// character, the last of 32 a zero. The codes 0x80-0x9F by their code points
// (five have none and decode to the control character of their number).
const upper = [0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021, 0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0x8d, 0x17d, 0x8f,
  0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178];
const windows1252 = new Set(
  Array.from({ length: 255 }, (_, i) => i + 1).map((code) => String.fromCodePoint(code >= 0x80 && code < 0xa0 ? upper[code - 0x80]! : code)),
);
// How far the runs got with texts, for the test's report.
const refusedTexts = { tooLong: 0, lacking: 0, runs: 0, textCommits: 0 };
const holdable = (text: string) => [...text].every((c) => windows1252.has(c)) && [...text].length <= 31;

type FieldName = "number" | "text";

interface Model {
  spec: Spec;
  // What the unit holds: the number field's joined value and the text.
  value: number | "silent";
  text: string;
  focused?: FieldName;
  // The text on screen while a field is edited, and whether it was changed since the focus.
  edit: Partial<Record<FieldName, string>>;
  changed: Partial<Record<FieldName, boolean>>;
  // The text a field showed when it got the focus.
  atFocus: Partial<Record<FieldName, string>>;
  writes: Write[];
}
interface Real {
  user: ReturnType<typeof userEvent.setup>;
  unit: FakeUnit;
}
type Step = fc.AsyncCommand<Model, Real>;

const byType = (type: string) => document.querySelector<HTMLElement>(`[data-type="${type}"]`)!;
const inputOf = (model: Model, name: FieldName) =>
  within(byType(name === "text" ? "TVSText" : model.spec.width === 32 ? "TVSEdit32" : "TVSEdit")).getByRole<HTMLInputElement>("textbox");
const shownValue = (model: Model, name: FieldName) =>
  name === "text" ? model.text : shownText(model.spec, model.value === "silent" ? undefined : model.value);

function check(model: Model, real: Real) {
  for (const name of ["number", "text"] as const) {
    const input = inputOf(model, name);
    expect(input.value, `${name} field`).toBe(model.edit[name] ?? shownValue(model, name));
  }
  const edited = model.edit.number;
  if (edited !== undefined) {
    const input = inputOf(model, "number");
    expect(input.validity.valid, `"${edited}" marked valid`).toBe(rawOf(model.spec, edited) !== undefined);
  }
  const editedText = model.edit.text;
  if (editedText !== undefined && model.changed.text) {
    expect(inputOf(model, "text").validity.valid, `text "${editedText}" marked valid`).toBe(holdable(editedText));
  }
  expect(real.unit.writes, "writes").toEqual(model.writes);
}

// The field with the focus and the caret after its text; focusing starts an edit of what it shows.
async function focus(model: Model, real: Real, name: FieldName) {
  const input = inputOf(model, name);
  if (model.focused !== name) {
    await real.user.click(input);
    if (model.focused) delete model.edit[model.focused];
    model.focused = name;
    model.edit[name] = shownValue(model, name);
    model.changed[name] = false;
    model.atFocus[name] = model.edit[name];
  }
  input.setSelectionRange(input.value.length, input.value.length);
  return input;
}

// A change of the edit text as the field would take it.
function typed(model: Model, name: FieldName, text: string) {
  const normalised = name === "text" ? text : text.replaceAll(",", ".").toUpperCase();
  if (normalised === model.edit[name] || (name === "number" && !takes(model.spec, normalised))) return;
  model.edit[name] = normalised;
  model.changed[name] = true;
}

const step = (name: string, run: (model: Model, real: Real) => Promise<void>): Step => ({
  check: () => true,
  run: async (model, real) => {
    await run(model, real);
    // Answers to writes come a microtask later.
    await waitFor(() => check(model, real));
  },
  toString: () => name,
});

const fields = fc.constantFrom<FieldName>("number", "text");
const numberKeys = fc.constantFrom(..."0123456789.,-aBfG ");
// Characters of the unit's code page and some it lacks.
// Characters of one UTF-16 unit only: the test's Backspace takes one unit, where a browser takes a character.
const textKeys = fc.constantFrom(..."Ab 1-åé\u00a0€", "中", "Ω", "\u0100");
const pasted = fc.oneof(fc.string({ unit: numberKeys, maxLength: 8 }), fc.string({ maxLength: 8 }), fc.double({ noNaN: true }).map(String));
// Texts about as long as a text field holds or longer, some with characters it lacks.
const pastedText = fc.oneof(
  { weight: 1, arbitrary: pasted },
  { weight: 2, arbitrary: fc.string({ minLength: 20, maxLength: 40 }) },
  { weight: 2, arbitrary: fc.string({ unit: textKeys, maxLength: 4 }) },
);

const unitChanges = fc.tuple(fc.nat({ max: 0xffffffff }), fc.string({ maxLength: 6 }), fc.nat({ max: 4 }).map((n) => n === 0)).map(([value, text, silent]) =>
    step(`the unit changes to ${silent ? "silent" : value} and "${text}"`, async (model, real) => {
      model.value = silent ? "silent" : value % 2 ** model.spec.width;
      model.text = text;
      hold(real.unit, model);
      act(() => real.unit.poll());
    }),
  );

const pasteStep = (names: fc.Arbitrary<FieldName>) =>
  fc.tuple(names, pasted, pastedText).map(([name, numberText, textText]) => [name, name === "number" ? numberText : textText] as const).map(([name, text]) =>
    step(`paste ${JSON.stringify(text)} in ${name}`, async (model, real) => {
      await focus(model, real, name);
      await real.user.paste(text);
      typed(model, name, (model.edit[name] ?? "") + text);
    }),
  );

const enterStep = (name: FieldName) =>
  step(`Enter in ${name}`, async (model, real) => {
    const input = await focus(model, real, name);
    const text = model.edit[name]!;
    const before = shownValue(model, name);
    await real.user.keyboard("{Enter}");
    // A field left untouched since its focus writes nothing, even where the unit changed meanwhile.
    if (model.changed[name]) {
      if (name === "text") {
        if (text !== before) {
          if (!holdable(text)) {
            if ([...text].length > 31) refusedTexts.tooLong += 1;
            else refusedTexts.lacking += 1;
            // Refused: written, the unit would keep it cut or with "?".
            expect(input.validationMessage, `message for text "${text}"`).not.toBe("");
            expect(input).toHaveFocus();
            return;
          }
          refusedTexts.textCommits += 1;
          model.writes.push({ kind: "string", start: textAt, text });
          model.text = text;
        }
      } else {
        const raw = rawOf(model.spec, text);
        if (raw === undefined) {
          // Refused: the text stays, with its message, and nothing is written.
          expect(input.validationMessage, `message for "${text}"`).not.toBe("");
          expect(input).toHaveFocus();
          return;
        }
        if (model.value !== "silent" && text !== before) model.writes.push(...commit(model, raw));
      }
    }
    delete model.edit[name];
    model.focused = undefined;
  });

const steps: fc.Arbitrary<Step>[] = [
  fc.tuple(fields, numberKeys, textKeys).map(([name, numberKey, textKey]) => {
    const key = name === "number" ? numberKey : textKey;
    return step(`type ${JSON.stringify(key)} in ${name}`, async (model, real) => {
      const input = await focus(model, real, name);
      await real.user.type(input, key.replace(/[{[]/g, "$&$&"), { skipClick: true });
      typed(model, name, (model.edit[name] ?? "") + key);
    });
  }),
  fields.map((name) =>
    step(`Backspace in ${name}`, async (model, real) => {
      await focus(model, real, name);
      await real.user.keyboard("{Backspace}");
      typed(model, name, [...(model.edit[name] ?? "")].slice(0, -1).join(""));
    }),
  ),
  fields.map((name) =>
    step(`select all and delete in ${name}`, async (model, real) => {
      const input = await focus(model, real, name);
      input.select();
      await real.user.keyboard("{Delete}");
      typed(model, name, "");
    }),
  ),
  pasteStep(fields),
  // Typing a text again that the field showed: where the unit still holds it
  // there is nothing to write, where it changed since the focus it is written.
  fc.tuple(fields, fc.constantFrom("at focus", "the unit's")).map(([name, which]) =>
    step(`type ${which} text again in ${name}`, async (model, real) => {
      const input = await focus(model, real, name);
      const text = which === "at focus" ? model.atFocus[name]! : shownValue(model, name);
      input.select();
      await real.user.keyboard("{Delete}");
      typed(model, name, "");
      if (text !== "") await real.user.paste(text);
      typed(model, name, text);
    }),
  ),
  fields.map(enterStep),
  fields.map((name) =>
    step(`Escape in ${name}`, async (model, real) => {
      await focus(model, real, name);
      await real.user.keyboard("{Escape}");
      delete model.edit[name];
      model.focused = undefined;
    }),
  ),
  fc.constant(
    step("leave the fields", async (model, real) => {
      await real.user.click(byType("TLabel"));
      if (model.focused) delete model.edit[model.focused];
      model.focused = undefined;
    }),
  ),
  // Twice, so that a change of the unit falls between a focus and its Enter often enough.
  unitChanges,
  unitChanges,
  // Texts are refused only on Enter, so the text field is pasted into and committed more often.
  pasteStep(fc.constant("text")),
  fc.constant(enterStep("text")),
];

// The words a commit writes: the raw number under the mask of the current
// value, in two's complement, high word first for a 32-bit field.
function commit(model: Model, raw: number): Write[] {
  const { spec } = model;
  const current = model.value as number;
  const mask = parseMask(spec.maskText, spec.width);
  let rest = (raw + 2 ** spec.width) % 2 ** spec.width;
  let value = 0;
  for (let bit = 0; bit < spec.width; bit++) {
    const inMask = Math.floor(mask / 2 ** bit) % 2 === 1;
    const own = inMask ? rest % 2 : Math.floor(current / 2 ** bit) % 2;
    if (inMask) rest = Math.floor(rest / 2);
    value += own * 2 ** bit;
  }
  model.value = value;
  if (spec.width === 16) return [{ kind: "parameter", memory: "ram", parameter: numberAt, value }];
  return [
    { kind: "parameter", memory: "ram", parameter: numberAt, value: Math.floor(value / 65536) },
    { kind: "parameter", memory: "ram", parameter: numberAt + 1, value: value % 65536 },
  ];
}

function hold(unit: FakeUnit, model: Model) {
  const { value, spec } = model;
  const words = spec.width === 16 ? [value] : value === "silent" ? [value, value] : [Math.floor(value / 65536), value % 65536];
  words.forEach((word, i) =>
    unit.set("ram", numberAt + i, word === "silent" ? { type: "error", error: "silent" } : word),
  );
  unit.texts.set(textAt, model.text);
}

function dffOf(spec: Spec) {
  const layout = { Left: 10, Width: 120, Height: 21, Children: [] };
  return {
    Type: "TZELKForm",
    Name: "F",
    ClientWidth: 400,
    ClientHeight: 200,
    ...font,
    Children: [
      {
        Type: spec.width === 32 ? "TVSEdit32" : "TVSEdit",
        Name: "N",
        ...layout,
        Top: 10,
        NumericType: spec.numericType,
        ParamMaskStr: spec.maskText,
        ParameterNr: numberAt,
        Scale: spec.scale,
        Offset: spec.offset,
        Decimals: spec.decimals,
      },
      { Type: "TVSText", Name: "T", ...layout, Top: 40, ParameterNr: textAt, TextType: "mtMemText" },
      { Type: "TLabel", Name: "L", ...layout, Top: 80, Caption: "elsewhere" },
    ],
  };
}

describe("DFF fields as a model of what they show and write", () => {
  // A failure prints its seed and path; giving both to fc.assert replays it.
  it("show their edit text or the unit's value, and a commit writes exactly the number shown", async () => {
    await fc.assert(
      fc.asyncProperty(specs, fc.string({ maxLength: 6 }), fc.commands(steps, { maxCommands: 16, size: "+1" }), async (spec, text, commands) => {
        refusedTexts.runs += 1;
        const unit = new FakeUnit();
        const model: Model = { spec, value: spec.start, text, edit: {}, changed: {}, atFocus: {}, writes: [] };
        hold(unit, model);
        const view = render(
          <ZelkUnitConnectionContext.Provider value={unit.asConnection()}>
            <DffViewer dffJson={dffOf(spec)} />
          </ZelkUnitConnectionContext.Provider>,
        );
        try {
          const real = { unit, user: userEvent.setup({ delay: null }) };
          await waitFor(() => check(model, real));
          await fc.asyncModelRun(() => ({ model, real }), commands);
        } finally {
          view.unmount();
        }
      }),
      { numRuns: 150, plugins: [fc.interruptAfterTimeLimit(25_000)] },
    );
    // How far the runs got; a busy machine gets through fewer of them.
    console.log(
      `DFF fields: of ${refusedTexts.runs} runs, ${refusedTexts.textCommits} wrote a text and ${refusedTexts.tooLong} commits of a text too long and ${refusedTexts.lacking} with characters the unit lacks were refused`,
    );
  }, 120_000);
});

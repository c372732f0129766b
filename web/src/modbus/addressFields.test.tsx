// @vitest-environment jsdom
import { render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import fc from "fast-check";
import i18next from "i18next";
import { I18nextProvider, initReactI18next } from "react-i18next";
import { MemoryRouter } from "react-router";
import { beforeAll, describe, expect, it } from "vitest";
import { resources } from "../i18n/i18n";
import { LayerRoot } from "../kit";
import { ModbusHelper } from "./ModbusHelper";

// The Modbus helper's address as a model: whatever is typed, erased, picked
// or committed, once no field has the focus the table's slave is the one of
// the address the two fields show, and a field showing no usable number
// gives no slave at all.

const i18n = i18next.createInstance();
beforeAll(() =>
  i18n.use(initReactI18next).init({ lng: "en", resources, ns: ["text", "richtext"], defaultNS: "text", interpolation: { escapeValue: false } }),
);

type Part = "group" | "station";
const groups = [0, 61, 62, 63];
const stations = Array.from({ length: 63 }, (_, i) => i + 1);
const options: Record<Part, number[]> = { group: groups, station: stations };

const input = (part: Part) => document.getElementById(`modbus-address-${part}`) as HTMLInputElement;
const firstSlave = () => within(screen.getAllByTestId("modbus-row")[0]!).getAllByRole("cell")[2]!.textContent;

// The slave of the address the fields show, written out apart from the helper.
function slaveShown(): string {
  const [group, station] = (["group", "station"] as const).map((part) => {
    const text = input(part).value;
    return /^\d+$/.test(text) && options[part].includes(Number(text)) ? Number(text) : undefined;
  });
  if (group === undefined || station === undefined) return "?";
  return String(group === 0 ? station : (group - 60) * 64 + station);
}

interface Model {
  focused?: Part;
}
interface Real {
  user: ReturnType<typeof userEvent.setup>;
}
type Step = fc.AsyncCommand<Model, Real>;

const step = (name: string, when: (model: Model) => boolean, run: (model: Model, real: Real) => Promise<void>): Step => ({
  check: when,
  run: async (model, real) => {
    await run(model, real);
    model.focused = (["group", "station"] as const).find((part) => document.activeElement === input(part));
    if (model.focused === undefined) await waitFor(() => expect(firstSlave(), `"${input("group").value}:${input("station").value}"`).toBe(slaveShown()));
  },
  toString: () => name,
});

const parts = fc.constantFrom<Part>("group", "station");
const always = () => true;
const steps: fc.Arbitrary<Step>[] = [
  fc.tuple(parts, fc.stringMatching(/^\d{0,3}$/)).map(([part, text]) =>
    step(`type "${text}" in ${part}`, always, async (_, { user }) => {
      await user.clear(input(part));
      if (text !== "") await user.keyboard(text);
    }),
  ),
  fc.tuple(parts, fc.stringMatching(/^\d$/)).map(([part, digit]) =>
    step(`add "${digit}" in ${part}`, (model) => model.focused === part, async (_, { user }) => {
      await user.keyboard(digit);
    }),
  ),
  parts.map((part) =>
    step(`Backspace in ${part}`, (model) => model.focused === part, async (_, { user }) => {
      await user.keyboard("{Backspace}");
    }),
  ),
  parts.map((part) =>
    step(`Enter in ${part}`, (model) => model.focused === part, async (_, { user }) => {
      await user.keyboard("{Enter}");
    }),
  ),
  fc.tuple(parts, fc.nat()).map(([part, i]) => {
    const number = options[part][i % options[part].length]!;
    return step(`pick ${number} from the ${part} grid`, always, async (_, { user }) => {
      await user.click(input(part));
      const grid = await screen.findAllByRole("button", { name: String(number).padStart(2, "0") });
      await user.click(grid.at(-1)!);
    });
  }),
  fc.constant(
    step("leave the fields", always, async (_, { user }) => {
      await user.click(screen.getAllByTestId("modbus-row")[0]!);
    }),
  ),
  fc.constant(
    step("Tab", always, async (_, { user }) => {
      await user.tab();
    }),
  ),
];

describe("the Modbus helper's address fields as a model", { timeout: 120_000 }, () => {
  // A failure prints its seed and path; giving both to fc.assert replays it.
  it("give the table the slave of the address they show, once they are left", async () => {
    await fc.assert(
      fc.asyncProperty(fc.commands(steps, { maxCommands: 14 }), async (commands) => {
        const view = render(
          <I18nextProvider i18n={i18n}>
            <MemoryRouter initialEntries={["/?page=result&centralUnit=NW7&device=GV8"]}>
              <LayerRoot>
                <ModbusHelper />
              </LayerRoot>
            </MemoryRouter>
          </I18nextProvider>,
        );
        try {
          await fc.asyncModelRun(() => ({ model: {}, real: { user: userEvent.setup({ delay: null }) } }), commands);
        } finally {
          view.unmount();
        }
      }),
      { numRuns: 50, plugins: [fc.interruptAfterTimeLimit(25_000)] },
    );
  });
});

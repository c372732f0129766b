// @vitest-environment jsdom
// What one agent push costs the Manager: with 250 modules against 10 in the
// same run, and which parts of the grid it redraws.
import { act, render } from "@testing-library/react";
import { I18nextProvider } from "react-i18next";
import { it } from "vitest";
import type { AgentState } from "../src/api";
import { createI18n } from "../src/i18n/i18n";
import { ManagerGrid } from "../src/pages/dev/Manager";
import { useManagerStore } from "../src/pages/dev/managerStore";
import { RenderProbe } from "../src/pages/dev/renderProbe";
import { moduleInfo, value } from "../tests/support/devPages";

const types = ["W63", "P49", "NW7"];

function agentState(count: number, changed: number, round: number): AgentState {
  const modules: AgentState["modules"] = [];
  for (let i = 0; i < count; i++) {
    const type = i === changed ? types[round % types.length] : "W63";
    modules.push([{ group: Math.floor(i / 63), station: (i % 63) + 1 }, moduleInfo({ deviceType: value(type), serialNr: value(i) })]);
  }
  return { active: true, modules };
}

async function measure(count: number, rounds: number) {
  useManagerStore.setState({ modules: [], byAddress: new Map() });
  const drawn: string[] = [];
  const i18n = await createI18n();
  await i18n.changeLanguage("en");
  const view = render(
    <I18nextProvider i18n={i18n}>
      <RenderProbe.Provider value={(part) => drawn.push(part)}>
        <ManagerGrid />
      </RenderProbe.Provider>
    </I18nextProvider>,
  );
  const update = useManagerStore.getState().updateFromAgentState;
  act(() => update(agentState(count, -1, 0)));
  // Warm-up, then the timed pushes, each changing one module's type.
  for (let round = 1; round <= 20; round++) act(() => update(agentState(count, count >> 1, round)));
  drawn.length = 0;
  const states = Array.from({ length: rounds }, (_, round) => agentState(count, count >> 1, round + 21));
  const start = performance.now();
  for (const state of states) act(() => update(state));
  const perPush = (performance.now() - start) / rounds;
  const parts = new Set(drawn);
  view.unmount();
  return { perPush, parts: [...parts] };
}

it("prints the cost of one push to 250 modules against 10", async () => {
  const small = await measure(10, 200);
  const large = await measure(250, 200);
  const ratio = large.perPush / small.perPush;
  console.log(
    [
      `push to 10 modules:  ${small.perPush.toFixed(3)} ms`,
      `push to 250 modules: ${large.perPush.toFixed(3)} ms`,
      `ratio ${ratio.toFixed(2)}, target at most 2: ${ratio <= 2 ? "met" : "NOT met"}`,
      `parts redrawn by pushes that change one module of 250: ${large.parts.join(", ") || "none"}`,
    ].join("\n"),
  );
});

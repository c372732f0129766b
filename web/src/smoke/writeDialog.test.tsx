// @vitest-environment jsdom
import { act, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { FakeAgentBus, renderDevPage } from "../../tests/support/devPages";
import type { ApiServerConnection } from "../api/apiServerConnection";
import type { CfgProgress } from "../api/schemas";
import { CloseRegistryContext } from "../app/CloseRegistryContext";
import { CloseRegistry } from "../app/closeRegistry";
import { SettingsProvider } from "../chrome/SettingsContext";
import { WindowChromeContext } from "../chrome/WindowChromeContext";
import { rawCfgWrites } from "../cfg/cfgText";
import { centralCfgText } from "./centralTransfer";
import { configChecksum } from "./image/checksum";
import { imageToProject } from "./image/imageToProject";
import { parseConfigImage } from "./image/parseConfigImage";
import { unitAfterCfg } from "./image/unitAfterCfg";
import { newFireCell, newProject } from "./project/defaults";
import type { IoModule } from "./project/project";
import { newModule } from "./project/modules";
import { testTranslate } from "./project/testTranslate";
import { projectStorageKey, SmokeConfigurator } from "./SmokeConfigurator";

vi.mock("../framework", () => ({ dialog: {}, fs: {} }));

/** A central unit whose one upload runs until the test ends it, counted as the window counts it. */
class HeldBus extends FakeAgentBus {
  busConnection = { type: "net", socketAddr: "127.0.0.1:5502" } as const;
  server!: ApiServerConnection;
  end!: () => void;
  getTypeEnquiry = async () => ({ type: "ok", value: "NQ8 1.04" }) as const;
  // A blank central unit: it holds no configuration of its own.
  getParameter = async () => ({ type: "ok", value: 0 }) as const;
  uploadCfg() {
    this.server.openTransfers.opened(this);
    const result = new Promise<"completed">((resolve) => (this.end = () => resolve("completed"))).finally(() =>
      this.server.openTransfers.closed(this),
    );
    return [() => {}, result] as const;
  }
}

/** The configurator with a project of one damper module, or the one stored, on the given central unit. */
async function showConfigurator(bus: FakeAgentBus, store = true) {
  const project = newProject();
  project.settings.projectName = "Hall";
  project.fireCells = [newFireCell(1)];
  project.modules = [newModule(testTranslate, "GZ5-1_004", { group: 0, station: 1 }, [1], "m1")];
  if (store) localStorage.setItem(projectStorageKey, JSON.stringify(project));
  const chrome = { setTitle: () => {}, setIcon: () => {}, closeWindow: () => {}, setWindowClosable: () => {} };
  return renderDevPage(
    <WindowChromeContext.Provider value={chrome}>
      <SettingsProvider initialEnabled={false}>
        <CloseRegistryContext.Provider value={new CloseRegistry()}>
          <SmokeConfigurator />
        </CloseRegistryContext.Provider>
      </SettingsProvider>
    </WindowChromeContext.Provider>,
    bus,
  );
}

/** A central unit that answers the writes of the text in its order, some with another value. */
class AnsweringBus extends FakeAgentBus {
  busConnection = { type: "net", socketAddr: "127.0.0.1:5502" } as const;
  getTypeEnquiry = async () => ({ type: "ok", value: "NQ8 1.04" }) as const;
  getParameter = async () => ({ type: "ok", value: 0 }) as const;
  constructor(private readonly refused: (index: number, count: number) => boolean) {
    super();
  }
  uploadCfg(_unit: unknown, cfgText: string, onProgress: (progress: CfgProgress) => void) {
    // The writes of a raw text, in its order: every value after its block's address.
    const words = cfgText.replace(/#[^\n]*/g, "").match(/[PR][0-9A-F]{4}|[0-9A-F]{4}/gi) ?? [];
    const count = words.filter((word) => !/^[PR]/i.test(word)).length;
    const result = (async () => {
      for (let k = 1; k <= count; k++) onProgress({ progress: k / count, writeSuccessful: !this.refused(k - 1, count) });
      return "completed" as const;
    })();
    return [() => {}, result] as const;
  }
}

/** A central unit that answers reads of its words only once the test lets it. */
class SlowBus extends HeldBus {
  release!: () => void;
  private readonly answering = new Promise<void>((resolve) => (this.release = resolve));
  getParameter = async () => {
    await this.answering;
    return { type: "ok", value: 0 } as const;
  };
}

describe("the write dialog of the configurator", () => {
  it("reads the central unit before it says what the write does, and stays meanwhile", async () => {
    const bus = new SlowBus();
    const { server } = await showConfigurator(bus);
    bus.server = server;
    const user = userEvent.setup();
    await user.click(await screen.findByRole("menuitem", { name: "Write to ZK:VORQAN" }));
    await within(await screen.findByRole("dialog")).findByText("Reading configuration from central unit...");
    await user.keyboard("{Escape}");
    expect(screen.getByText("Reading configuration from central unit...")).toBeInTheDocument();
    expect(screen.getByRole("menuitem", { name: "Write to ZK:VORQAN", hidden: true })).toBeDisabled();

    act(() => bus.release());
    await within(screen.getByRole("dialog")).findByRole("button", { name: "Continue" });
    expect(screen.queryByText("Reading configuration from central unit...")).toBeNull();
  });

  it("stays while the central unit is written, and goes on Escape afterwards", async () => {
    const bus = new HeldBus();
    const { server } = await showConfigurator(bus);
    bus.server = server;
    const user = userEvent.setup();
    await user.click(await screen.findByRole("menuitem", { name: "Write to ZK:VORQAN" }));
    await user.click(await within(await screen.findByRole("dialog")).findByRole("button", { name: "Continue" }));
    await screen.findByText("Writing...");
    await user.keyboard("{Escape}");
    expect(screen.getByText("Writing...")).toBeInTheDocument();

    act(() => bus.end());
    await screen.findByText("Writing has completed successfully.");
    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it.each<[string, (index: number, count: number) => boolean, string[]]>([
    ["only the watchdog trigger, whose bit the unit clears", (index, count) => index === count - 1, ["Writing has completed successfully."]],
    ["a word of the configuration", (index) => index === 4, ["Not completed", "Central unit1 value not taken"]],
  ])("ends on the card for what the central unit took when it answers %s with another value", async (_name, refused, texts) => {
    await showConfigurator(new AnsweringBus(refused));
    const user = userEvent.setup();
    await user.click(await screen.findByRole("menuitem", { name: "Write to ZK:VORQAN" }));
    await user.click(await within(await screen.findByRole("dialog")).findByRole("button", { name: "Continue" }));
    for (const text of texts) expect(await within(screen.getByRole("dialog")).findAllByText((_, e) => e?.textContent === text)).not.toHaveLength(0);
  });
});

/** A central unit that holds its words, answers reads of them and takes a CFG text written to it. */
class HoldingBus extends FakeAgentBus {
  busConnection = { type: "net", socketAddr: "127.0.0.1:5502" } as const;
  uploads: string[] = [];
  constructor(public words: number[]) {
    super();
  }
  getTypeEnquiry = async () => ({ type: "ok", value: "NQ8 1.04" }) as const;
  getParameter = async (_unit: unknown, _memType: unknown, param: number) => ({ type: "ok", value: this.words[param] ?? 0 }) as const;
  uploadCfg(_unit: unknown, cfgText: string): readonly [() => void, Promise<"completed" | "silent">] {
    this.uploads.push(cfgText);
    this.words = unitAfterCfg(cfgText, { over: this.words });
    return [() => {}, Promise.resolve("completed" as const)] as const;
  }
}

/** A central unit whose first upload stops after so many words with an error; later ones complete. */
class StoppingBus extends HoldingBus {
  constructor(words: number[], private readonly stopAfter: (count: number) => number) {
    super(words);
  }
  uploadCfg(unit: unknown, cfgText: string) {
    if (this.uploads.length > 0) return super.uploadCfg(unit, cfgText);
    this.uploads.push(cfgText);
    this.words = unitAfterCfg(cfgText, { over: this.words, cutAfter: this.stopAfter(rawCfgWrites(cfgText).length) });
    return [() => {}, Promise.resolve("silent" as const)] as const;
  }
}

/** A unit with an inverted fire input on its GV8, read into the project the page holds; where its input's polarity is. */
function invertedInputUnit(): { unit: number[]; polarity: number } {
  const project = newProject();
  project.settings.projectName = "Hall";
  project.fireCells = [newFireCell(1)];
  const io = newModule(testTranslate, "GV8", { group: 61, station: 5 }, [], "io") as IoModule;
  io.connections[0] = { ...io.connections[0], action: "Fire Alarm Input", associatedFirecellIds: [1] } as IoModule["connections"][number];
  project.modules = [newModule(testTranslate, "GZ5-1_004", { group: 0, station: 1 }, [1], "m1"), io];
  const unit = unitAfterCfg(centralCfgText(project));
  const polarity = unit.indexOf(0xf101, 288) + 5;
  unit[polarity] = 1;
  const checksum = configChecksum(unit.slice(0, 256 + unit[258] / 2).map((word, param) => (param === 68 ? undefined : word)));
  [unit[262], unit[263]] = [checksum >>> 16, checksum & 0xffff];
  localStorage.setItem(projectStorageKey, JSON.stringify(imageToProject(parseConfigImage((param) => unit[param]), testTranslate)));
  return { unit, polarity };
}

describe("a write that stopped short, closed, and Write pressed again", () => {
  it.each<[string, (count: number) => number]>([
    ["cut in the body", () => 40],
    ["cut after the checksum, before the footer", (count) => count - 3],
    ["every word written and the last answer lost", (count) => count],
  ])("%s: the second write carries the unit's own words, with nothing to say", async (_, stopAfter) => {
    const { unit, polarity } = invertedInputUnit();
    const bus = new StoppingBus(unit, stopAfter);
    await showConfigurator(bus, false);
    const user = userEvent.setup();
    await user.type(await screen.findByLabelText("Project name"), " B");
    await user.click(await screen.findByRole("menuitem", { name: "Write to ZK:VORQAN" }));
    await user.click(await within(await screen.findByRole("dialog")).findByRole("button", { name: "Continue" }));
    await screen.findByText("Writing has been stopped due to a problem:");
    await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());

    await user.click(screen.getByRole("menuitem", { name: "Write to ZK:VORQAN" }));
    const dialog = await screen.findByRole("dialog");
    await within(dialog).findByRole("button", { name: "Continue" });
    expect(within(dialog).queryAllByRole("listitem")).toEqual([]);
    await user.click(within(dialog).getByRole("button", { name: "Continue" }));
    await screen.findByText("Writing has completed successfully.");
    expect(bus.uploads).toHaveLength(2);
    expect(bus.uploads[1]).toBe(bus.uploads[0]);
    expect(bus.words[polarity]).toBe(1);
    expect(parseConfigImage((param) => bus.words[param]).header.projectName).toBe("Hall B");
  });
});

describe("a project read from a central unit, written to it twice", () => {
  it("keeps the unit's own words for the second write, also when the completed card went with Escape", async () => {
    const { unit, polarity: input } = invertedInputUnit();
    const bus = new HoldingBus(unit);
    await showConfigurator(bus, false);

    const user = userEvent.setup();
    // An edit: the unit then holds another configuration than the one read.
    await user.type(await screen.findByLabelText("Project name"), " B");
    for (const close of ["{Escape}", "Close"]) {
      await user.click(await screen.findByRole("menuitem", { name: "Write to ZK:VORQAN" }));
      const dialog = await screen.findByRole("dialog");
      await within(dialog).findByRole("button", { name: "Continue" });
      // The unit is the one the project was read from: nothing to say.
      expect(within(dialog).queryAllByRole("listitem")).toEqual([]);
      await user.click(within(dialog).getByRole("button", { name: "Continue" }));
      await screen.findByText("Writing has completed successfully.");
      if (close === "Close") await user.click(within(dialog).getByRole("button", { name: "Close" }));
      else await user.keyboard(close);
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      expect(bus.words[input]).toBe(1);
    }
    expect(bus.uploads).toHaveLength(2);
    expect(parseConfigImage((param) => bus.words[param]).header.projectName).toBe("Hall B");
  });
});

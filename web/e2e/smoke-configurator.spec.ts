import type { Page } from "@playwright/test";
import { JSDOM } from "jsdom";
import { writeCfgText } from "../src/cfg/cfgText";
import { compileProject } from "../src/smoke/image/compileProject";
import { exampleImageParams } from "../src/smoke/image/exampleImage";
import { parseConfigImage } from "../src/smoke/image/parseConfigImage";
import { unitAfterCfg } from "../src/smoke/image/unitAfterCfg";
import { projectSchema } from "../src/smoke/project/project";
import { testTranslate } from "../src/smoke/project/testTranslate";
import { readScpProject } from "../src/smoke/scp/readScpProject";
import { writeScpProject } from "../src/smoke/scp/writeScpProject";
import { centralCfgText } from "../src/smoke/centralTransfer";
import { setModuleFireCells } from "../src/smoke/editor/editing";
import { imageToProject } from "../src/smoke/image/imageToProject";
import { entryAt, hallProject, hallResets, hallUnit, withChecksum } from "../tests/support/hallUnit";
import { addBridgeDouble, bridgeCalls } from "../tests/support/bridgeDouble";
import { MockApi } from "../tests/support/mockApi";
import { expect, test } from "./fixtures";

// The saved SCP text is read back here, outside the browser.
globalThis.DOMParser ??= new JSDOM().window.DOMParser;

const busPath = "net/127.0.0.1%3A5502";
const image = exampleImageParams();

let api: MockApi;
test.beforeAll(async () => {
  api = await MockApi.start();
});
test.afterAll(async () => {
  await api.close();
});
test.beforeEach(() => {
  api.reset();
  api.on("GET", `${busPath}/central/type-enquiry`, { json: { data: "NQ8 1.04" } });
  api.on("GET", new RegExp(`^${busPath}/central/eeprom/param/\\d+$`), (request) => ({
    json: { data: image[Number(request.path.split("/").pop())] ?? 0 },
  }));
});

async function open(page: Page, config: Record<string, unknown>, dialogAnswers: unknown[] = []) {
  await addBridgeDouble(page, {
    config: { mode: "smoke-configurator", scp: null, zelkCon: null, extract: false, serverAddress: api.serverAddress, authToken: api.token, allowUnreleased: false, ...config },
    dialogAnswers,
  });
  await page.goto("/index.html?lang=en");
}

const shot = async (page: Page, testInfo: import("@playwright/test").TestInfo, name: string) => {
  await page.evaluate(() => document.fonts.ready);
  const path = testInfo.outputPath(`${name}.png`);
  await page.screenshot({ path });
  await testInfo.attach(name, { path, contentType: "image/png" });
};

const menu = (page: Page) => page.getByRole("menubar");

test("reads the central unit at the start, keeps the window on Cancel, adds a module, saves, and writes the project in the smoke CFG form", async ({ page }, testInfo) => {
  api.on("POST", `${busPath}/central/cfg`, { events: ["event: completed\ndata:\n\n"] });
  await open(page, { zelkCon: { type: "net", socketAddr: "127.0.0.1:5502" }, extract: true }, ["Cancel", "/tmp/smoke/hall.scp"]);
  const reading = page.getByRole("dialog");
  await expect(reading.getByRole("button", { name: "Continue" })).toBeVisible({ timeout: 20_000 });
  // The example is a whole image with its tasks on: its one note is its fire cell's local timer.
  await expect(reading.getByText("Local module timer is not supported", { exact: false })).toBeVisible();
  await expect(reading.getByText(/checksum|switched off/)).toHaveCount(0);
  await shot(page, testInfo, "smoke-read");
  const continueButton = reading.getByRole("button", { name: "Continue" });
  if (await reading.getByText("Continue without these items").isVisible()) {
    await expect(continueButton).toBeDisabled();
    await reading.getByText("Continue without these items").click();
  }
  await continueButton.click();
  await expect(reading).toBeHidden();
  await expect(page.locator("header")).toContainText("●");
  await shot(page, testInfo, "smoke-editor");

  await page.evaluate(() => (window as unknown as { __bridge: { emit: (s: string) => void } }).__bridge.emit("closeRequested"));
  await expect.poll(async () => (await bridgeCalls(page)).filter((c) => c.method === "dialogMessageButtons").length).toBe(1);
  const question = (await bridgeCalls(page)).find((c) => c.method === "dialogMessageButtons")!;
  expect(question.args).toEqual([
    "Zaroz Ovaravavodiv",
    "There are unsaved changes. Do you want to save or discard the project?",
    "warning",
    ["Save as", "Discard", "Cancel"],
  ]);
  await expect(page.locator("header")).toContainText("●");
  expect((await bridgeCalls(page)).some((c) => c.method === "windowDestroy")).toBe(false);

  // A second damper module beside the one read.
  const form = page.getByRole("form", { name: "add modules" });
  await form.getByRole("combobox").click();
  await page.getByRole("option", { name: "ZK:TAVRO", exact: true }).click();
  await form.getByRole("button", { name: "Add" }).click();
  await expect(page.getByRole("button", { name: "Remove module" })).toHaveCount(2);

  await menu(page).getByRole("menuitem", { name: "Save as" }).click();
  await expect(page.locator("header")).not.toContainText("●");
  const write = (await bridgeCalls(page)).find((c) => c.method === "fsWriteTextFile")!;
  expect(write.args[0]).toBe("/tmp/smoke/hall.scp");
  const scpText = String(write.args[1]);
  expect(scpText).toContain("127.0.0.1");
  const saved = readScpProject(scpText, testTranslate);
  expect(saved.settings.projectName).toBe("Smoke Control");
  expect(saved.modules.map((m) => [m.productId, m.address])).toEqual([
    ["GZ5-1_004", { group: 0, station: 1 }],
    ["GZ5-0_004", { group: 0, station: 2 }],
  ]);

  await menu(page).getByRole("menuitem", { name: "Write to ZK:VORQAN" }).click();
  const writing = page.getByRole("dialog");
  await expect(writing.getByRole("button", { name: "Continue" })).toBeVisible();
  expect(api.requestsTo("POST", `${busPath}/central/cfg`)).toEqual([]);
  await shot(page, testInfo, "smoke-write");
  // The project the page holds, with the words of the unit it was read from where the project left them as read.
  // Taken before the write: once it completes, the project holds the unit's words as written.
  const held = projectSchema.parse(JSON.parse((await page.evaluate(() => localStorage.getItem("smoke-configurator.project")))!));
  await writing.getByRole("button", { name: "Continue" }).click();
  await expect.poll(() => api.requestsTo("POST", `${busPath}/central/cfg`).length).toBe(1);
  expect(held.modules.map((m) => [m.productId, m.address])).toEqual(saved.modules.map((m) => [m.productId, m.address]));
  // Of the unit it was read from: the words of its image, as read.
  const identity = held.unitWords?.image ?? [];
  const readWords = Array.from({ length: identity.length / 2 }, (_, i) => [identity[2 * i], identity[2 * i + 1]]);
  expect(readWords.length).toBeGreaterThan(20);
  expect(readWords.filter(([param, word]) => (image[param] ?? 0) !== word)).toEqual([]);
  const posted = JSON.parse(api.requestsTo("POST", `${busPath}/central/cfg`)[0].body) as { data: string };
  expect(posted).toEqual({ data: writeCfgText(compileProject(held), "smokeConfig") });
  // The unit's switched-off alarm point of 00:01 keeps its own empty name; a new module's is the configurator's.
  const unit = unitAfterCfg(posted.data, { over: image });
  const alarmNames = parseConfigImage((param) => unit[param])
    .comlistStructures.flatMap((entry) => (entry.type === "damper_alarm_point" ? [[entry.zelkAddrParam, entry.alarmId]] : []));
  expect(alarmNames).toEqual([[1, ""], [2, "Alarm"]]);
});

test("a write to another central unit than the one read says where that unit gets the configurator's values, and gives it none of the first unit's", async ({ page }, testInfo) => {
  api.on("POST", `${busPath}/central/cfg`, { events: ["event: completed\ndata:\n\n"] });
  await open(page, { zelkCon: { type: "net", socketAddr: "127.0.0.1:5502" }, extract: true });
  const reading = page.getByRole("dialog");
  await expect(reading.getByRole("button", { name: "Continue" })).toBeVisible({ timeout: 20_000 });
  if (await reading.getByText("Continue without these items").isVisible()) await reading.getByText("Continue without these items").click();
  await reading.getByRole("button", { name: "Continue" }).click();
  await expect(reading).toBeHidden();

  // Another central unit at the same address: a configuration with another checksum.
  const other = [...image];
  [other[262], other[263]] = [0x1234, 0x5678];
  api.on("GET", new RegExp(`^${busPath}/central/eeprom/param/\\d+$`), (request) => ({
    json: { data: other[Number(request.path.split("/").pop())] ?? 0 },
  }));
  await menu(page).getByRole("menuitem", { name: "Write to ZK:VORQAN" }).click();
  const writing = page.getByRole("dialog");
  await expect(writing.getByRole("listitem")).toHaveText(
    "This central unit holds another configuration than the one the project was read from. The settings of that unit that the project keeps but does not show (input polarity, setpoints, logic bitmasks, exercise interval and the like) are not written here; for 00:01 this unit gets the configurator's values instead.",
  );
  await shot(page, testInfo, "smoke-write-other-unit");
  await writing.getByRole("button", { name: "Continue" }).click();
  await expect.poll(() => api.requestsTo("POST", `${busPath}/central/cfg`).length).toBe(1);
  // The first unit's empty name of its switched-off alarm point stays with it: this unit gets the configurator's.
  const posted = JSON.parse(api.requestsTo("POST", `${busPath}/central/cfg`)[0].body) as { data: string };
  const unit = unitAfterCfg(posted.data, { over: other });
  const alarmNames = parseConfigImage((param) => unit[param])
    .comlistStructures.flatMap((entry) => (entry.type === "damper_alarm_point" ? [entry.alarmId] : []));
  expect(alarmNames).toEqual(["Alarm"]);
});

/** The unit the page talks to from now on. */
const serve = (words: readonly number[]) =>
  api.on("GET", new RegExp(`^${busPath}/central/eeprom/param/\\d+$`), (request) => ({
    json: { data: words[Number(request.path.split("/").pop())] ?? 0 },
  }));

/** The unit once the posted write's text is in it: its damper entries and inputs, with the words of the unit's own. */
function postedEntries(index: number, over: readonly number[]) {
  const posted = JSON.parse(api.requestsTo("POST", `${busPath}/central/cfg`)[index].body) as { data: string };
  const unit = unitAfterCfg(posted.data, { over });
  const entries = parseConfigImage((param) => unit[param]).comlistStructures.flatMap((entry) =>
    entry.type === "damper_alarm_point"
      ? [`damper ${entry.zelkAddrParam} fc${entry.fireCell} sp1 ${entry.setpoint1} lb ${entry.logicBitmask}`]
      : entry.type === "fire_input"
        ? [`input ${entry.zelkAddrParam} fc${entry.fireCell} pol ${entry.polarity}`]
        : [],
  );
  return { entries, interval: unit[70] };
}

const continueRead = async (page: Page) => {
  const reading = page.getByRole("dialog");
  await expect(reading.getByRole("button", { name: "Continue" })).toBeVisible({ timeout: 20_000 });
  if (await reading.getByText("Continue without these items").isVisible()) await reading.getByText("Continue without these items").click();
  await reading.getByRole("button", { name: "Continue" }).click();
  await expect(reading).toBeHidden();
};

const fixedValues = { entries: ["damper 1 fc1 sp1 0 lb 0", "input 15621 fc1 pol 0"], interval: 5 };

test("a project opened from a file and written to a unit with settings of its own names each one the write resets, module by module", async ({ page }, testInfo) => {
  api.on("POST", `${busPath}/central/cfg`, { events: ["event: completed\ndata:\n\n"] });
  const unit = hallUnit();
  serve(unit);
  await open(page, { zelkCon: { type: "net", socketAddr: "127.0.0.1:5502" }, scp: writeScpProject(hallProject()) });
  await expect(page.getByRole("button", { name: "Remove module" })).toHaveCount(2);
  await menu(page).getByRole("menuitem", { name: "Write to ZK:VORQAN" }).click();
  const writing = page.getByRole("dialog");
  await expect(writing.getByRole("listitem")).toHaveText(hallResets);
  await shot(page, testInfo, "smoke-write-file-project");
  await writing.getByRole("button", { name: "Continue" }).click();
  await expect.poll(() => api.requestsTo("POST", `${busPath}/central/cfg`).length).toBe(1);
  expect(postedEntries(0, unit)).toEqual(fixedValues);
});

test("a unit that looks like the one read, its last write of an image of the same size cut after it zeroed the checksum, gets none of the first unit's settings", async ({ page }, testInfo) => {
  api.on("POST", `${busPath}/central/cfg`, { events: ["event: completed\ndata:\n\n"] });
  const first = hallUnit();
  serve(first);
  await open(page, { zelkCon: { type: "net", socketAddr: "127.0.0.1:5502" }, extract: true });
  await continueRead(page);
  await menu(page).getByRole("menuitem", { name: "Write to ZK:VORQAN" }).click();
  await page.getByRole("dialog").getByRole("button", { name: "Continue" }).click();
  await expect.poll(() => api.requestsTo("POST", `${busPath}/central/cfg`).length).toBe(1);
  expect(postedEntries(0, first)).toEqual({ entries: ["damper 1 fc1 sp1 500 lb 3", "input 15621 fc1 pol 1"], interval: 9 });
  await page.getByRole("dialog").getByRole("button", { name: "Close" }).click();

  // Another unit: the same modules with a setpoint of its own, and a write of the same size cut after its first four words.
  const twin = hallUnit();
  twin[entryAt(twin, 0xda01) + 3] = 700;
  const other = unitAfterCfg(centralCfgText(hallProject()), { over: withChecksum(twin), cutAfter: 4 });
  serve(other);
  await menu(page).getByRole("menuitem", { name: "Write to ZK:VORQAN" }).click();
  const writing = page.getByRole("dialog");
  await expect(writing.getByRole("listitem")).toHaveCount(2);
  await expect(writing.getByRole("listitem").nth(0)).toContainText("This central unit holds another configuration than the one the project was read from.");
  await expect(writing.getByRole("listitem").nth(1)).toHaveText(hallResets.replace("setpoint 1 500", "setpoint 1 700"));
  await shot(page, testInfo, "smoke-write-lookalike-unit");
  await writing.getByRole("button", { name: "Continue" }).click();
  await expect.poll(() => api.requestsTo("POST", `${busPath}/central/cfg`).length).toBe(2);
  expect(postedEntries(1, other)).toEqual(fixedValues);
});

test("a unit read where a write that added fire cell 2 stopped names the entry it cut and writes no word of one entry into another", async ({ page }, testInfo) => {
  api.on("POST", `${busPath}/central/cfg`, { events: ["event: completed\ndata:\n\n"] });
  const unit = hallUnit();
  const read = imageToProject(parseConfigImage((param) => unit[param]), testTranslate);
  const damper = read.modules.find((module) => module.type === "Damper")!;
  const cut = unitAfterCfg(centralCfgText(setModuleFireCells(read, damper, [1, 2])), { over: unit, cutAfter: 105 });
  serve(cut);
  await open(page, { zelkCon: { type: "net", socketAddr: "127.0.0.1:5502" }, extract: true });
  const reading = page.getByRole("dialog");
  await expect(reading.getByText("The configuration's list of entries ends early, after the entry of module 00:01 in fire cell 2", { exact: false })).toBeVisible({ timeout: 20_000 });
  await shot(page, testInfo, "smoke-read-cut-write");
  await continueRead(page);
  await menu(page).getByRole("menuitem", { name: "Write to ZK:VORQAN" }).click();
  const writing = page.getByRole("dialog");
  await expect(writing.getByRole("listitem").nth(0)).toHaveText(
    "This central unit's configuration has entries that could not be read whole, which this write does not write: module 00:01 in fire cell 2.",
  );
  await expect(writing.getByRole("listitem").nth(1)).toContainText("00:01 (regulating bit of damper 1, setpoint 1 500, unit 2 of setpoint 1, logic bitmask 3)");
  await writing.getByRole("button", { name: "Continue" }).click();
  await expect.poll(() => api.requestsTo("POST", `${busPath}/central/cfg`).length).toBe(1);
  // Damper 00:01 in fire cell 1 as the configurator writes it: no setpoint 15621 (the I/O entry's address word) nor logic bitmask 732.
  expect(postedEntries(0, cut).entries).toEqual(["damper 1 fc1 sp1 0 lb 0"]);
});

test("the start page opens a new empty project; Save waits for a change", async ({ page }, testInfo) => {
  await open(page, {}, ["/tmp/smoke/project.scp"]);
  await page.getByRole("dialog", { name: "Connect to ZELK" }).getByRole("button", { name: "Cancel" }).click();
  await expect(page.getByRole("heading", { name: "Start" })).toBeVisible();
  await shot(page, testInfo, "smoke-start");
  await expect(menu(page).getByRole("menuitem", { name: "Save", exact: true })).toBeDisabled();
  await page.getByRole("main").getByRole("button", { name: "New empty project" }).click();
  await expect(menu(page).getByRole("menuitem", { name: "Save as" })).toBeEnabled();
  await shot(page, testInfo, "smoke-new");
  const calls = await bridgeCalls(page);
  expect(calls.filter((c) => c.method === "fsWriteTextFile")).toEqual([]);
});

test("a save that the disk refuses shows the file and the cause, and the project stays unsaved", async ({ page }, testInfo) => {
  const cause = 'Could not write "/tmp/smoke/full.scp": No space left on device (os error 28)';
  await addBridgeDouble(page, {
    config: { mode: "smoke-configurator", scp: null, zelkCon: null, extract: false, serverAddress: api.serverAddress, authToken: api.token, allowUnreleased: false },
    dialogAnswers: ["/tmp/smoke/full.scp"],
    failures: { fsWriteTextFile: cause },
  });
  await page.goto("/index.html?lang=en");
  await page.getByRole("dialog", { name: "Connect to ZELK" }).getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("main").getByRole("button", { name: "New empty project" }).click();
  const form = page.getByRole("form", { name: "add modules" });
  await form.getByRole("combobox").click();
  await page.getByRole("option", { name: "ZK:PELQA" }).click();
  await form.getByRole("button", { name: "Add" }).click();
  await page.getByLabel("Project name").pressSequentially("Hall");
  await menu(page).getByRole("menuitem", { name: "Save as" }).click();
  const shown = page.getByRole("dialog");
  await expect(shown.getByText("Could not save the project to /tmp/smoke/full.scp.")).toBeVisible();
  await expect(shown.getByText(cause)).toBeVisible();
  await shot(page, testInfo, "smoke-save-failed");
  await shown.getByRole("button", { name: "Close" }).click();
  await expect(page.getByRole("dialog")).toHaveCount(0);
  expect((await bridgeCalls(page)).filter((c) => c.method === "fsWriteTextFile")).toHaveLength(1);
  await expect(menu(page).getByRole("menuitem", { name: "Save", exact: true })).toBeEnabled();
});

test("fields hold what is typed: Save refuses a watchdog of 5 at its field, and a damper named key by key keeps its blank", async ({ page }, testInfo) => {
  await open(page, {}, ["/tmp/smoke/room.scp"]);
  await page.getByRole("dialog", { name: "Connect to ZELK" }).getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("main").getByRole("button", { name: "New empty project" }).click();
  const form = page.getByRole("form", { name: "add modules" });
  await form.getByRole("combobox").click();
  await page.getByRole("option", { name: "ZK:PELQA" }).click();
  await form.getByRole("button", { name: "Add" }).click();
  await page.getByLabel("Project name").pressSequentially("Hall");
  const watchdog = page.getByLabel("Watchdog (s)");
  await watchdog.fill("");
  await watchdog.pressSequentially("5");
  await page.getByRole("textbox", { name: "Damper 1 name" }).fill("");
  await page.getByRole("textbox", { name: "Damper 1 name" }).pressSequentially("Room 1");

  await menu(page).getByRole("menuitem", { name: "Save as" }).click();
  await expect(watchdog).toBeFocused();
  await expect(page.getByText("* The timeout must be between 7 and 63 seconds")).toBeVisible();
  await shot(page, testInfo, "smoke-field-error");
  expect((await bridgeCalls(page)).filter((c) => c.method === "fsWriteTextFile")).toEqual([]);

  await watchdog.pressSequentially("0");
  await menu(page).getByRole("menuitem", { name: "Save as" }).click();
  await expect(page.locator("header")).not.toContainText("●");
  const write = (await bridgeCalls(page)).find((c) => c.method === "fsWriteTextFile")!;
  const saved = readScpProject(String(write.args[1]), testTranslate);
  expect(saved.settings).toMatchObject({ projectName: "Hall", watchdogTimeout: 50 });
  expect(saved.modules[0]).toMatchObject({ dampers: [{ name: "Room 1", enabled: true }] });
});

test("on a serial connection scan, read and write ask for a connection; a new empty project needs none", async ({ page }) => {
  await open(page, { zelkCon: { type: "serial", serialPort: "/dev/ttyUSB0", baudrate: null } });
  const connect = page.getByRole("dialog", { name: "Connect to ZELK" });
  const ask = async (click: () => Promise<void>) => {
    await click();
    await expect(connect).toBeVisible();
    await connect.getByRole("button", { name: "Cancel" }).click();
    await expect(connect).toBeHidden();
  };
  await ask(() => menu(page).getByRole("menuitem", { name: "Read from ZK:VORQAN" }).click());
  await ask(() => page.getByRole("main").getByRole("button", { name: "Scan bus" }).click());
  await page.getByRole("main").getByRole("button", { name: "New empty project" }).click();
  await expect(connect).toBeHidden();
  await ask(() => menu(page).getByRole("menuitem", { name: "Write to ZK:VORQAN" }).click());
  expect(api.requestsTo("GET", `${busPath}/central/type-enquiry`)).toEqual([]);
  expect(api.agentSockets).toEqual([]);
});

const reading = (value: unknown) => ({ time: "2026-03-01T14:03:07Z", value });
const silent = { deviceType: { time: "2026-03-01T14:03:07Z", error: { type: "/errors/silent", title: "Silent", detail: "" } }, fwVer: "none", variant: "none", option: "none", serialNr: "none" };
const typed = (deviceType: string, variant: number, option: number) => ({ ...silent, deviceType: reading(deviceType), variant: reading(variant), option: reading(option) });
const address = (i: number) => `${String([0, 61, 62, 63][Math.floor(i / 63)]).padStart(2, "0")}:${String((i % 63) + 1).padStart(2, "0")}`;

test("scans the bus through the agent feed and creates a project of the modules found", async ({ page }, testInfo) => {
  await open(page, { zelkCon: { type: "net", socketAddr: "127.0.0.1:5502" } });
  await page.getByRole("main").getByRole("button", { name: "Scan bus" }).click();
  const dialog = page.getByRole("dialog");
  await expect(dialog.getByRole("heading", { name: "Scan for modules" })).toBeVisible();
  await shot(page, testInfo, "scan-start");
  expect(api.agentSockets).toEqual([]);
  await dialog.getByRole("button", { name: "Continue" }).click();
  const [socket] = await api.waitForAgentSockets(1);
  expect(socket.path).toBe(`${busPath}/agent`);

  const found: Record<string, unknown> = { "00:01": typed("GZ5", 1, 15), "00:02": typed("GZ5", 0, 4), "00:30": typed("P49", 0, 0), "00:31": typed("Q11", 2, 3) };
  api.pushAgentState({ active: true, modules: { ...found, "00:40": silent } });
  await expect(dialog.getByRole("heading", { name: "Scanning for modules..." })).toBeVisible();
  await expect(dialog.getByRole("progressbar")).toHaveAttribute("aria-valuenow", "2");
  await dialog.getByText("Scanning 00:40...").click();
  await expect(dialog.getByRole("list", { name: "Unknown modules" })).toHaveText("Q11-2_0031");
  await shot(page, testInfo, "scan-scanning");

  const all = Object.fromEntries(Array.from({ length: 252 }, (_, i) => [address(i), silent]));
  api.pushAgentState({ active: true, modules: { ...all, ...found } });
  await expect(dialog.getByRole("heading", { name: "Scanning done" })).toBeVisible();
  await expect(dialog.getByRole("list", { name: "Unknown modules" })).toHaveText("Q11-2_0031");
  await shot(page, testInfo, "scan-done");
  await expect.poll(() => socket.closed).toBe(true);

  await dialog.getByRole("button", { name: "Create new project" }).click();
  await expect(dialog).toBeHidden();
  await expect(page.locator("header")).toContainText("Unnamed project ●");
  await expect(page.locator('input[value="00:01 Damper 1"]')).toBeVisible();
  await shot(page, testInfo, "scan-project");
});

test("a scan asks a failed address again and lists it with its reason when it fails again", async ({ page }, testInfo) => {
  await open(page, { zelkCon: { type: "net", socketAddr: "127.0.0.1:5502" } });
  await page.getByRole("main").getByRole("button", { name: "Scan bus" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("button", { name: "Continue" }).click();
  await api.waitForAgentSockets(1);
  const twice = (time: string) => ({ ...silent, deviceType: { time, error: { type: "/errors/double-addressing", title: "Double addressing", detail: "" } } });
  const all = Object.fromEntries(Array.from({ length: 252 }, (_, i) => [address(i), silent]));
  const found = { "00:01": typed("GZ5", 1, 4) };
  api.pushAgentState({ active: true, modules: { ...all, ...found, "00:05": twice("2026-03-01T14:03:07Z") } });
  await expect(dialog.getByText("Asking again: 00:05")).toBeVisible();
  await expect(dialog.getByRole("heading", { name: "Scanning for modules..." })).toBeVisible();
  api.pushAgentState({ active: true, modules: { ...all, ...found, "00:05": twice("2026-03-01T14:04:10Z") } });
  await expect(dialog.getByRole("heading", { name: "Scanning done" })).toBeVisible();
  await expect(dialog.getByRole("list", { name: "Addresses not identified, left out of the project" })).toHaveText("00:05Bus error / double addressing");
  await shot(page, testInfo, "scan-unidentified");
});

test("a watchdog typed as 70 stays refused when the side panel is collapsed, and a name the unit cannot keep is refused at its field", async ({ page }, testInfo) => {
  await open(page, {}, ["/tmp/smoke/hall.scp"]);
  await page.getByRole("dialog", { name: "Connect to ZELK" }).getByRole("button", { name: "Cancel" }).click();
  await page.getByRole("main").getByRole("button", { name: "New empty project" }).click();
  const form = page.getByRole("form", { name: "add modules" });
  await form.getByRole("combobox").click();
  await page.getByRole("option", { name: "ZK:PELQA" }).click();
  await form.getByRole("button", { name: "Add" }).click();
  await page.getByLabel("Project name").pressSequentially("Hall");
  const watchdog = page.getByLabel("Watchdog (s)");
  await watchdog.fill("");
  await watchdog.pressSequentially("70");
  await page.getByRole("button", { name: "side panel" }).click();
  await expect(watchdog).toBeHidden();

  await menu(page).getByRole("menuitem", { name: "Save as" }).click();
  await expect(watchdog).toHaveValue("70");
  await expect(watchdog).toBeFocused();
  await expect(page.getByText("* The timeout must be between 7 and 63 seconds")).toBeVisible();
  await shot(page, testInfo, "smoke-watchdog-kept");
  expect((await bridgeCalls(page)).filter((c) => c.method === "fsWriteTextFile")).toEqual([]);

  await watchdog.fill("45");
  const damper = page.getByRole("textbox", { name: "Damper 1 name" });
  await damper.fill("Kök €");
  await menu(page).getByRole("menuitem", { name: "Save as" }).click();
  await expect(page.getByRole("alert")).toHaveText("The name holds a character that the project file or the central unit cannot keep");
  await shot(page, testInfo, "smoke-name-refused");
  expect((await bridgeCalls(page)).filter((c) => c.method === "fsWriteTextFile")).toEqual([]);

  await damper.fill("Kök");
  await menu(page).getByRole("menuitem", { name: "Save as" }).click();
  await expect(page.locator("header")).not.toContainText("●");
  const write = (await bridgeCalls(page)).find((c) => c.method === "fsWriteTextFile")!;
  const saved = readScpProject(String(write.args[1]), testTranslate);
  expect(saved.settings.watchdogTimeout).toBe(45);
  expect(saved.modules[0]).toMatchObject({ dampers: [{ name: "Kök", enabled: true }] });
});

test("a central unit of another type is refused before any parameter is read", async ({ page }) => {
  api.on("GET", `${busPath}/central/type-enquiry`, { json: { data: "NQ5 2.00" } });
  await open(page, { zelkCon: { type: "net", socketAddr: "127.0.0.1:5502" }, extract: true });
  await expect(page.getByText("You can only read from a ZK:VORQAN central unit.")).toBeVisible({ timeout: 20_000 });
  expect(api.requestsTo("GET", new RegExp(`${busPath}/central/eeprom/`))).toEqual([]);
});


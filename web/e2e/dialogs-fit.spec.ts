import type { Locator, Page, TestInfo } from "@playwright/test";
import { exampleImageParams } from "../src/smoke/image/exampleImage";
import { addBridgeDouble } from "../tests/support/bridgeDouble";
import { MockApi } from "../tests/support/mockApi";
import { clickWhereItStands, dialogReach, expectDialogFits } from "./dialogFit";
import { expect, test } from "./fixtures";

// Every dialog of the windows, at the least size the program gives each
// window (the log window's minimum and the minimum of the large windows; the
// form windows are in the connect dialog's tests): the dialog lies whole in
// the window, and the mouse reaches each of its buttons where they stand.
const logWindow = { width: 300, height: 300 };
const largeWindow = { width: 560, height: 460 };

const busPath = "net/127.0.0.1%3A5502";
const image = exampleImageParams();

let api: MockApi;
test.beforeAll(async () => {
  api = await MockApi.start();
});
test.afterAll(async () => {
  await api.close();
});
test.beforeEach(() => api.reset());

async function openWindow(page: Page, viewport: { width: number; height: number }, config: Record<string, unknown>, dialogAnswers: unknown[] = []) {
  await page.setViewportSize(viewport);
  await addBridgeDouble(page, {
    config: { serverAddress: api.serverAddress, authToken: api.token, allowUnreleased: false, ...config },
    dialogAnswers,
  });
  await page.goto("/index.html?lang=en");
}

async function shot(page: Page, testInfo: TestInfo, name: string) {
  await page.evaluate(() => document.fonts.ready);
  const path = testInfo.outputPath(`${name}.png`);
  await page.screenshot({ path });
  await testInfo.attach(name, { path, contentType: "image/png" });
}

// Checks the open dialog, then closes it with the mouse on `closer`.
async function fitsAndCloses(page: Page, testInfo: TestInfo, name: string, dialog: Locator, buttons: string[], closer: string) {
  await shot(page, testInfo, name);
  await expectDialogFits(dialog, buttons);
  await clickWhereItStands(page, dialog.getByRole("button", { name: closer, exact: true }));
  await expect(dialog).toBeHidden();
}

test("the log window at 300 x 300: the settings and the connect dialog", async ({ page }, testInfo) => {
  api.on("GET", /type-enquiry$/, { json: { data: "GZ6-1 1.0" } });
  api.on("GET", /eeprom\/param\/\d+-\d+$/, { json: { data: Array<number>(12).fill(0) } });
  await openWindow(page, logWindow, {
    mode: "log",
    connection: { type: "net", socketAddr: "127.0.0.1:5502", zelkUnit: { module: { group: 0, station: 5 } } },
  });
  const titleBar = page.getByTestId("title-bar");
  await clickWhereItStands(page, titleBar.getByRole("button", { name: "Settings" }));
  const settings = page.getByRole("dialog", { name: "Settings" });
  await expect(settings).toBeVisible();
  await shot(page, testInfo, "log-settings");
  // No buttons of its own: its choices are what the mouse must reach.
  expect(await dialogReach(settings)).toEqual({ panelWithinWindow: true, covered: [], buttons: [] });
  for (const language of ["Svenska", "English"]) {
    const choice = settings.getByText(language);
    await clickWhereItStands(page, choice);
  }
  await expect(settings.getByRole("radio", { name: "English" })).toBeChecked();
  await page.keyboard.press("Escape");
  await expect(settings).toBeHidden();

  await clickWhereItStands(page, page.getByTestId("connect-button"));
  const connect = page.getByRole("dialog", { name: "Connect to ZELK" });
  await expect(connect).toBeVisible();
  await fitsAndCloses(page, testInfo, "log-connect", connect, ["Disconnect", "Cancel"], "Cancel");
});

test("the Modbus helper at 560 x 460: both of its help dialogs, above the hint the page keeps pinned", async ({ page }, testInfo) => {
  await openWindow(page, largeWindow, { mode: "modbus-helper" });
  await page.getByRole("button", { name: /ZK:VORQAN/ }).click();
  await page.getByRole("button", { name: /Standard single damper module/ }).first().click();
  const helps = page.getByRole("button", { name: "What should I choose?" });
  await expect(helps).toHaveCount(2);
  // The address's hint stays pinned until an address is chosen; in a window this narrow it lies
  // over the first help button and the middle of the window. The dialog comes above the hint.
  const hint = page.getByRole("tooltip", { includeHidden: true });
  await expect(hint).toHaveCount(1);
  await helps.first().dispatchEvent("click");
  const base = page.getByRole("dialog", { name: "Modbus base" });
  await expect(base).toBeVisible();
  const [hintBox, panelBox] = [(await hint.boundingBox())!, (await base.boundingBox())!];
  const overlap = Math.min(hintBox.y + hintBox.height, panelBox.y + panelBox.height) - Math.max(hintBox.y, panelBox.y);
  expect(overlap, "the hint and the dialog share part of the window").toBeGreaterThan(40);
  await fitsAndCloses(page, testInfo, "modbus-base-help", base, ["0-base", "1-base", "Close"], "1-base");
  await expect(page.getByRole("radio", { name: "1-base" })).toBeChecked();

  for (const [part, value] of [["group", "0"], ["station", "5"]]) {
    await page.locator(`#modbus-address-${part}`).fill(value);
    await page.locator(`#modbus-address-${part}`).press("Enter");
  }
  await expect(page.getByRole("tooltip")).toHaveCount(0);
  await helps.last().click();
  const status = page.getByRole("dialog", { name: "Reading of module status" });
  await fitsAndCloses(page, testInfo, "modbus-status-help", status, ["ZK:VORQAN", "Module", "Close"], "Close");
});

test("the configurator at 560 x 460: connect, a read with notes, the write's confirmation and the function test settings", async ({ page }, testInfo) => {
  api.on("GET", `${busPath}/central/type-enquiry`, { json: { data: "NQ8 1.04" } });
  api.on("GET", new RegExp(`^${busPath}/central/eeprom/param/\\d+$`), (request) => ({
    json: { data: image[Number(request.path.split("/").pop())] ?? 0 },
  }));
  await openWindow(page, largeWindow, { mode: "smoke-configurator", scp: null, zelkCon: null, extract: false });
  const connect = page.getByRole("dialog", { name: "Connect to ZELK" });
  await expect(connect).toBeVisible();
  await shot(page, testInfo, "smoke-connect");
  await expectDialogFits(connect, ["Connect", "Cancel"]);
  await connect.getByLabel("IP-address").pressSequentially("127.0.0.1:5502");
  await clickWhereItStands(page, connect.getByRole("button", { name: "Connect" }));
  await expect(connect).toBeHidden();

  await page.getByRole("menubar").getByRole("menuitem", { name: "Read from ZK:VORQAN" }).click();
  const read = page.getByRole("dialog");
  await expect(read.getByRole("button", { name: "Continue" })).toBeVisible({ timeout: 20_000 });
  // The read's summary is taller than the window: its buttons stay in reach.
  expect(await read.evaluate((panel) => panel.scrollHeight > panel.clientHeight)).toBe(true);
  await shot(page, testInfo, "smoke-read");
  await expectDialogFits(read, ["Cancel", "Continue"]);
  const confirm = read.getByText("Continue without these items");
  if (await confirm.count()) await confirm.click();
  await clickWhereItStands(page, read.getByRole("button", { name: "Continue" }));
  await expect(read).toBeHidden();

  await page.getByRole("menubar").getByRole("menuitem", { name: "Write to ZK:VORQAN" }).click();
  const write = page.getByRole("dialog");
  await expect(write.getByRole("button", { name: "Continue" })).toBeVisible();
  await fitsAndCloses(page, testInfo, "smoke-write", write, ["Cancel", "Continue"], "Cancel");
  expect(api.requestsTo("POST", `${busPath}/central/cfg`)).toEqual([]);

  await page.getByRole("button", { name: "Function Test settings" }).click();
  const functionTest = page.getByRole("dialog", { name: "Function Test settings" });
  await fitsAndCloses(page, testInfo, "smoke-function-test", functionTest, ["Cancel", "Apply", "OK"], "Cancel");
});

const reading = (value: unknown) => ({ time: "2026-03-01T14:03:07Z", value });
const silent = { deviceType: { time: "2026-03-01T14:03:07Z", error: { type: "/errors/silent", title: "Silent", detail: "" } }, fwVer: "none", variant: "none", option: "none", serialNr: "none" };
const typed = (deviceType: string, variant: number, option: number) => ({ ...silent, deviceType: reading(deviceType), variant: reading(variant), option: reading(option) });
const address = (i: number) => `${String([0, 61, 62, 63][Math.floor(i / 63)]).padStart(2, "0")}:${String((i % 63) + 1).padStart(2, "0")}`;

test("the configurator at 560 x 460: each step of a scan, with more modules than the window holds", async ({ page }, testInfo) => {
  await openWindow(page, largeWindow, { mode: "smoke-configurator", scp: null, zelkCon: { type: "net", socketAddr: "127.0.0.1:5502" }, extract: false });
  await page.getByRole("main").getByRole("button", { name: "Scan bus" }).click();
  const scan = page.getByRole("dialog");
  await expect(scan.getByRole("heading", { name: "Scan for modules" })).toBeVisible();
  await shot(page, testInfo, "scan-start");
  await expectDialogFits(scan, ["Cancel", "Continue"]);
  await clickWhereItStands(page, scan.getByRole("button", { name: "Continue" }));
  await api.waitForAgentSockets(1);

  // A damper module at each of 40 addresses, and modules of unknown types.
  const found = Object.fromEntries(Array.from({ length: 40 }, (_, i) => [address(i), typed("GZ5", 1, 4)]));
  const unknown = Object.fromEntries(Array.from({ length: 12 }, (_, i) => [address(63 + i), typed("Q11", 2, i)]));
  api.pushAgentState({ active: true, modules: { ...found, ...unknown } });
  await expect(scan.getByRole("heading", { name: "Scanning for modules..." })).toBeVisible();
  await shot(page, testInfo, "scan-scanning");
  await expectDialogFits(scan, ["Cancel"]);

  const all = Object.fromEntries(Array.from({ length: 252 }, (_, i) => [address(i), silent]));
  api.pushAgentState({ active: true, modules: { ...all, ...found, ...unknown } });
  await expect(scan.getByRole("heading", { name: "Scanning done" })).toBeVisible();
  expect(await scan.evaluate((panel) => panel.scrollHeight > panel.clientHeight)).toBe(true);
  await shot(page, testInfo, "scan-done");
  await expectDialogFits(scan, ["Cancel", "Create new project"]);
  await clickWhereItStands(page, scan.getByRole("button", { name: "Create new project" }));
  await expect(scan).toBeHidden();
  await expect(page.locator('input[value="00:40 Damper 1"]')).toBeVisible();
});

// Dialogs open at once: each fits as it comes to the top, where its closer
// takes it away. The one drawn on top is the last; the others wait beneath it.
type Notice = readonly [name: string, heading: string, buttons: readonly string[], closer: string];
async function closeEachFromTheTop(page: Page, testInfo: TestInfo, notices: readonly Notice[]) {
  const dialogs = page.getByRole("dialog", { includeHidden: true });
  await expect(dialogs).toHaveCount(notices.length);
  const seen: string[] = [];
  for (let left = notices.length; left > 0; left--) {
    const top = dialogs.last();
    const heading = await top.getByRole("heading", { includeHidden: true }).first().textContent();
    const notice = notices.find(([, name]) => name === heading);
    expect(notice, `a dialog headed ${heading}`).toBeDefined();
    const [name, , buttons, closer] = notice!;
    seen.push(name);
    await shot(page, testInfo, name);
    await expectDialogFits(top, [...buttons]);
    await clickWhereItStands(page, top.getByRole("button", { name: closer, exact: true, includeHidden: true }));
    await expect(dialogs).toHaveCount(left - 1);
  }
  expect(seen.sort()).toEqual(notices.map(([name]) => name).sort());
}

const connectNotice: Notice = ["smoke-start-connect", "Connect to ZELK", ["Connect", "Cancel"], "Cancel"];

test("the configurator at 560 x 460: a stored project it refuses, and a save the disk refuses", async ({ page }, testInfo) => {
  await page.addInitScript(() => {
    if (!sessionStorage.getItem("seeded")) localStorage.setItem("smoke-configurator.project", "{not a project");
    sessionStorage.setItem("seeded", "1");
  });
  const cause = 'Could not write "/tmp/smoke/full.scp": No space left on device (os error 28)';
  await page.setViewportSize(largeWindow);
  await addBridgeDouble(page, {
    config: { mode: "smoke-configurator", scp: null, zelkCon: null, extract: false, serverAddress: api.serverAddress, authToken: api.token, allowUnreleased: false },
    dialogAnswers: ["/tmp/smoke/full.scp"],
    failures: { fsWriteTextFile: cause },
  });
  await page.goto("/index.html?lang=en");
  await closeEachFromTheTop(page, testInfo, [
    connectNotice,
    ["smoke-stored-refused", "The project kept from the last session cannot be opened. These values were refused:", ["Discard", "Close"], "Close"],
  ]);

  await page.getByRole("main").getByRole("button", { name: "New empty project" }).click();
  const form = page.getByRole("form", { name: "add modules" });
  await form.getByRole("combobox").click();
  await page.getByRole("option", { name: "ZK:PELQA" }).click();
  await form.getByRole("button", { name: "Add" }).click();
  await page.getByLabel("Project name").pressSequentially("Hall");
  await page.getByRole("menubar").getByRole("menuitem", { name: "Save as" }).click();
  const failed = page.getByRole("dialog");
  await expect(failed.getByText(cause)).toBeVisible();
  await fitsAndCloses(page, testInfo, "smoke-save-failed", failed, ["Close"], "Close");
});

test("the configurator at 560 x 460: a file it cannot open", async ({ page }, testInfo) => {
  await openWindow(page, largeWindow, { mode: "smoke-configurator", scp: "<not an SCP file", zelkCon: null, extract: false });
  await closeEachFromTheTop(page, testInfo, [connectNotice, ["smoke-scp-error", "Could not open project.", ["Close"], "Close"]]);
});

test("the developer window at 560 x 460: the components page's dialog", async ({ page }, testInfo) => {
  await page.setViewportSize(largeWindow);
  await addBridgeDouble(page, { config: { mode: "dev", serverAddress: api.serverAddress, authToken: api.token, allowUnreleased: false } });
  await page.goto("/index.html#/components-page");
  await page.getByRole("button", { name: "Dialog trigger" }).click();
  const dialog = page.getByRole("dialog", { name: "Dialog heading" });
  await fitsAndCloses(page, testInfo, "dev-components-dialog", dialog, ["Dialog close"], "Dialog close");
});

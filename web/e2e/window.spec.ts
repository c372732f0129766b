import type { Page } from "@playwright/test";
import { addBridgeDouble, bridgeCalls, type BridgeOptions } from "../tests/support/bridgeDouble";
import { MockApi } from "../tests/support/mockApi";
import { expect, test } from "./fixtures";

let api: MockApi;
test.beforeAll(async () => {
  api = await MockApi.start();
});
test.afterAll(async () => {
  await api.close();
});

const dffJson = { Type: "TForm", Name: "Form", Width: 300, Height: 200, Children: [] };

async function openWindow(page: Page, mode: Record<string, unknown>, options: Partial<BridgeOptions> = {}, hash = "") {
  await addBridgeDouble(page, {
    ...options,
    config: { ...mode, serverAddress: api.serverAddress, authToken: api.token, allowUnreleased: false },
  });
  await page.goto(`/index.html${hash}`);
}

const devLabels = [
  "Start Page",
  "Components Page",
  "Config Reader",
  "Log Viewer",
  "API Viewer",
  "WebDFF",
  "Modbus Helper",
  "Zaroz Ovaravavodiv",
  "CFG Uploader",
  "Datapoint List",
  "Manager",
  "Agent View",
];

test("a dev window lists the developer pages and opens the log folder", async ({ page }, testInfo) => {
  await openWindow(page, { mode: "dev" });
  await expect(page.getByRole("navigation").getByRole("link")).toHaveText(devLabels);
  await expect(page.getByRole("heading", { name: "⚠ Warning!" })).toBeVisible();
  await expect(page.getByRole("link", { name: "Start Page" })).toHaveAttribute("aria-current", "page");
  await page.getByRole("button", { name: "Open logs" }).click();
  await expect.poll(async () => (await bridgeCalls(page)).some((c) => c.method === "open_log_dir")).toBe(true);
  await page.screenshot({ path: testInfo.outputPath("dev-window.png") });
});

test("a link for a new window opens in the system's browser, not in a window", async ({ page, context }) => {
  await openWindow(page, { mode: "dev" }, {}, "#/components-page");
  const popups: unknown[] = [];
  context.on("page", (popup) => popups.push(popup));
  await page.getByRole("link", { name: "Wikipedia page for line lengths" }).click();
  await expect
    .poll(async () => (await bridgeCalls(page)).filter((c) => c.method === "openerOpenUrl").map((c) => c.args))
    .toEqual([["https://en.wikipedia.org/wiki/Line_length"]]);
  expect(popups).toEqual([]);
});

test("a dev window opens a route of the address directly", async ({ page }) => {
  await openWindow(page, { mode: "dev" }, {}, "#/api-viewer");
  await expect(page.getByRole("link", { name: "API Viewer" })).toHaveAttribute("aria-current", "page");
  await page.getByRole("link", { name: "Components Page" }).click();
  await expect(page).toHaveURL(/#\/components-page$/);
});

test("the mode in the address fetches its screens early; the configuration decides what is shown", async ({ page }) => {
  const requested: string[] = [];
  page.on("request", (request) => requested.push(new URL(request.url()).pathname));
  await openWindow(page, { mode: "dev" }, {}, "?mode=log");
  await expect(page.getByRole("link", { name: "Start Page" })).toHaveAttribute("aria-current", "page");
  expect(requested.some((path) => /^\/assets\/LogWindow-[\w-]+\.js$/.test(path))).toBe(true);
});

test("a configurable DFF window asks for a connection at once", async ({ page }, testInfo) => {
  await openWindow(page, { mode: "configurable-dff", dffJson });
  const dialog = page.getByRole("dialog");
  await expect(dialog.getByRole("heading", { name: "Connect to ZELK" })).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath("connect-dialog.png") });
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await expect(dialog).toBeHidden();
  await page.getByTestId("title-bar").getByRole("button", { name: "Connect" }).click();
  await expect(page.getByRole("dialog")).toBeVisible();
  await expect.poll(async () => (await bridgeCalls(page)).filter((c) => c.method === "windowSetTitle").at(-1)?.args).toEqual(["DFF"]);
});

test("a DFF window shows its unit but does not let the user connect", async ({ page }) => {
  api.on("GET", /type-enquiry$/, { json: { data: "GZ5-1 004 2.10" } });
  await openWindow(page, {
    mode: "dff",
    dffJson,
    connection: { type: "net", socketAddr: "127.0.0.1:1024", zelkUnit: { module: { group: 3, station: 12 } } },
  });
  const button = page.getByTestId("connect-button");
  await expect(button).toBeDisabled();
  await expect(button).toContainText("Connected");
  await expect(page.getByRole("dialog")).toHaveCount(0);
  expect(api.requestsTo("GET").map((r) => r.path)).toContain("net/127.0.0.1/units/03%3A12/type-enquiry");
  await expect.poll(async () => (await bridgeCalls(page)).filter((c) => c.method === "windowSetTitle").at(-1)?.args).toEqual([
    "03:12 - DFF",
  ]);
});

test("connecting through the dialog shows the central unit and is remembered", async ({ page }, testInfo) => {
  api.on("GET", "net/127.0.0.1%3A5502/central/type-enquiry", { json: { data: "NQ8 1.04" } });
  await openWindow(page, { mode: "configurable-dff", dffJson });
  const dialog = page.getByRole("dialog");
  await dialog.getByLabel("IP-address").fill("127.0.0.1:5502");
  await dialog.getByLabel("Unit type").click();
  await page.getByRole("option", { name: "Central unit" }).click();
  await dialog.getByRole("button", { name: "Connect" }).click();
  await expect(dialog).toBeHidden();
  const button = page.getByTestId("connect-button");
  await expect(button).toContainText("Connected");
  await expect(button).toHaveAttribute("data-picture", "NQ8");
  await page.screenshot({ path: testInfo.outputPath("connected.png") });

  await page.reload();
  const again = page.getByRole("dialog");
  await expect(again.getByLabel("IP-address")).toHaveValue("127.0.0.1:5502");
  await expect(again.getByLabel("Unit type")).toContainText("Central unit");
});

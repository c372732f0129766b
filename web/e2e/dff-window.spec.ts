import { readFileSync } from "node:fs";
import type { Page } from "@playwright/test";
import { addBridgeDouble } from "../tests/support/bridgeDouble";
import { MockApi, problem } from "../tests/support/mockApi";
import { connectThroughDialog, expect, test } from "./fixtures";

const fixtureForm = JSON.parse(readFileSync(new URL("../tests/support/dff/all-classes.json", import.meta.url), "utf8"));
const unitPath = "net/127.0.0.1%3A5502/units/00%3A01";

// Module 00:01 with parameter memory: reads answer what is held, writes
// change it and answer the value written.
function serveModule(api: MockApi, ram: Map<number, number>) {
  api.on("GET", `${unitPath}/type-enquiry`, { json: { data: "GZ5-1 004 2.10" } });
  api.on("GET", new RegExp(`^${unitPath}/ram/param/(\\d+)$`), (request) => ({
    json: { data: ram.get(Number(request.path.split("/").at(-1))) ?? 0 },
  }));
  api.on("PUT", new RegExp(`^${unitPath}/ram/param/(\\d+)$`), (request) => {
    const value = (JSON.parse(request.body) as { data: number }).data;
    ram.set(Number(request.path.split("/").at(-1)), value);
    return { json: { data: value, write_successful: true } };
  });
  api.on("GET", new RegExp(`^${unitPath}/ram/param/(\\d+)/bit/(\\d+)$`), (request) => {
    const [parameter, , bit] = request.path.split("/").slice(-3).map(Number);
    return { json: { data: (((ram.get(parameter) ?? 0) >> bit) & 1) === 1 } };
  });
  api.on("PUT", new RegExp(`^${unitPath}/ram/param/(\\d+)/bit/(\\d+)$`), (request) => {
    const [parameter, , bit] = request.path.split("/").slice(-3).map(Number);
    const value = (JSON.parse(request.body) as { data: boolean }).data;
    const old = ram.get(parameter) ?? 0;
    ram.set(parameter, value ? old | (1 << bit) : old & ~(1 << bit));
    return { json: { data: value, write_successful: true } };
  });
  api.on("GET", new RegExp(`^${unitPath}/eeprom/`), { json: { data: 0 } });
  api.on("GET", new RegExp(`^${unitPath}/eeprom/string/`), { json: { data: "Stairwell 2" } });
}

let api: MockApi;
test.beforeAll(async () => {
  api = await MockApi.start();
});
test.afterAll(async () => {
  await api.close();
});
test.beforeEach(() => api.reset());

async function openConnected(page: Page) {
  await addBridgeDouble(page, {
    config: { mode: "configurable-dff", dffJson: fixtureForm, serverAddress: api.serverAddress, authToken: api.token, allowUnreleased: false },
  });
  await page.goto("/index.html");
  await connectThroughDialog(page);
}

const maskField = (page: Page) => page.locator('[data-type="TVSEdit"]').first().getByRole("textbox");

test("a configurable DFF window connected through the dialog shows and writes the unit's values", async ({ page }, testInfo) => {
  const ram = new Map([[20, 0x1234]]);
  serveModule(api, ram);
  await openConnected(page);
  const field = maskField(page);
  await expect(field).toHaveValue("3");

  await field.click();
  await field.fill("5");
  await field.press("Enter");
  await expect.poll(() => api.requestsTo("PUT", `${unitPath}/ram/param/20`).map((r) => JSON.parse(r.body))).toEqual([{ data: 0x1254 }]);
  await expect(field).toHaveValue("5");

  // The check box holds bit 2 of parameter 20, which 0x1254 has set.
  const checkbox = page.locator('[data-type="TVSCheckbox"]').getByRole("checkbox");
  await expect(checkbox).toBeChecked();
  await checkbox.click();
  await expect
    .poll(() => api.requestsTo("PUT", `${unitPath}/ram/param/20/bit/2`).map((r) => JSON.parse(r.body)))
    .toEqual([{ data: false }]);
  await expect(checkbox).not.toBeChecked();

  await page.evaluate(() => document.fonts.ready);
  const path = testInfo.outputPath("dff-window.png");
  await page.screenshot({ path });
  await testInfo.attach("dff-window", { path, contentType: "image/png" });
});

test("a write answered with a problem shows the field's silent colour", async ({ page }) => {
  serveModule(api, new Map([[20, 0x1234]]));
  api.on("PUT", `${unitPath}/ram/param/20`, { status: 503, json: problem("silent", "Silent", "no answer") });
  // Polls answer the same, so the colour stays.
  await openConnected(page);
  const field = maskField(page);
  await expect(field).toHaveValue("3");
  api.on("GET", `${unitPath}/ram/param/20`, { status: 503, json: problem("silent", "Silent", "no answer") });
  await field.click();
  await field.fill("5");
  await field.press("Enter");
  // clSilver, the fixture's silent colour.
  await expect(page.locator('[data-type="TVSEdit"]').first()).toHaveCSS("background-color", "rgb(192, 192, 192)");
});

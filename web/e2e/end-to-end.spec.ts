import type { Page } from "@playwright/test";
import { addBridgeDouble, bridgeLogs } from "../tests/support/bridgeDouble";
import { MockApi } from "../tests/support/mockApi";
import { expect, test } from "./fixtures";

// Every window mode once, and the developer window's pages one after another:
// none may throw or write an error record.

let api: MockApi;
test.beforeAll(async () => {
  api = await MockApi.start();
  // Answers of the forms the gateway gives, so that every page reads what it asks for.
  api
    .on("GET", "serial/", { json: [] })
    .on("GET", /type-enquiry$/, { json: { data: "GZ5-1 004 2.10" } })
    .on("GET", /\/param\/\d+$/, { json: { data: 0 } })
    .on("GET", /\/bit\/\d+$/, { json: { data: false } })
    .on("GET", /\/(param|string)\/\d+-\d+$/, (request) => {
      const [start, end] = request.path.split("/").at(-1)!.split("-").map(Number);
      const words = Array.from({ length: end - start }, () => 0);
      return { json: { data: request.path.includes("/string/") ? "" : words } };
    })
    .on("DELETE", /.*/, { status: 204, text: "" });
});
test.afterAll(async () => {
  await api.close();
});

const errorLevel = 5;
const unit = { type: "net", socketAddr: "127.0.0.1:1024", zelkUnit: { module: { group: 0, station: 5 } } };
const dffJson = { Type: "TForm", Name: "Form", Width: 300, Height: 200, Children: [] };

async function openWindow(page: Page, mode: Record<string, unknown>) {
  const thrown: string[] = [];
  page.on("pageerror", (error) => thrown.push(error.message));
  await addBridgeDouble(page, { config: { ...mode, serverAddress: api.serverAddress, authToken: api.token, allowUnreleased: false } });
  await page.goto("/index.html");
  await expect(page.locator("#root > *").first()).toBeVisible();
  return async () => {
    const errors = (await bridgeLogs(page)).filter((record) => record.level >= errorLevel).map((record) => record.message);
    expect([...thrown, ...errors]).toEqual([]);
  };
}

const modes: [string, Record<string, unknown>][] = [
  ["dev", { mode: "dev" }],
  ["dff", { mode: "dff", dffJson, connection: unit }],
  ["configurable-dff", { mode: "configurable-dff", dffJson }],
  ["cfg", { mode: "cfg", cfgText: "P0100 0001\n", connection: unit }],
  ["configurable-cfg", { mode: "configurable-cfg", cfgText: "P0100 0001\n" }],
  ["smoke-configurator", { mode: "smoke-configurator", scp: null, zelkCon: null, extract: false }],
  ["modbus-helper", { mode: "modbus-helper" }],
  ["log", { mode: "log", connection: unit }],
];

for (const [name, mode] of modes) {
  test(`a ${name} window opens without an error`, async ({ page }) => {
    const noErrors = await openWindow(page, mode);
    await page.waitForTimeout(500);
    await noErrors();
  });
}

test("the developer window's pages open one after another without an error", async ({ page }) => {
  const noErrors = await openWindow(page, { mode: "dev" });
  const links = page.getByRole("navigation").getByRole("link");
  // The shell's chunk loads after the window's root.
  await expect(links).toHaveCount(12);
  const labels = await links.allTextContents();
  for (const label of labels) {
    // A page that asks for a connection opens the connect dialog; close it first.
    const cancel = page.getByRole("dialog").getByRole("button", { name: "Cancel" });
    if (await cancel.isVisible()) await cancel.click();
    await page.getByRole("navigation").getByRole("link", { name: label, exact: true }).click();
    await expect(page.getByRole("link", { name: label, exact: true, includeHidden: true })).toHaveAttribute("aria-current", "page");
    await page.waitForTimeout(300);
  }
  await noErrors();
});

import type { Page } from "@playwright/test";
import { addBridgeDouble } from "../tests/support/bridgeDouble";
import { MockApi } from "../tests/support/mockApi";
import { expect, test } from "./fixtures";

const unitPath = "net/127.0.0.1%3A5502/units/00%3A05";

// A module whose EEPROM holds a log of two entries in a ring at 0x1100.
function logModule(command: number) {
  const eeprom = new Map<number, number>();
  const set = (start: number, words: number[]) => words.forEach((w, i) => eeprom.set(start + i, w));
  set(4096, [1, 0x1100, 0x0100, 3, 0x1110, 0x1100, 0x1108, 0x3021, 0x6000, 0, command, 0]);
  // A fire flag that came on at 12:00:00, then a watchdog event at 12:30:00.
  set(0x1100, [1, 0x3021, 0x6000, 1, 0, 32, 2, 0]);
  set(0x1108, [3, 0x3021, 0x6000 + (30 << 5), 2, 0x1100, 0x8002, 0x8002, 0x8002]);
  return { eeprom, set };
}

let api: MockApi;
test.beforeAll(async () => {
  api = await MockApi.start();
});
test.afterAll(async () => {
  await api.close();
});
test.beforeEach(() => api.reset());

function serve(eeprom: Map<number, number>) {
  api.on("GET", `${unitPath}/type-enquiry`, { json: { data: "GZ6-1 1.0" } });
  api.on("GET", new RegExp(`^${unitPath}/eeprom/param/\\d+-\\d+$`), (request) => {
    const [start, end] = request.path.split("/").at(-1)!.split("-").map(Number);
    return { json: { data: Array.from({ length: end - start }, (_, i) => eeprom.get(start + i) ?? 0) } };
  });
  api.on("PUT", `${unitPath}/eeprom/param/4106/bit/0`, (request) => {
    const on = (JSON.parse(request.body) as { data: boolean }).data;
    eeprom.set(4106, on ? 1 : 0);
    return { json: { data: on, write_successful: true } };
  });
}

async function openLogWindow(page: Page) {
  await addBridgeDouble(page, {
    config: {
      mode: "log",
      connection: { type: "net", socketAddr: "127.0.0.1:5502", zelkUnit: { module: { group: 0, station: 5 } } },
      serverAddress: api.serverAddress,
      authToken: api.token,
      allowUnreleased: false,
    },
  });
  await page.goto("/index.html");
}

const rows = (page: Page) => page.getByTestId("log-table").locator("tbody tr");

test("a log window shows the entries newest first and activates logging", async ({ page }, testInfo) => {
  const { eeprom } = logModule(0);
  serve(eeprom);
  await openLogWindow(page);
  await expect(rows(page)).toHaveCount(2);
  await expect(rows(page).nth(0)).toContainText("Watchdog timeout (no communication)");
  await expect(rows(page).nth(1)).toContainText("Fire state");
  await expect(page.getByTestId("log-status")).toContainText("Logging is not active.");
  await page.evaluate(() => document.fonts.ready);
  const path = testInfo.outputPath("log-window.png");
  await page.screenshot({ path });
  await testInfo.attach("log-window", { path, contentType: "image/png" });

  await page.getByRole("button", { name: "Activate log" }).click();
  await expect.poll(() => api.requestsTo("PUT", `${unitPath}/eeprom/param/4106/bit/0`).map((r) => JSON.parse(r.body))).toEqual([{ data: true }]);
  await expect(page.getByTestId("log-status")).toContainText("Reading...");
});

test("a new entry appears once the module moves its latest address", async ({ page }) => {
  const { eeprom, set } = logModule(1);
  serve(eeprom);
  await openLogWindow(page);
  await expect(rows(page)).toHaveCount(2);
  set(0x1110, [1, 0x3021, 0x6000 + (31 << 5), 3, 0x1108, 32, 0, 2]);
  set(4100, [0x1118]);
  set(4102, [0x1110]);
  await expect(rows(page)).toHaveCount(3);
  await expect(rows(page).nth(0)).toContainText("Fire state");
  await expect(rows(page).nth(0)).toContainText("12:31:00");
});

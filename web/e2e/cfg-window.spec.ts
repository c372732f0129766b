import type { Page } from "@playwright/test";
import { addBridgeDouble, bridgeCalls } from "../tests/support/bridgeDouble";
import { MockApi, problem } from "../tests/support/mockApi";
import { connectThroughDialog, expect, test } from "./fixtures";

const unitPath = "net/127.0.0.1%3A5502/units/00%3A01";
const progress = (fraction: number) => `event: progress\ndata: ${JSON.stringify({ write_successful: true, progress: fraction })}\n\n`;

let api: MockApi;
test.beforeAll(async () => {
  api = await MockApi.start();
});
test.afterAll(async () => {
  await api.close();
});
test.beforeEach(() => {
  api.reset();
  api.on("GET", `${unitPath}/type-enquiry`, { json: { data: "GZ5-1 004 2.10" } });
});

async function openConnected(page: Page) {
  await addBridgeDouble(page, {
    config: { mode: "configurable-cfg", cfgText: "P0100\n0001 0002\n", serverAddress: api.serverAddress, authToken: api.token, allowUnreleased: false },
  });
  await page.goto("/index.html?lang=en");
  await connectThroughDialog(page);
}

const content = (page: Page) => page.locator("main");
const titleBarClose = (page: Page) => page.locator("header").getByRole("button", { name: "Close" });

test("a configurable CFG window writes to the unit picked in the connect dialog", async ({ page }, testInfo) => {
  api.on("POST", `${unitPath}/cfg`, { events: [progress(0.25), progress(0.5), progress(1), "event: completed\ndata:\n\n"], eventGapMs: 400 });
  await openConnected(page);
  await expect(content(page).getByText("Write to module 00:01?")).toBeVisible();
  await expect(content(page).getByText("Estimated time:")).toBeVisible();
  await page.evaluate(() => document.fonts.ready);
  const confirmShot = testInfo.outputPath("cfg-confirm.png");
  await page.screenshot({ path: confirmShot });
  await testInfo.attach("cfg-confirm", { path: confirmShot, contentType: "image/png" });

  await content(page).getByRole("button", { name: "Continue" }).click();
  await expect(content(page).getByText("Writing to 00:01...")).toBeVisible();
  await expect(titleBarClose(page)).toBeHidden();
  await expect(content(page).getByRole("progressbar")).toHaveAttribute("aria-valuenow", /25|50/);
  const writingShot = testInfo.outputPath("cfg-writing.png");
  await page.screenshot({ path: writingShot });
  await testInfo.attach("cfg-writing", { path: writingShot, contentType: "image/png" });

  await expect(content(page).getByText("Writing has completed successfully.")).toBeVisible();
  await expect(titleBarClose(page)).toBeVisible();
  expect(api.requestsTo("POST", `${unitPath}/cfg`).map((r) => JSON.parse(r.body))).toEqual([{ data: "P0100\n0001 0002\n" }]);
  const completedShot = testInfo.outputPath("cfg-completed.png");
  await page.screenshot({ path: completedShot });
  await testInfo.attach("cfg-completed", { path: completedShot, contentType: "image/png" });
});

test("a failed upload shows the error card and Retry writes again", async ({ page }, testInfo) => {
  api.on("POST", `${unitPath}/cfg`, {
    events: [progress(0.5), `event: failed\ndata: ${JSON.stringify(problem("silent", "Silent", "no answer"))}\n\n`],
    eventGapMs: 100,
  });
  await openConnected(page);
  await content(page).getByRole("button", { name: "Continue" }).click();
  await expect(content(page).getByText("Writing has been stopped due to a problem:")).toBeVisible();
  await expect(content(page).getByText('"Silent"')).toBeVisible();
  const errorShot = testInfo.outputPath("cfg-error.png");
  await page.screenshot({ path: errorShot });
  await testInfo.attach("cfg-error", { path: errorShot, contentType: "image/png" });

  api.on("POST", `${unitPath}/cfg`, { events: [progress(1), "event: completed\ndata:\n\n"] });
  await content(page).getByRole("button", { name: "Retry" }).click();
  await expect(content(page).getByText("Writing has completed successfully.")).toBeVisible();
  expect(api.requestsTo("POST", `${unitPath}/cfg`)).toHaveLength(2);
});

test("while the module is written, Disconnect and a close request are refused and the progress stays", async ({ page }, testInfo) => {
  let endStream!: () => void;
  const held = new Promise<void>((resolve) => (endStream = resolve));
  api.on("POST", `${unitPath}/cfg`, { events: [progress(0.5), held, "event: completed\ndata:\n\n"] });
  api.on("DELETE", "net/127.0.0.1%3A5502", {});
  await openConnected(page);
  await content(page).getByRole("button", { name: "Continue" }).click();
  await expect(content(page).getByRole("progressbar")).toHaveAttribute("aria-valuenow", "50");

  await page.getByTestId("connect-button").click();
  const dialog = page.getByRole("dialog");
  await expect(dialog.getByRole("status")).toHaveText("A CFG file is being written. Disconnect once the writing has ended.");
  await expect(dialog.getByRole("button", { name: "Disconnect" })).toBeDisabled();
  await page.evaluate(() => document.fonts.ready);
  const refusedShot = testInfo.outputPath("cfg-disconnect-refused.png");
  await page.screenshot({ path: refusedShot });
  await testInfo.attach("cfg-disconnect-refused", { path: refusedShot, contentType: "image/png" });
  await dialog.getByRole("button", { name: "Cancel" }).click();

  // The shell's close request, as its own close button or `window close` send it.
  expect(await page.evaluate(() => (window as unknown as { __bridge: { emit(signal: string): boolean } }).__bridge.emit("closeRequested"))).toBe(true);
  await expect(content(page).getByText("Writing to 00:01...")).toBeVisible();
  await expect(titleBarClose(page)).toBeHidden();
  const calls = await bridgeCalls(page);
  expect(calls.filter((call) => call.method === "windowSetClosable").at(-1)?.args).toEqual([false]);
  expect(calls.some((call) => call.method === "windowDestroy")).toBe(false);
  expect(api.requestsTo("DELETE")).toHaveLength(0);

  endStream();
  await expect(content(page).getByText("Writing has completed successfully.")).toBeVisible();
  await page.getByTestId("connect-button").click();
  await dialog.getByRole("button", { name: "Disconnect" }).click();
  await expect.poll(() => api.requestsTo("DELETE", "net/127.0.0.1%3A5502").length).toBe(1);
});

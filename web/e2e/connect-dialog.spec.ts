import type { Page } from "@playwright/test";
import { addBridgeDouble } from "../tests/support/bridgeDouble";
import { MockApi } from "../tests/support/mockApi";
import { clickWhereItStands, expectDialogFits } from "./dialogFit";
import { expect, test } from "./fixtures";

let api: MockApi;
test.beforeAll(async () => {
  api = await MockApi.start();
});
test.afterAll(async () => {
  await api.close();
});

// A dev window on the Agent View page, which asks for a bus at once.
async function openAgentView(page: Page) {
  await addBridgeDouble(page, {
    config: { mode: "dev", serverAddress: api.serverAddress, authToken: api.token, allowUnreleased: false },
  });
  await page.goto("/index.html#/agent-view");
  const dialog = page.getByRole("dialog", { name: "Connect to ZELK" });
  await expect(dialog).toBeVisible();
  return dialog;
}

// Everything that reached the gateway for one bus.
const requestsFor = (busPath: string) => api.requests.filter((r) => r.path.startsWith(busPath)).map((r) => `${r.method} ${r.path}`);

test("the IP address is taken exactly as shown, key by key, and never while it is in error", async ({ page }) => {
  api.reset();
  api.on("GET", /type-enquiry$/, { json: { data: "NQ8 1.04" } });
  const dialog = await openAgentView(page);
  const field = dialog.getByLabel("IP-address");
  const connect = dialog.getByRole("button", { name: "Connect" });
  for (const text of ["192.168.0.256", "192.168.0.5:0", "192.168.0.5:65536", "192.168.0."]) {
    await field.fill("");
    await field.pressSequentially(text);
    await expect(field).toHaveValue(text);
    await expect(dialog).toContainText("* Invalid IP-address");
    await expect(connect).toBeDisabled();
    await field.press("Enter");
  }
  await expect(dialog).toBeVisible();
  expect(api.requests.filter((r) => r.path.startsWith("net/"))).toEqual([]);

  await field.fill("");
  await field.pressSequentially("192.168.0.5:1024");
  await field.press("Enter");
  await expect(dialog).toBeHidden();
  await expect(page.getByTestId("connect-button")).toContainText("Connected");
  expect(requestsFor("net/")).toEqual(["GET net/192.168.0.5%3A1024/central/type-enquiry"]);
  await api.waitForAgentSockets(1);
  expect(api.agentSockets.map((s) => s.path)).toEqual(["net/192.168.0.5%3A1024/agent"]);
});

test("Disconnect on the Agent View ends the connection and releases the bus", async ({ page }) => {
  api.reset();
  api.on("GET", /type-enquiry$/, { json: { data: "NQ8 1.04" } });
  api.on("DELETE", /./, {});
  const dialog = await openAgentView(page);
  await dialog.getByLabel("IP-address").pressSequentially("10.0.0.3");
  await dialog.getByRole("button", { name: "Connect" }).click();
  const button = page.getByTestId("connect-button");
  await expect(button).toContainText("Connected");
  const [socket] = await api.waitForAgentSockets(1);

  await button.click();
  await dialog.getByRole("button", { name: "Disconnect" }).click();
  await expect.poll(() => requestsFor("net/10.0.0.3").filter((r) => r.startsWith("DELETE"))).toEqual(["DELETE net/10.0.0.3"]);
  await expect.poll(() => socket!.closed).toBe(true);
  await expect(button).toHaveCount(0);
  // The page asks again, and nothing connects behind the user's back.
  await expect(dialog.getByRole("button", { name: "Connect" })).toBeEnabled();
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await expect(dialog).toBeHidden();
  const titleBar = page.getByTestId("title-bar");
  await expect(titleBar.getByRole("button", { name: "Connect" })).toBeVisible();
  await page.waitForTimeout(500);
  expect(api.agentSockets).toHaveLength(1);
  expect(requestsFor("net/10.0.0.3").filter((r) => r.startsWith("DELETE"))).toHaveLength(1);
  await expect(titleBar.getByRole("button", { name: "Connect" })).toBeVisible();
});

test("a release the server refuses is told in the dialog, which is where the user disconnected", async ({ page }, testInfo) => {
  api.reset();
  api.on("GET", /type-enquiry$/, { json: { data: "NQ8 1.04" } });
  api.on("DELETE", /./, { status: 504, json: { type: "/errors/central-unreachable", title: "Central unit unreachable", detail: "" } });
  const dialog = await openAgentView(page);
  await dialog.getByLabel("IP-address").pressSequentially("10.0.0.4");
  await dialog.getByRole("button", { name: "Connect" }).click();
  const button = page.getByTestId("connect-button");
  await expect(button).toContainText("Connected");
  await button.click();
  await dialog.getByRole("button", { name: "Disconnect" }).click();
  await expect(dialog.getByRole("alert")).toHaveText(
    "The bus 10.0.0.4 was not released: Central unit unreachable. The ZELK server may still hold it, and other programs cannot use it until then.",
  );
  await page.screenshot({ path: testInfo.outputPath("connect-dialog-release-failed.png") });
});

// An empty form of the given client size; the program makes its window the
// form's width and its height plus 72 (the title bar and the parameter strip),
// and never smaller than 160 x 120.
const form = (width: number, height: number) => ({
  Type: "TZELKForm",
  Name: "DeviceForm",
  ClientWidth: width,
  ClientHeight: height,
  "Font.Color": "clWindowText",
  "Font.Height": -11,
  "Font.Name": "MS Sans Serif",
  "Font.Style": [],
  Children: [],
});

// The windows that ask for a unit at once, at their own sizes: forms from the
// least window up to a usual one, and the CFG window's fixed size.
const askingWindows = [
  ["the least form window", { width: 160, height: 120 }, { mode: "configurable-dff", dffJson: form(160, 48) }],
  ["a 420 x 160 form", { width: 420, height: 232 }, { mode: "configurable-dff", dffJson: form(420, 160) }],
  ["a 400 x 300 form", { width: 400, height: 372 }, { mode: "configurable-dff", dffJson: form(400, 300) }],
  ["a CFG window", { width: 512, height: 384 }, { mode: "configurable-cfg", cfgText: "P0010 0001" }],
] as const;

for (const [name, viewport, mode] of askingWindows) {
  test(`in ${name} (${viewport.width} x ${viewport.height}) the connect dialog fits and the mouse reaches Cancel and Connect`, async ({ page }, testInfo) => {
    api.reset();
    api.on("GET", /type-enquiry$/, { json: { data: "NQ8 1.04" } });
    await page.setViewportSize(viewport);
    await addBridgeDouble(page, {
      config: { ...mode, serverAddress: api.serverAddress, authToken: api.token, allowUnreleased: false },
      resizable: false,
    });
    await page.goto("/index.html");
    const dialog = page.getByRole("dialog", { name: "Connect to ZELK" });
    await expect(dialog).toBeVisible();
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({ path: testInfo.outputPath(`connect-dialog-${viewport.width}x${viewport.height}.png`) });
    await expectDialogFits(dialog, ["Connect", "Cancel"]);
    await clickWhereItStands(page, dialog.getByRole("button", { name: "Cancel" }));
    await expect(dialog).toBeHidden();

    await clickWhereItStands(page, page.getByTestId("title-bar").getByRole("button", { name: "Connect" }));
    await expect(dialog).toBeVisible();
    await dialog.getByLabel("IP-address").pressSequentially("127.0.0.1:5502");
    await dialog.getByLabel("Unit type").click();
    await page.getByRole("option", { name: "Central unit" }).click();
    await expectDialogFits(dialog, ["Connect", "Cancel"]);
    await clickWhereItStands(page, dialog.getByRole("button", { name: "Connect" }));
    await expect(dialog).toBeHidden();
    await expect.poll(() => requestsFor("net/")).toContain("GET net/127.0.0.1%3A5502/central/type-enquiry");
  });
}

import type { Page } from "@playwright/test";
import { addBridgeDouble } from "../tests/support/bridgeDouble";
import { MockApi } from "../tests/support/mockApi";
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

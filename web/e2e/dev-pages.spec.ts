import { addBridgeDouble } from "../tests/support/bridgeDouble";
import { MockApi } from "../tests/support/mockApi";
import { expect, test } from "./fixtures";

// Reading times are shown on the UTC clock, whatever the local zone.
test.use({ timezoneId: "Pacific/Chatham" });

const apiDocument = `openapi: 3.0.0
info:
  title: Gateway API
  version: 1.0.0
paths:
  /bus/{connection}/memory:
    get:
      summary: Read a parameter
      responses:
        "200":
          description: The value
`;

test("the API Viewer shows the current token and renders the API description", async ({ page }, testInfo) => {
  const api = await MockApi.start();
  try {
    api.on("GET", "api", { text: apiDocument, contentType: "application/yaml" });
    await page.goto(`/harness/?page=api-viewer&server=${api.serverAddress}&token=${encodeURIComponent(api.token)}`);
    await expect(page.getByTestId("api-token")).toHaveText(api.token);
    await expect(page.getByText("Gateway API")).toBeVisible();
    await expect(page.getByText("/bus/{connection}/memory")).toBeVisible();
    await page.screenshot({ path: testInfo.outputPath("api-viewer.png") });
    const asked = api.requestsTo("GET", "api");
    expect(asked).toHaveLength(1);
    expect(asked[0].headers.authorization).toBe(`Bearer ${api.token}`);
  } finally {
    await api.close();
  }
});

const reading = (value: unknown) => ({ time: "2026-03-01T14:03:07Z", value });
const silent = { time: "2026-03-01T14:03:07Z", error: { type: "/errors/silent", title: "Silent", detail: "" } };
const unread = { deviceType: "none", fwVer: "none", variant: "none", option: "none", serialNr: "none" };

test("the Manager fills from the agent feed and shows its last list again after a visit elsewhere", async ({ page }) => {
  const api = await MockApi.start();
  try {
    await page.goto(`/harness/?page=agent-pages&server=${api.serverAddress}&token=${encodeURIComponent(api.token)}&bus=127.0.0.1:1024`);
    await expect(page.getByRole("columnheader", { name: "Address" })).toBeVisible();
    await expect(page.getByTestId("connection-requests")).toHaveText("1");
    const [socket] = await api.waitForAgentSockets(1);
    await expect.poll(() => socket.messages).toContainEqual({ type: "setActive", active: true });
    api.pushAgentState({
      active: true,
      modules: {
        "61:02": { ...unread, deviceType: reading("W63") },
        "00:05": { ...unread, deviceType: silent },
        "00:01": unread,
      },
    });
    const rows = page.getByRole("row");
    await expect(rows).toHaveText(["AddressProduct", "00:01UNKNOWN", "61:02ZK:ORMYX"]);

    await page.getByRole("button", { name: "Elsewhere" }).click();
    await page.getByRole("button", { name: "Manager" }).click();
    await expect(page.getByTestId("connection-requests")).toHaveText("2");
    // The last list stays until the next state.
    await expect(rows).toHaveText(["AddressProduct", "00:01UNKNOWN", "61:02ZK:ORMYX"]);
    await api.waitForAgentSockets(2);
    api.pushAgentState({ active: true, modules: { "00:09": unread } });
    await expect(rows).toHaveText(["AddressProduct", "00:09UNKNOWN"]);
  } finally {
    await api.close();
  }
});

test("the Agent View shows the feed with times on the UTC clock and silent rows on request", async ({ page }) => {
  const api = await MockApi.start();
  try {
    await page.goto(
      `/harness/?page=agent-pages&start=Agent%20View&server=${api.serverAddress}&token=${encodeURIComponent(api.token)}&bus=127.0.0.1:1024`,
    );
    await expect(page.getByText("Not connected")).toBeVisible();
    await api.waitForAgentSockets(1);
    await expect(page.getByText("Not connected")).toBeVisible();
    api.pushAgentState({
      active: true,
      modules: { "00:03": { ...unread, deviceType: silent }, "00:01": { ...unread, fwVer: reading("2.1") } },
    });
    await expect(page.getByRole("checkbox", { name: "Agent active" })).toBeChecked();
    const visibleRows = page.locator("tbody tr:visible");
    await expect(visibleRows).toHaveCount(1);
    await page.getByRole("checkbox", { name: "Show times" }).check();
    await expect(visibleRows.first()).toContainText("2.114:03:07");
    await page.getByRole("checkbox", { name: "Show silent" }).check();
    await expect(visibleRows).toHaveCount(2);
    await expect(visibleRows.nth(1)).toContainText("Silent");
  } finally {
    await api.close();
  }
});

test("a dev window's Manager asks for a bus, fills from the agent feed and asks again after a visit elsewhere", async ({ page }, testInfo) => {
  const api = await MockApi.start();
  try {
    await addBridgeDouble(page, {
      config: { mode: "dev", serverAddress: api.serverAddress, authToken: api.token, allowUnreleased: false },
    });
    await page.goto("/index.html#/manager");
    const dialog = page.getByRole("dialog", { name: "Connect to ZELK" });
    await expect(dialog).toBeVisible();
    await dialog.getByLabel("IP-address").fill("127.0.0.1:1024");
    await dialog.getByRole("button", { name: "Connect" }).click();
    await expect(dialog).toBeHidden();
    await api.waitForAgentSockets(1);
    api.pushAgentState({ active: true, modules: { "00:02": { ...unread, deviceType: reading("W63") }, "00:01": unread } });
    const rows = page.getByRole("row", { includeHidden: true });
    await expect(rows).toHaveText(["AddressProduct", "00:01UNKNOWN", "00:02ZK:ORMYX"]);
    await page.screenshot({ path: testInfo.outputPath("manager.png") });

    // A route change renders as a transition: until the other page's chunk has loaded the
    // Manager stays, and a click back meanwhile would leave it there without asking again.
    await page.getByRole("link", { name: "Components Page" }).click();
    await expect(page.getByRole("heading", { name: "Typography heading" })).toBeVisible();
    await expect(page.getByRole("grid")).toBeHidden();
    await page.getByRole("link", { name: "Manager" }).click();
    await expect(dialog).toBeVisible();
    await expect(rows).toHaveText(["AddressProduct", "00:01UNKNOWN", "00:02ZK:ORMYX"]);
  } finally {
    await api.close();
  }
});

import { exampleImageParams } from "../src/smoke/image/exampleImage";
import { addBridgeDouble } from "../tests/support/bridgeDouble";
import { MockApi } from "../tests/support/mockApi";
import { expect, test } from "./fixtures";

const busPath = "net/127.0.0.1%3A5502";
const hex = (text: string) => text.trim().split(/\s+/).map((word) => parseInt(word, 16));

// The example image with a small logic tree: an OR output over two input bits.
function imageWithLogic(): number[] {
  const words = exampleImageParams();
  words[260] = 800;
  const nodes: Record<number, string> = {
    400: "0101 8006 0000",
    403: "0606 800C 0000 0000 0002 0001",
    409: "0A0A 000E 000E 0000 0000 0004 0000",
    416: "0A0A 000E 0000 0000 0001 0010 0000",
  };
  for (const [start, text] of Object.entries(nodes)) hex(text).forEach((word, i) => (words[Number(start) + i] = word));
  return words;
}

let api: MockApi;
test.beforeAll(async () => {
  api = await MockApi.start();
});
test.afterAll(async () => {
  await api.close();
});

test("reads a central unit's image, shows its tables and logic, and hands it to the configurator", async ({ page }, testInfo) => {
  const words = imageWithLogic();
  api.on("GET", new RegExp(`^${busPath}/central/eeprom/param/\\d+$`), (request) => ({
    json: { data: words[Number(request.path.split("/").pop())] ?? 0 },
  }));
  api.on("DELETE", /.*/, { status: 204, text: "" });
  await addBridgeDouble(page, {
    config: { mode: "dev", serverAddress: api.serverAddress, authToken: api.token, allowUnreleased: false },
  });
  await page.goto("/index.html?lang=en#/config-reader");
  await page.getByRole("textbox").fill("127.0.0.1:5502");
  await expect(page.getByRole("radio")).not.toBeChecked();
  await page.getByRole("button", { name: "Parse config" }).click();

  await expect(page.getByRole("table", { name: "header" })).toContainText("Smoke Control");
  expect(api.requestsTo("GET", new RegExp(`^${busPath}/central/eeprom/param/`)).length).toBeGreaterThan(10);
  for (const section of ["NQ8 config table", "Logic table", "Logic code"]) await page.getByText(section, { exact: true }).click();
  await expect(page.getByRole("table", { name: "Logic table" }).getByRole("row")).toHaveCount(5);
  await expect(page.getByLabel("Logic code")).toContainText("if(R) goto label0");
  await page.screenshot({ path: testInfo.outputPath("config-reader.png") });
  await page.getByLabel("Logic code").scrollIntoViewIfNeeded();
  await page.screenshot({ path: testInfo.outputPath("config-reader-logic.png") });

  await page.getByRole("button", { name: "Save for Zaroz Ovaravavodiv" }).click();
  const changes = page.getByRole("status", { name: /The reader changed these values/ });
  await expect(changes.getByRole("listitem")).not.toHaveCount(0);
  await page.screenshot({ path: testInfo.outputPath("config-reader-changes.png") });
  await changes.getByRole("button", { name: "Continue" }).click();
  await expect(page).toHaveURL(/#\/smoke-configurator$/);
  await expect(page.getByRole("main").locator('input[value="Smoke Control"]')).toBeVisible();
  await page.screenshot({ path: testInfo.outputPath("config-reader-handed-over.png") });
});

test("shows why a read of a central unit failed and that its bus was not released, over the image read before", async ({ page }, testInfo) => {
  const unreachable = { status: 502, json: { type: "/errors/central-unreachable", title: "Unreachable", detail: "" } };
  api.on("GET", new RegExp(`^${busPath}/central/eeprom/param/\\d+$`), unreachable);
  api.on("DELETE", /.*/, unreachable);
  await addBridgeDouble(page, {
    config: { mode: "dev", serverAddress: api.serverAddress, authToken: api.token, allowUnreleased: false },
  });
  await page.goto("/index.html?lang=en#/config-reader");
  await page.getByRole("radio").check();
  await page.getByRole("button", { name: "Parse config" }).click();
  await expect(page.getByRole("table", { name: "header" })).toContainText("Smoke Control");

  await page.getByRole("textbox").fill("127.0.0.1:5502");
  await page.getByRole("button", { name: "Parse config" }).click();
  await expect(page.getByRole("alert").first()).toContainText("The read failed: Central unit unreachable");
  await expect(page.getByText("The image below is from an earlier read.")).toBeVisible();
  await expect(page.getByRole("alert").nth(1)).toContainText("127.0.0.1:5502");
  await page.screenshot({ path: testInfo.outputPath("config-reader-read-failed.png") });
});

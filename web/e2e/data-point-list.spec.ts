import { moduleDefinitions } from "../src/catalogue/moduleDefinitions";
import { expect, test } from "./fixtures";

test("the Datapoint List shows a module definition's parameter map", async ({ page }, testInfo) => {
  await page.goto("/harness/?page=data-point-list");
  const definition = { ramSize: 64, eepromSize: 16384, schemaVersion: "zelkV1", dataPoints: moduleDefinitions["GZ5-1_004"] };
  await page.locator('input[type="file"]').setInputFiles({
    name: "GZ5-1_004.json",
    mimeType: "application/json",
    buffer: Buffer.from(JSON.stringify(definition)),
  });
  const first = page.getByTestId("block-$0000");
  await expect(first).toBeVisible();
  await first.getByRole("button", { name: "baudrate" }).first().click();
  await expect(first.getByTestId("fields-baudrate")).toContainText('type: "enum"');
  await page.evaluate(() => document.fonts.ready);
  const path = testInfo.outputPath("data-point-list.png");
  await page.screenshot({ path, fullPage: true });
  await testInfo.attach("data-point-list", { path, contentType: "image/png" });
});

import { expect, test } from "./fixtures";

test("shows the Components page", async ({ page }, testInfo) => {
  await page.goto("/harness/?page=components");
  await expect(page.getByRole("heading", { name: "Typography heading" })).toBeVisible();
  await page.evaluate(() => document.fonts.ready);
  const path = testInfo.outputPath("components-page.png");
  await page.screenshot({ path, fullPage: true });
  await testInfo.attach("components-page", { path, contentType: "image/png" });
});

import { expect, test } from "./fixtures";

test("walks the three steps to the register of a damper's status flags", async ({ page }, testInfo) => {
  await page.goto("/harness/?page=modbus-helper");
  await page.getByRole("button", { name: /ZK:VORQAN/ }).click();
  await expect(page.getByTestId("modbus-step-device")).toBeVisible();
  await page.getByRole("button", { name: /Standard single damper module/ }).first().click();
  await expect(page.getByTestId("modbus-step-result")).toBeVisible();

  await page.getByRole("radio", { name: "0-base" }).check();
  for (const [part, value] of [["group", "0"], ["station", "5"]]) {
    await page.locator(`#modbus-address-${part}`).fill(value);
    await page.locator(`#modbus-address-${part}`).press("Enter");
  }
  const fire = page.getByTestId("modbus-row").filter({ hasText: "Fire state" });
  await expect(fire.locator("td").nth(2)).toHaveText("60");
  await expect(fire.locator("td").nth(3)).toHaveText("261");

  await page.evaluate(() => document.fonts.ready);
  const path = testInfo.outputPath("modbus-helper-result.png");
  await page.screenshot({ path, fullPage: true });
  await testInfo.attach("modbus-helper-result", { path, contentType: "image/png" });
});

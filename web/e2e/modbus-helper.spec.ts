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

test("the result table stays beside the right-hand column in a window of the helper's size", async ({ page }, testInfo) => {
  await page.setViewportSize({ width: 800, height: 800 });
  await page.goto("/harness/?page=modbus-helper");
  await page.getByRole("button", { name: /ZK:VORQAN/ }).click();
  await page.getByRole("button", { name: /Standard single damper module/ }).first().click();
  await expect(page.getByTestId("modbus-step-result")).toBeVisible();
  // Where a heading's select would reach into the column, the column is what is drawn and hit.
  const covered = await page.evaluate(() => {
    const aside = document.querySelector("[data-testid=modbus-step-result] aside")!.getBoundingClientRect();
    return [...document.querySelectorAll("[data-testid=modbus-table] thead button, [data-testid=modbus-table] caption")].flatMap((element) => {
      const box = element.getBoundingClientRect();
      const left = Math.max(box.left, aside.left), right = Math.min(box.right, aside.right);
      const top = Math.max(box.top, aside.top), bottom = Math.min(box.bottom, aside.bottom);
      if (left >= right || top >= bottom) return [];
      const hit = document.elementFromPoint((left + right) / 2, (top + bottom) / 2);
      return hit?.closest("aside") ? [] : [element.textContent];
    });
  });
  expect(covered).toEqual([]);
  const path = testInfo.outputPath("modbus-helper-narrow.png");
  await page.screenshot({ path });
  await testInfo.attach("modbus-helper-narrow", { path, contentType: "image/png" });
});

test("a Modbus helper window keeps its step in the page address across a reload", async ({ page }) => {
  const { addBridgeDouble, bridgeCalls } = await import("../tests/support/bridgeDouble");
  await addBridgeDouble(page, {
    config: { mode: "modbus-helper", serverAddress: "127.0.0.1:1", authToken: "t", allowUnreleased: false },
  });
  await page.goto("/index.html");
  await page.getByRole("button", { name: /ZK:BRYTVEL/ }).click();
  await expect(page.getByTestId("modbus-step-device")).toBeVisible();
  await page.getByRole("button", { name: /ZK:JUNDRA/ }).click();
  await expect(page.getByTestId("modbus-step-result")).toBeVisible();
  await expect(page).toHaveURL(/\?page=result&centralUnit=NW7&device=GV8$/);
  await page.reload();
  await expect(page.getByTestId("modbus-step-result")).toBeVisible();
  await expect(page.getByText("Smoke Control with Brytvel")).toBeVisible();
  await expect.poll(async () => (await bridgeCalls(page)).filter((c) => c.method === "windowSetTitle").at(-1)?.args).toEqual(["Modbus helper"]);
});

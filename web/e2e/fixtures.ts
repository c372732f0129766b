import { test as base, expect, type Page } from "@playwright/test";

export { expect };

// The static server's address is known only once the global set-up has run.
export const test = base.extend({
  baseURL: async ({}, use) => {
    const url = process.env.ZELK_E2E_BASE_URL;
    if (!url) throw new Error("the browser tests' server is not running");
    await use(url);
  },
});

// Connects a configurable window to module 00:01 at 127.0.0.1:5502 through
// its connect dialog, as a user picks it, and waits for the dialog to close.
export async function connectThroughDialog(page: Page) {
  const dialog = page.getByRole("dialog");
  await dialog.getByLabel("IP-address").fill("127.0.0.1:5502");
  await dialog.getByLabel("Unit type").click();
  await page.getByRole("option", { name: "ZELK module" }).click();
  for (const [part, value] of [["group", "0"], ["station", "1"]]) {
    await dialog.locator(`#zelk-address-${part}`).fill(value);
    await dialog.locator(`#zelk-address-${part}`).press("Enter");
  }
  await dialog.getByRole("button", { name: "Connect" }).click();
  await expect(dialog).toBeHidden();
}

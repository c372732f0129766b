import type { Page } from "@playwright/test";
import { addBridgeDouble } from "../tests/support/bridgeDouble";
import { expect, test } from "./fixtures";

test.use({ locale: "sv-SE" });

async function openDevWindow(page: Page) {
  await addBridgeDouble(page, { config: { mode: "dev", serverAddress: "127.0.0.1:1", authToken: "t", allowUnreleased: false } });
  await page.goto("/index.html");
}

test("the settings dialog switches an open window's texts, and a later window starts in the chosen language", async ({ page, context }) => {
  await openDevWindow(page);
  await expect(page.getByRole("button", { name: "Öppna loggar" })).toBeVisible();
  await page.getByRole("button", { name: "Settings" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("radio", { name: "English" }).check();
  await expect(page.getByRole("button", { name: "Open logs", includeHidden: true })).toBeAttached();
  await dialog.getByRole("radio", { name: "Svenska" }).check();
  await expect(page.getByRole("button", { name: "Öppna loggar", includeHidden: true })).toBeAttached();
  await dialog.getByRole("radio", { name: "English" }).check();
  await page.keyboard.press("Escape");
  await expect(page.getByRole("button", { name: "Open logs" })).toBeVisible();

  // Windows share the webview's storage.
  const later = await context.newPage();
  await openDevWindow(later);
  await expect(later.getByRole("button", { name: "Open logs" })).toBeVisible();
});

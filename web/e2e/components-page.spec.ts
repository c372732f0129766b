import type { Page } from "@playwright/test";
import { expect, test } from "./fixtures";

async function openComponents(page: Page) {
  await page.goto("/harness/?page=components");
  await expect(page.getByRole("heading", { name: "Typography heading" })).toBeVisible();
}

test("shows every section of the Components page", async ({ page }, testInfo) => {
  await openComponents(page);
  for (const name of ["Text styles", "Colors", "Horizontal line", "Components", "Inputs", "Cards", "Dialog", "Icons", "Progress bars", "Tooltips", "Links"]) {
    await expect(page.getByRole("heading", { name, exact: true })).toBeVisible();
  }
  // Both typography links open in a new window.
  for (const name of ["Wikipedia page for line lengths", "link to our web site"]) {
    await expect(page.getByRole("link", { name })).toHaveAttribute("target", "_blank");
  }
  await expect(page.locator("#components-fire-cells")).toHaveValue("1-3, 5");
  await page.evaluate(() => document.fonts.ready);
  // Kept for a person to look at, not compared.
  const path = testInfo.outputPath("components-page.png");
  await page.screenshot({ path, fullPage: true });
  await testInfo.attach("components-page", { path, contentType: "image/png" });
});

test("opens a Select near the bottom edge upwards, 12 px inside the window", async ({ page }) => {
  await page.setViewportSize({ width: 800, height: 120 });
  await openComponents(page);
  const control = page.getByRole("combobox").first().or(page.getByRole("button", { name: "Select title 1" }).first()).first();
  await control.evaluate((element) => {
    const box = element.getBoundingClientRect();
    window.scrollBy(0, box.bottom - window.innerHeight + 14);
  });
  await control.click();
  const list = page.getByRole("listbox");
  await expect(list).toBeVisible();
  const listBox = (await list.boundingBox())!;
  const controlBox = (await control.boundingBox())!;
  expect(listBox.y + listBox.height).toBeLessThanOrEqual(controlBox.y);
  expect(listBox.y).toBeGreaterThanOrEqual(12 - 0.5);
  expect(listBox.width).toBeGreaterThanOrEqual(controlBox.width - 0.5);
});

test("shows a tooltip once the pointer has rested 200 ms on its anchor", async ({ page }) => {
  await page.clock.install({ time: new Date("2026-01-01T00:00:00Z") });
  await openComponents(page);
  const anchor = page.getByText("Tooltip", { exact: true });
  await anchor.scrollIntoViewIfNeeded();
  // The page's time stands still from here on: a slow machine's own pauses must not count as rest.
  await page.clock.pauseAt(new Date("2026-01-01T01:00:00Z"));
  await anchor.hover();
  await page.clock.runFor(150);
  await expect(page.getByRole("tooltip")).toHaveCount(0);
  await page.clock.runFor(100);
  const tip = page.getByRole("tooltip");
  await expect(tip).toHaveText("Tooltip content");
  // Near the left edge it stays on top, shifted 12 px inside the window.
  const tipBox = (await tip.boundingBox())!;
  const anchorBox = (await anchor.boundingBox())!;
  expect(tipBox.y + tipBox.height).toBeLessThanOrEqual(anchorBox.y);
  expect(tipBox.x).toBeGreaterThanOrEqual(12 - 0.5);
  await page.clock.resume();
  await page.mouse.move(0, 0);
  await expect(page.getByRole("tooltip")).toHaveCount(0);
});

test("keeps Tab inside an open dialog and gives the focus back on Escape", async ({ page }) => {
  await openComponents(page);
  const trigger = page.getByRole("button", { name: "Dialog trigger" });
  await trigger.click();
  const dialog = page.getByRole("dialog", { name: "Dialog heading" });
  await expect(dialog).toHaveAccessibleDescription("Dialog description");
  const close = dialog.getByRole("button", { name: "Dialog close" });
  await expect(close).toBeFocused();
  for (const key of ["Tab", "Tab", "Shift+Tab", "Tab"]) {
    await page.keyboard.press(key);
    await expect(close).toBeFocused();
  }
  await page.keyboard.press("Escape");
  await expect(dialog).toHaveCount(0);
  await expect(trigger).toBeFocused();
});

test("draws a dialog's pop-ups above the dialog", async ({ page }) => {
  await page.goto("/harness/?page=dialog-layers");
  const dialog = page.getByRole("dialog", { name: "Layers" });
  await expect(dialog).toBeVisible();
  // The topmost element at an option's centre is the option itself.
  const onTop = async (locator: ReturnType<typeof page.locator>) => {
    const box = (await locator.boundingBox())!;
    return locator.evaluate((element, [x, y]) => element.contains(document.elementFromPoint(x, y)), [box.x + box.width / 2, box.y + box.height / 2]);
  };
  await page.locator("#layers-select").click();
  const option = page.getByRole("option", { name: "Second option" });
  expect(await onTop(option)).toBe(true);
  await option.click();
  await expect(dialog).toBeVisible();
  await page.locator("#layers-picker").click();
  const number = page.getByRole("button", { name: "02" });
  expect(await onTop(number)).toBe(true);
  await page.keyboard.press("Escape");
  await page.getByText("Tip anchor").hover();
  const tip = page.getByRole("tooltip");
  await expect(tip).toBeVisible();
  expect(await onTop(tip)).toBe(true);
});

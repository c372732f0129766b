import { expect, test } from "./fixtures";

test("edits a project in the editor host page", async ({ page }, testInfo) => {
  await page.goto("/harness/?page=editor");
  const form = page.getByRole("form", { name: "add modules" });
  await expect(form).toBeVisible();

  // Two damper modules and a JUNDRA.
  await form.getByRole("combobox").click();
  await page.getByRole("option", { name: "ZK:TAVRO", exact: true }).click();
  await form.getByRole("spinbutton", { name: "Qty" }).fill("2");
  await form.getByRole("button", { name: "Add" }).click();
  await form.getByRole("combobox").click();
  await page.getByRole("option", { name: "ZK:JUNDRA" }).click();
  await form.getByRole("button", { name: "Add" }).click();
  await expect(page.getByRole("button", { name: "Remove module" })).toHaveCount(3);
  await expect(page.getByText("Input/Output (0/4)")).toBeVisible();

  // The new module appears by its own three-second animation, which then ends.
  const newest = page.locator("[data-module-id]").last();
  const animation = () => newest.evaluate((row) => [getComputedStyle(row).animationName, getComputedStyle(row).animationDuration]);
  expect(await animation()).toEqual([expect.stringMatching(/^module-appear-[01]$/), "3s"]);
  await expect.poll(animation, { timeout: 5_000 }).toEqual(["none", "0s"]);

  // A damper module cannot become an I/O module.
  const firstRow = page.locator("[data-module-id]").first();
  await firstRow.getByRole("combobox").click();
  await page.getByRole("option", { name: "ZK:JUNDRA" }).click();
  await expect(page.getByRole("alert")).toHaveText("Cannot switch to I/O module from damper module");
  await expect(firstRow.getByRole("combobox")).toHaveText("ZK:TAVRO");
  await page.evaluate(() => document.fonts.ready);
  const refusalShot = testInfo.outputPath("editor-cannot-switch.png");
  await page.screenshot({ path: refusalShot });
  await testInfo.attach("editor-cannot-switch", { path: refusalShot, contentType: "image/png" });
  await page.keyboard.press("Tab");
  await expect(page.getByRole("alert")).toBeHidden();

  // The second damper module moves to station 7.
  const station = page.locator("[data-module-id] input[id$='-address-picker-station']").nth(1);
  await station.fill("7");
  await station.press("Enter");
  await expect(page.locator("[data-module-id] input[id$='-address-picker-station']").nth(1)).toHaveValue("07");

  // A weekly schedule for fire cell 1.
  await page.getByRole("button", { name: "Function Test settings" }).click();
  const dialog = page.getByRole("dialog");
  await dialog.getByRole("checkbox", { name: "Fire cell #1" }).check();
  await dialog.getByRole("checkbox", { name: "Tue" }).check();
  await dialog.getByRole("button", { name: "Apply" }).click();
  await expect(dialog.getByText("Weekly schedule: 12:00. Mon, Tue, Wed, Fri, Sun")).toBeVisible();
  await page.evaluate(() => document.fonts.ready);
  const dialogShot = testInfo.outputPath("editor-function-test.png");
  await page.screenshot({ path: dialogShot });
  await testInfo.attach("editor-function-test", { path: dialogShot, contentType: "image/png" });
  await dialog.getByRole("button", { name: "OK" }).click();
  await expect(dialog).toBeHidden();

  const path = testInfo.outputPath("editor.png");
  await page.screenshot({ path, fullPage: true });
  await testInfo.attach("editor", { path, contentType: "image/png" });
});

test("a module row keeps room for its names in a window of the configurator's size", async ({ page }, testInfo) => {
  await page.setViewportSize({ width: 800, height: 800 });
  await page.goto("/harness/?page=editor");
  const form = page.getByRole("form", { name: "add modules" });
  await form.getByRole("combobox").click();
  await page.getByRole("option", { name: "ZK:PELQA" }).click();
  await form.getByRole("button", { name: "Add" }).click();
  for (const name of ["Damper 1 name", "Alarm name"]) {
    expect((await page.getByRole("textbox", { name }).boundingBox())!.width).toBeGreaterThan(120);
  }
  // The headings stand apart, each over its column.
  const headings = await page.getByRole("group", { name: "damper modules" }).locator("span").evaluateAll((spans) =>
    spans.slice(0, 5).map((span) => span.getBoundingClientRect()).map(({ left, right }) => [left, right]),
  );
  for (let i = 1; i < headings.length; i += 1) expect(headings[i][0]).toBeGreaterThanOrEqual(headings[i - 1][1]);
  const path = testInfo.outputPath("editor-narrow.png");
  await page.screenshot({ path });
  await testInfo.attach("editor-narrow", { path, contentType: "image/png" });
});

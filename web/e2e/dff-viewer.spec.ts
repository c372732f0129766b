import { expect, test } from "./fixtures";

test("draws the fixture form, follows the hovered control and writes a typed value", async ({ page }, testInfo) => {
  await page.goto("/harness/?page=dff-viewer");
  const field = page.locator('[data-type="TVSEdit"]').first().getByRole("textbox");
  await expect(field).toHaveValue("3");
  // The field's input fills its box with a grey frame over the control's own background and font.
  const look = await field.evaluate((input) => {
    const style = getComputedStyle(input);
    const box = input.parentElement!.getBoundingClientRect();
    const own = input.getBoundingClientRect();
    return {
      border: `${style.borderTopWidth} ${style.borderTopStyle} ${style.borderTopColor}`,
      padding: `${style.paddingTop} ${style.paddingRight}`,
      background: style.backgroundColor,
      font: style.fontFamily === getComputedStyle(input.parentElement!).fontFamily,
      fills: own.width === box.width && own.height === box.height,
    };
  });
  expect(look).toEqual({ border: "1px solid rgb(122, 122, 122)", padding: "0px 3px", background: "rgba(0, 0, 0, 0)", font: true, fills: true });
  await expect(page.getByText("NW7 1.2.3")).toBeVisible();
  await page.evaluate(() => document.fonts.ready);
  const path = testInfo.outputPath("dff-viewer.png");
  await page.locator('[data-testid="dff-viewer"]').screenshot({ path });
  await testInfo.attach("dff-viewer", { path, contentType: "image/png" });

  await page.locator('[data-type="TVSText"]').hover();
  await expect(page.getByTestId("param-strip-address")).toHaveText("0x0100-0x0110");
  await expect(page.getByTestId("param-strip-memory")).toHaveText("EEPROM");
  await page.mouse.move(600, 600);
  await expect(page.getByTestId("param-strip-address")).toHaveText("PARAMMASK");

  await field.click();
  await field.fill("5");
  await field.press("Enter");
  await expect(field).toHaveValue("5");
  const writes = await page.evaluate(() => (window as unknown as { dffUnit: { writes: unknown[] } }).dffUnit.writes);
  expect(writes).toEqual([{ kind: "parameter", memory: "ram", parameter: 20, value: 0x0154 }]);
});

test("shows the second notebook page with its picture, shapes and line", async ({ page }, testInfo) => {
  await page.goto("/harness/?page=dff-viewer");
  await page.getByRole("tab", { name: "Picture" }).click();
  const image = page.getByAltText("DFF Image");
  await expect(image).toBeVisible();
  expect(await image.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBeGreaterThan(0);
  const path = testInfo.outputPath("dff-viewer-picture.png");
  await page.locator('[data-testid="dff-viewer"]').screenshot({ path });
  await testInfo.attach("dff-viewer-picture", { path, contentType: "image/png" });
});

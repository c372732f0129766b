import { expect, test } from "./fixtures";

// The windows run Chromium 102: the built stylesheet may use nothing newer
// except behind @supports, where the older engine takes the fallback.
test("the front end's stylesheet keeps to what Chromium 102 supports", async ({ page, request }) => {
  await page.goto("/");
  // The index page's own; a page without a mode fetches the modes' chunks and their styles too.
  const href = await page.locator('head > link[rel="stylesheet"]').first().getAttribute("href");
  expect(href).toMatch(/^\/assets\/.*\.css$/);
  const css = await (await request.get(href!)).text();

  // Drop every @supports block, nested braces included.
  let outside = "";
  for (let i = 0; i < css.length; ) {
    const at = css.indexOf("@supports", i);
    if (at === -1) {
      outside += css.slice(i);
      break;
    }
    outside += css.slice(i, at);
    let depth = 0;
    let j = css.indexOf("{", at);
    for (; j < css.length; j++) {
      if (css[j] === "{") depth++;
      else if (css[j] === "}" && --depth === 0) break;
    }
    i = j + 1;
  }

  const unsupported: [string, RegExp][] = [
    [":has()", /:has\(/],
    ["container queries", /@container/],
    ["dynamic viewport units", /\d(dvh|svh|lvh|dvw)\b/],
    ["color-mix()", /color-mix\(/],
    ["oklch/oklab colours", /okl(ch|ab)\(/],
    ["individual transform properties", /[{;](translate|scale|rotate):/],
    ["nesting", /&[.:\[ ]/],
    ["@starting-style", /@starting-style/],
  ];
  for (const [name, pattern] of unsupported) expect(outside, name).not.toMatch(pattern);
});

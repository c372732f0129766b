import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { palette } from "./palette";

// The stylesheet's theme and the script's table are two copies of one palette.
describe("palette", () => {
  const css = readFileSync(new URL("../index.css", import.meta.url), "utf8");
  const theme = new Map(
    [...css.matchAll(/--color-([a-z-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()] as const),
  );

  it("gives the stylesheet every palette colour with the same value", () => {
    for (const color of palette) expect([color.token, theme.get(color.token)]).toEqual([color.token, color.value]);
  });

  it("leaves the stylesheet no colour beyond the palette, black, white and transparent", () => {
    const known = new Set([...palette.map((c) => c.token), "black", "white", "transparent"]);
    expect([...theme.keys()].filter((token) => !known.has(token))).toEqual([]);
    expect(css).toContain("--color-*: initial;");
  });
});

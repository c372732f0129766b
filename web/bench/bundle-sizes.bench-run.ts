// The gzip size of the built front end's entry script and of each chunk that
// loads later; run after `npm run build` (or with ZELK_WEB_DIST naming a build).
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { it } from "vitest";

const dist = process.env.ZELK_WEB_DIST ?? new URL("../dist", import.meta.url).pathname;
const entryTargetKb = 250;

it("prints the gzip size of the entry script and of every later chunk", () => {
  if (!existsSync(join(dist, "index.html"))) throw new Error(`no built front end in ${dist}`);
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const entry = /src="\/assets\/([^"]+\.js)"/.exec(html)?.[1];
  const rows = readdirSync(join(dist, "assets"))
    .filter((name) => name.endsWith(".js") || name.endsWith(".css"))
    .map((name) => ({
      name,
      kind: name === entry ? "entry" : name.endsWith(".css") ? "style" : "chunk",
      gzipKb: gzipSync(readFileSync(join(dist, "assets", name))).length / 1024,
    }))
    .sort((a, b) => a.kind.localeCompare(b.kind) || b.gzipKb - a.gzipKb);
  const lines = rows.map((r) => `${r.kind.padEnd(6)} ${r.gzipKb.toFixed(1).padStart(8)} kB  ${r.name}`);
  const entryKb = rows.find((r) => r.kind === "entry")?.gzipKb ?? NaN;
  lines.push(`entry chunk ${entryKb.toFixed(1)} kB gzip, target at most ${entryTargetKb} kB: ${entryKb <= entryTargetKb ? "met" : "NOT met"}`);
  console.log(lines.join("\n"));
});

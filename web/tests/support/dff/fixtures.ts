// Fixture forms in the JSON form that the shell hands to the front end.
import { readFileSync } from "node:fs";
import { join } from "node:path";

export function loadFixtureForm(name: string): unknown {
  return JSON.parse(readFileSync(join(__dirname, `${name}.json`), "utf8"));
}

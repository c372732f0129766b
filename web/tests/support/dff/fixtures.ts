// Fixture forms in the JSON form that the shell hands to the front end.
import { readFileSync } from "node:fs";

export function loadFixtureForm(name: string): unknown {
  return JSON.parse(readFileSync(new URL(`./${name}.json`, import.meta.url), "utf8"));
}

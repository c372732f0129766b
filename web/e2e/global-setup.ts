import { existsSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { startStaticServer } from "../tests/support/static-server";

// The built front end of the build tree and the harness beside it; CTest
// names them, a hand run falls back to the test build.
const buildTree = fileURLToPath(new URL("../../build/test/shell/", import.meta.url));
const webDist = process.env.ZELK_WEB_DIST ?? `${buildTree}web-dist`;
const harness = process.env.ZELK_WEB_HARNESS ?? `${buildTree}web-harness`;

export default async function globalSetup() {
  for (const folder of [webDist, harness]) {
    if (!existsSync(`${folder}/index.html`)) throw new Error(`no built front end in ${folder}`);
  }
  const server = await startStaticServer({ "/": webDist, "/harness/": harness });
  // Workers inherit the environment of the main process.
  process.env.ZELK_E2E_BASE_URL = server.url;
  return () => server.close();
}

import { test as base } from "@playwright/test";

export { expect } from "@playwright/test";

// The static server's address is known only once the global set-up has run.
export const test = base.extend({
  baseURL: async ({}, use) => {
    const url = process.env.ZELK_E2E_BASE_URL;
    if (!url) throw new Error("the browser tests' server is not running");
    await use(url);
  },
});

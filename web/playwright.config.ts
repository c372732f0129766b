import { defineConfig } from "@playwright/test";

// Debian's Chromium; no browser is downloaded.
const chromium = process.env.ZELK_CHROMIUM ?? "/usr/bin/chromium";

export default defineConfig({
  testDir: "e2e",
  outputDir: process.env.ZELK_E2E_OUTPUT ?? "test-results",
  globalSetup: "./e2e/global-setup.ts",
  fullyParallel: true,
  workers: 2,
  forbidOnly: !!process.env.CI,
  // Generous deadlines: on a busy two-core machine a test that passes in a
  // few seconds alone takes half a minute, and a wait only ends early when
  // its event comes.
  timeout: 90_000,
  expect: { timeout: 15_000 },
  reporter: [["list"]],
  use: {
    browserName: "chromium",
    headless: true,
    viewport: { width: 1280, height: 800 },
    launchOptions: { executablePath: chromium },
  },
});

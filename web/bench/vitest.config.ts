import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The front end's benchmarks, run by hand: npm run bench
export default defineConfig({
  plugins: [react()],
  test: {
    root: new URL("..", import.meta.url).pathname,
    include: ["bench/**/*.bench-run.{ts,tsx}"],
    setupFiles: ["tests/support/setup.ts"],
    testTimeout: 120_000,
    fileParallelism: false,
  },
});

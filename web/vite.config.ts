import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import type { Rollup } from "vite";

// The windows run Qt 6.4's webview, Chromium 102: script and stylesheet are
// lowered for that engine.
export const engineTarget = "chrome102";

// A library's comment that the bundler cannot place is dropped, with a
// warning in every build that is neither ours to mend nor of any use.
export function dropLibraryAnnotationWarnings(warning: Rollup.RollupLog, warn: (warning: Rollup.RollupLog) => void) {
  if (warning.code === "INVALID_ANNOTATION" && warning.id?.includes("/node_modules/")) return;
  warn(warning);
}

export default defineConfig({
  plugins: [react(), tailwindcss()],
  build: {
    outDir: "dist",
    target: engineTarget,
    cssTarget: engineTarget,
    // One entry script and stylesheet; a page that needs a large library
    // loads it as a chunk of its own. Pictures and fonts stay files of their own.
    assetsInlineLimit: 0,
    // A chunk's own imports are fetched beside it, not after it; the engine
    // knows module preloads, so no polyfill.
    modulePreload: { polyfill: false },
    // The API description viewer is one large chunk, loaded with its page only.
    chunkSizeWarningLimit: 2000,
    rollupOptions: { onwarn: dropLibraryAnnotationWarnings },
  },
  test: {
    // API-client and server tests run in Node; component tests ask for jsdom
    // with a `@vitest-environment jsdom` comment at the top of their file.
    environment: "node",
    include: ["src/**/*.test.{ts,tsx}", "tests/**/*.test.{ts,tsx}"],
    exclude: ["e2e/**", "node_modules/**"],
    setupFiles: ["tests/support/setup.ts"],
    // Screen tests render whole tables in jsdom; beside the C++ tests under
    // the sanitizers they can take several times their idle time.
    testTimeout: 30_000,
  },
});

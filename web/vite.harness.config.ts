import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";
import { dropLibraryAnnotationWarnings, engineTarget } from "./vite.config";

// The browser tests' harness page, built beside the front end in the build
// tree and served under /harness/; it never enters the asset table.
export default defineConfig({
  root: fileURLToPath(new URL("./e2e/harness", import.meta.url)),
  base: "/harness/",
  plugins: [react(), tailwindcss()],
  build: {
    outDir: fileURLToPath(new URL("./dist-harness", import.meta.url)),
    emptyOutDir: true,
    target: engineTarget,
    cssTarget: engineTarget,
    assetsInlineLimit: 0,
    modulePreload: false,
    // The harness carries the API description viewer, a large chunk of its own.
    chunkSizeWarningLimit: 2000,
    rollupOptions: { onwarn: dropLibraryAnnotationWarnings },
  },
});

import { defineConfig } from "vitest/config";

// The API client against the real gateway, run by CTest with the programs
// named in ZELK_STUDIO and ZELK_SIM_CENTRAL.
export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/gateway/*.gateway.ts"],
    testTimeout: 30_000,
    hookTimeout: 60_000,
  },
});

import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// The output is embedded into the executable and served under the shell's own origin:
// absolute /assets/ paths, fonts as separate files, no inline scripts.
export default defineConfig({
  base: "/",
  plugins: [react()],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/testing/setup.ts"],
    css: false,
    include: ["src/**/*.test.{ts,tsx}"],
  },
});

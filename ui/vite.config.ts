import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";

// The editor is created with its default (English) dictionary, so its emoji picker only ever
// loads the English emoji data; the other languages' data would be embedded for nothing.
function englishEmojiDataOnly(): Plugin {
  return {
    name: "english-emoji-data-only",
    transform(code, id) {
      if (!/@blocknote[\\/]core[\\/]dist[\\/]emoji-data\.js$/.test(id)) return null;
      const trimmed = code.replace(/^\t(?:"[a-z-]+"|[a-z]+): \(\) => import\("\.\/(?!en-)[^"]+\.js"\),?\n/gm, "");
      return trimmed === code ? null : { code: trimmed, map: null };
    },
  };
}

// The output is embedded into the executable and served under the shell's own origin:
// absolute /assets/ paths, fonts as separate files, no inline scripts.
export default defineConfig({
  base: "/",
  plugins: [react(), englishEmojiDataOnly()],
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
    testTimeout: 20000,
    include: ["src/**/*.test.{ts,tsx}"],
  },
});

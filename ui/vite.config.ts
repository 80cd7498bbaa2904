import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { availableParallelism } from "node:os";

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
  // The speech recogniser's worker is a module of its own that loads the library's chunks; the
  // library's WebAssembly runtime is emitted beside it as plain assets.
  worker: {
    format: "es",
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./src/testing/setup.ts"],
    css: false,
    testTimeout: 20000,
    // One worker per core: the default keeps a core for the runner, which only waits, so a
    // 2-core machine ran the files one at a time.
    maxWorkers: availableParallelism(),
    include: ["src/**/*.test.{ts,tsx}"],
  },
});

import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { availableParallelism } from "node:os";
import { withoutSelectors } from "./src/styles/cssRules.ts";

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

// The editor library styles suggestions (changes proposed in a shared document, which this program
// does not have) with :has() selectors that make the web view recheck the style of the whole note
// whenever a block is added or removed, so putting a long note in or taking it out took time growing
// with the square of its length. Those selectors are left out of the built style sheet.
function withoutSuggestionHasSelectors(): Plugin {
  return {
    name: "without-suggestion-has-selectors",
    transform(code, id) {
      if (!/@blocknote[\\/]mantine[\\/]src[\\/]style\.css$/.test(id)) return null;
      const { css, dropped } = withoutSelectors(code, (s) => s.includes(":has(") && s.includes("bn-suggestion"));
      if (dropped === 0) this.warn("the editor's style sheet has no suggestion :has() selectors any more");
      return { code: css, map: null };
    },
  };
}

// The output is embedded into the executable and served under the shell's own origin:
// absolute /assets/ paths, fonts as separate files, no inline scripts.
export default defineConfig({
  base: "/",
  plugins: [react(), englishEmojiDataOnly(), withoutSuggestionHasSelectors()],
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

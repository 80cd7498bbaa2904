// Search over the notes and questions to them.
import { invoke } from "../shell";
import type { Root } from "../root/context";
import { asList, asText, isObject } from "../root/normalise";
import type { SearchHit } from "../types";

// Searching reads every note file, so it waits for a pause in typing.
export const SEARCH_DELAY_MS = 200;

export function normaliseHits(value: unknown): SearchHit[] {
  return asList(value)
    .filter(isObject)
    .map((h) => ({ id: asText(h.id), title: asText(h.title), snippet: asText(h.snippet) }));
}

export function searchQuery(searchText: string): string {
  return searchText.trim();
}

// The count heading of the search view: "1 match", "0 matches", "7 matches".
export function matchCount(hits: number): string {
  return `${hits} ${hits === 1 ? "match" : "matches"}`;
}

// The window hands keys to the page one at a time, each once the page has taken the one before,
// and clicks by a queue of their own: on a busy machine a click can reach the page before keys
// typed ahead of it. The box notes each key it takes; Ask waits while keys typed before its click
// are still arriving (a key typed after the click, or a pause, says they are all in).
export const KEYS_SETTLE_MS = 300;
export const KEYS_WAIT_MAX_MS = 3000;

export class KeyArrivals {
  // The last key's event time (the window's clock, as a click's) and when the page took it.
  private stamp = -Infinity;
  private at = -Infinity;

  key(stamp: number): void {
    this.stamp = stamp;
    this.at = performance.now();
  }

  // Resolves once no key typed before the event time `clicked` can still be on its way.
  async before(clicked: number): Promise<void> {
    const start = performance.now();
    for (;;) {
      const quiet = performance.now() - this.at;
      if (this.stamp >= clicked || quiet >= KEYS_SETTLE_MS || performance.now() - start >= KEYS_WAIT_MAX_MS) return;
      await new Promise((resolve) => setTimeout(resolve, KEYS_SETTLE_MS - quiet));
    }
  }
}

export class Search {
  private timer: ReturnType<typeof setTimeout> | null = null;
  // Each search sent, and each change that makes earlier results stale, takes the next number;
  // a reply is shown only while its number is the latest.
  private latest = 0;

  constructor(private readonly root: Root) {}

  setSearchText = (searchText: string): void => {
    this.root.store.set({ searchText, askAnswer: "" });
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const query = searchQuery(searchText);
    if (!query) {
      ++this.latest;
      this.root.store.set({ searchHits: [] });
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.runSearch(query);
    }, SEARCH_DELAY_MS);
  };

  private async runSearch(query: string): Promise<void> {
    const request = ++this.latest;
    let hits: SearchHit[];
    try {
      hits = normaliseHits(await invoke("search_notes", { query }));
    } catch {
      hits = [];
    }
    if (request === this.latest) this.root.store.set({ searchHits: hits });
  }

  // `boxText`: the box's text as the input holds it at the moment of the click or the key, so the
  // question is every key typed before it, whatever the page was still drawing.
  askQuestion = async (boxText?: string): Promise<void> => {
    if (boxText !== undefined && boxText !== this.root.store.get().searchText) this.setSearchText(boxText);
    const state = this.root.store.get();
    const query = searchQuery(state.searchText);
    if (!query || state.asking) return;
    this.root.store.set({ asking: true, askAnswer: "" });
    let answer: string;
    try {
      answer = asText(await invoke("ask_notes", { query }));
    } catch (error) {
      answer = `❌ ${String(error)}`;
    }
    // An answer to a question the box no longer holds would read as the answer to the new text.
    const stillAsked = searchQuery(this.root.store.get().searchText) === query;
    this.root.store.set({ asking: false, ...(stillAsked ? { askAnswer: answer } : {}) });
  };

  dispose(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

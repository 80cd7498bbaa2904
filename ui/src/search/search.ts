// Search over the notes and questions to them.
import type { Root } from "../root/context";
import { asList, asText, isObject } from "../root/normalise";
import type { SearchHit } from "../types";

export function normaliseHits(value: unknown): SearchHit[] {
  return asList(value)
    .filter(isObject)
    .map((h) => ({ id: asText(h.id), title: asText(h.title), snippet: asText(h.snippet) }));
}

export class Search {
  constructor(private readonly root: Root) {}

  setSearchText = (searchText: string): void => {
    this.root.store.set({ searchText });
  };
}

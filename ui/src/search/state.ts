import type { SearchHit } from "../types";

export interface SearchState {
  searchText: string;
  searchHits: SearchHit[];
  asking: boolean;
  askAnswer: string;
}

export function initialSearchState(): SearchState {
  return { searchText: "", searchHits: [], asking: false, askAnswer: "" };
}

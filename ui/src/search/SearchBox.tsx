import { useRef } from "react";
import { useFocusBack } from "../layout/focusBack";
import { useController, useRootState } from "../root/useRoot";
import { searchQuery } from "./search";

// The search box and the Ask button (the notes rail's `search-row`).
export function SearchBox() {
  const { search } = useController();
  const searchText = useRootState((s) => s.searchText);
  const asking = useRootState((s) => s.asking);
  const empty = searchQuery(searchText) === "";
  const ask = useRef<HTMLButtonElement>(null);
  useFocusBack(ask, asking || empty);
  return (
    <div className="search-row">
      <input
        className="notes-search"
        type="text"
        placeholder="Search or ask your notes…"
        aria-label="Search or ask your notes"
        value={searchText}
        onChange={(e) => search.setSearchText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") {
            e.preventDefault();
            void search.askQuestion();
          }
        }}
      />
      <button
        ref={ask}
        type="button"
        className="btn ghost sm ask-btn"
        title="Ask a question across all your notes"
        disabled={asking || empty}
        onClick={() => void search.askQuestion()}
      >
        {asking ? "…" : "Ask"}
      </button>
    </div>
  );
}

// True while the notes list shows the search view in place of its other views.
export function useSearchActive(): boolean {
  return useRootState((s) => searchQuery(s.searchText) !== "");
}

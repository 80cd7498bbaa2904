import { useRef } from "react";
import { useController, useRootState } from "../root/useRoot";
import { searchQuery } from "./search";

// The search box and the Ask button (the notes rail's `search-row`).
export function SearchBox() {
  const { search } = useController();
  const box = useRef<HTMLInputElement>(null);
  const searchText = useRootState((s) => s.searchText);
  const asking = useRootState((s) => s.asking);
  const empty = searchQuery(searchText) === "";
  return (
    <div className={searchText === "" ? "search-row empty" : "search-row"}>
      <div className="search-field">
        <input
          ref={box}
          className="notes-search"
          type="text"
          placeholder="Search or ask your notes…"
          aria-label="Search or ask your notes"
          value={searchText}
          onChange={(e) => search.setSearchText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void search.askQuestion(e.currentTarget.value);
            }
          }}
        />
      </div>
      <button
        type="button"
        className="btn ghost sm ask-btn"
        title="Ask a question across all your notes"
        disabled={asking || empty}
        onClick={() => void search.askQuestion(box.current?.value)}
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

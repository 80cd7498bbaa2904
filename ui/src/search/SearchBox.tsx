import { useDeferredValue, useEffect, useRef } from "react";
import { useController, useRootState } from "../root/useRoot";
import { useFocusBack } from "../layout/focusBack";
import { KeyArrivals, searchQuery } from "./search";

// The search box and the Ask button (the notes rail's `search-row`). The box's text is the input's
// own: a key changes `searchText` but draws nothing else, so the box takes every key at once
// whatever the rest of the page is doing.
export function SearchBox() {
  const { search, store } = useController();
  const box = useRef<HTMLInputElement>(null);
  const blank = useRootState((s) => s.searchText === "");
  const empty = useRootState((s) => searchQuery(s.searchText) === "");
  const asking = useRootState((s) => s.asking);
  // Ask is disabled while its question is answered: the focus comes back to it after.
  const ask = useRef<HTMLButtonElement>(null);
  useFocusBack(ask, asking || empty);
  const arrivals = useRef(new KeyArrivals());
  // A click of Ask while the keys typed before it are still arriving.
  const waiting = useRef(false);
  // A change of the text made elsewhere (opening a hit empties the box) is shown in the box.
  useEffect(() => {
    const follow = () => {
      const text = store.get().searchText;
      if (box.current && box.current.value !== text) box.current.value = text;
    };
    follow();
    return store.subscribe(follow);
  }, [store]);
  return (
    <div className={blank ? "search-row empty" : "search-row"}>
      <div className="search-field">
        <input
          ref={box}
          className="notes-search"
          type="text"
          placeholder="Search or ask your notes…"
          aria-label="Search or ask your notes"
          defaultValue={store.get().searchText}
          onChange={(e) => search.setSearchText(e.target.value)}
          onKeyDown={(e) => {
            arrivals.current.key(e.timeStamp);
            if (e.key === "Enter") {
              e.preventDefault();
              void search.askQuestion(e.currentTarget.value);
            }
          }}
        />
      </div>
      <button
        ref={ask}
        type="button"
        className="btn ghost sm ask-btn"
        title="Ask a question across all your notes"
        disabled={asking || empty}
        onClick={(e) => {
          if (waiting.current) return;
          waiting.current = true;
          void arrivals.current.before(e.timeStamp).then(() => {
            waiting.current = false;
            // What the box holds now, every key typed before the click included.
            return search.askQuestion(box.current?.value);
          });
        }}
      >
        {asking ? "…" : "Ask"}
      </button>
    </div>
  );
}

// True while the notes list shows the search view in place of its other views. The list changes
// view at low priority, so the key that starts or ends a search shows in the box first.
export function useSearchActive(): boolean {
  return useDeferredValue(useRootState((s) => searchQuery(s.searchText) !== ""));
}

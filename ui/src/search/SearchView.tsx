import { memo, useCallback, useDeferredValue, useMemo, useRef } from "react";
import { useController, useRootState } from "../root/useRoot";
import { matchCount } from "./search";
import { label, labelText, longText } from "../display/text";
import { WindowedRows } from "../display/WindowedRows";
import type { SearchHit } from "../types";
import { HIT_ROW_PX, useHitListKeys } from "./hitListKeys";

// The notes list while the search box holds a query: the answer to the last question, then the
// notes whose text matches.
export function SearchView() {
  const hits = useRootState((s) => s.searchHits);
  const answer = useRootState((s) => s.askAnswer);
  const shownAnswer = useMemo(() => longText(answer), [answer]);
  // A reply of thousands of hits is drawn at low priority, so the keys typed meanwhile go first.
  const shown = useDeferredValue(hits);
  return (
    <div className="search-view">
      {/* On the page while the box holds a question, before any answer: a region inserted
          together with its text is often not read out. */}
      <div role="status">
        {answer !== "" && (
          <div className="ask-answer">
            <div className="ask-answer-h">Answer</div>
            {/* Plain text: the answer is the service's words, never markup. */}
            <div className="ask-answer-body" style={{ whiteSpace: "pre-wrap" }}>
              {shownAnswer}
            </div>
          </div>
        )}
      </div>
      <p className="notes-group">{matchCount(shown.length)}</p>
      {shown.length > 0 ? (
        <HitList hits={shown} />
      ) : (
        <p className="notes-empty">No text matches — hit “Ask” to have AI answer from your notes.</p>
      )}
    </div>
  );
}

// Only the hits in view are drawn; the list is one Tab stop.
function HitList({ hits }: { hits: SearchHit[] }) {
  const { notebook, search } = useController();
  const listRef = useRef<HTMLDivElement>(null);
  const open = useCallback(
    (hit: SearchHit) => {
      void notebook.switchToNote(hit.id);
      search.setSearchText("");
    },
    [notebook, search],
  );
  const keys = useHitListKeys("Matching notes", hits, listRef, (hit) => {
    open(hit);
    // The list goes with the emptied box; the keyboard goes back to the box.
    document.querySelector<HTMLInputElement>(".search-row .notes-search")?.focus();
  });
  return (
    <div className="search-hits" ref={listRef} {...keys.listProps}>
      <WindowedRows count={hits.length} rowPx={HIT_ROW_PX} keep={keys.tabStop}>
        {(index) => <HitRow hit={hits[index]} index={index} tabStop={index === keys.tabStop} open={open} />}
      </WindowedRows>
    </div>
  );
}

const HitRow = memo(function HitRow({
  hit,
  index,
  tabStop,
  open,
}: {
  hit: SearchHit;
  index: number;
  tabStop: boolean;
  open: (hit: SearchHit) => void;
}) {
  const title = label(hit.title || "Untitled");
  return (
    <div
      className="note-item drillable"
      role="option"
      aria-selected={tabStop}
      tabIndex={tabStop ? 0 : -1}
      data-hit-index={index}
      onClick={() => open(hit)}
    >
      <div className="note-item-main">
        <div className="note-title" title={title.title ?? title.text}>
          {title.text}
        </div>
        <div className="note-snippet">{labelText(hit.snippet)}</div>
      </div>
    </div>
  );
});

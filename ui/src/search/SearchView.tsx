import { useMemo } from "react";
import { useController, useRootState } from "../root/useRoot";
import { matchCount } from "./search";
import { longText, labelText } from "../display/text";

// The notes list while the search box holds a query: the answer to the last question, then the
// notes whose text matches.
export function SearchView() {
  const { notebook, search } = useController();
  const hits = useRootState((s) => s.searchHits);
  const answer = useRootState((s) => s.askAnswer);
  const shownAnswer = useMemo(() => longText(answer), [answer]);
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
      <p className="notes-group">{matchCount(hits.length)}</p>
      {hits.map((hit, index) => (
        <div
          key={`${index}:${hit.id}`}
          className="note-item drillable"
          role="button"
          tabIndex={0}
          onClick={() => {
            void notebook.switchToNote(hit.id);
            search.setSearchText("");
          }}
          onKeyDown={(e) => {
            if (e.key === "Enter" || e.key === " ") {
              e.preventDefault();
              void notebook.switchToNote(hit.id);
              search.setSearchText("");
            }
          }}
        >
          <div className="note-item-main">
            <div className="note-title" title={hit.title || "Untitled"}>
              {labelText(hit.title) || "Untitled"}
            </div>
            <div className="note-snippet">{labelText(hit.snippet)}</div>
          </div>
        </div>
      ))}
      {hits.length === 0 && <p className="notes-empty">No text matches — hit “Ask” to have AI answer from your notes.</p>}
    </div>
  );
}

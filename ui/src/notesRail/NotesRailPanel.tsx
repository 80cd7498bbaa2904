import { lazy, type ReactNode } from "react";
import { PanelBoundary } from "../layout/PanelBoundary";
import { useController, useRootState } from "../root/useRoot";
import { TemplateButtonSlot } from "../templates/TemplateSlots";
import { SearchBox, useSearchActive } from "../search/SearchBox";
import { SearchView } from "../search/SearchView";
import { EntityViewButton, useEntityViewShown } from "../entities/EntityViewButton";
import { PointerHoldContext, usePointerHold } from "../display/heldOrder";
import { LinkedNotes } from "./LinkedNotes";
import { RecentView } from "./RecentView";
import { SpacesRow } from "./SpacesRow";

const EntityBrowser = lazy(() => import("../entities/EntityBrowser"));

// The list area of the entity view: its records and linked notes stay in place under the pointer
// when a refresh brings them in another order.
function HeldList({ children }: { children: ReactNode }) {
  const { hold, listProps } = usePointerHold();
  return (
    <PointerHoldContext.Provider value={hold}>
      <div className="notes-list" {...listProps}>
        {children}
      </div>
    </PointerHoldContext.Provider>
  );
}

// The notes rail's content: new note and templates, search and ask, spaces, the view toggle and
// the notes list (or the entity browser).
export function NotesRailPanel() {
  const { store, notebook } = useController();
  const notesView = useRootState((s) => s.notesView);
  const searching = useSearchActive();
  const showEntities = useEntityViewShown();
  return (
    <>
      <div className="notesrail-top">
        <div className="new-note-wrap">
          <button
            type="button"
            className="btn primary sm new-note-btn"
            onClick={(e) => {
              // The second click of a double click makes no second note.
              if (e.detail <= 1) void notebook.newNote();
            }}
          >
            New note
          </button>
          <TemplateButtonSlot />
        </div>
        <SearchBox />
        <SpacesRow />
        <div className="view-toggle">
          <button
            type="button"
            className={notesView === "recent" ? "active" : undefined}
            aria-pressed={notesView === "recent"}
            onClick={() => store.set({ notesView: "recent" })}
          >
            Recent
          </button>
          <EntityViewButton />
        </div>
      </div>
      {searching ? (
        <div className="notes-list">
          <SearchView />
        </div>
      ) : showEntities ? (
        <HeldList>
          <PanelBoundary label="Entity browser">
            <EntityBrowser NoteList={LinkedNotes} />
          </PanelBoundary>
        </HeldList>
      ) : (
        <RecentView />
      )}
    </>
  );
}

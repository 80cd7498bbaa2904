import { lazy } from "react";
import { FeatureStub } from "../layout/FeatureStub";
import { PanelBoundary } from "../layout/PanelBoundary";
import { TemplateButtonSlot } from "../templates/TemplateSlots";
import { SearchBox, useSearchActive } from "../search/SearchBox";
import { SearchView } from "../search/SearchView";
import { EntityViewButton, useEntityViewShown } from "../entities/EntityViewButton";

const EntityBrowser = lazy(() => import("../entities/EntityBrowser"));

// The notes rail's content: new note and templates, search and ask, spaces, the view toggle and
// the notes list (or the entity browser).
export function NotesRailPanel() {
  const searching = useSearchActive();
  const entityView = useEntityViewShown();
  return (
    <>
      <TemplateButtonSlot />
      <SearchBox />
      <FeatureStub feature="notesRail" />
      <EntityViewButton />
      {searching ? (
        <SearchView />
      ) : (
        entityView && (
          <PanelBoundary label="Entity browser">
            <EntityBrowser />
          </PanelBoundary>
        )
      )}
    </>
  );
}

// The slim bar above the editor: space, Speak Assist and export.
export function CanvasHead() {
  return <FeatureStub feature="canvasHead" />;
}

// The items of the note context menu; the frame places the menu at the pointer.
export function NoteContextMenuItems() {
  return <FeatureStub feature="noteContextMenu" />;
}

// The undo toast's content after a note was deleted.
export function UndoToastBody() {
  return <FeatureStub feature="undoToast" />;
}

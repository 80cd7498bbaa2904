import { useEffect, useRef } from "react";
import { PanelBoundary } from "../layout/PanelBoundary";
import { useController, useRootState } from "../root/useRoot";
import { UNDO_KEY } from "./notesRail";

// The undo toast's content after a note was deleted.
function UndoToastBody() {
  const { notesRail } = useController();
  const deleted = useRootState((s) => s.deletedNotes);
  if (deleted.length === 0) return null;
  const latest = deleted[deleted.length - 1];
  const more = deleted.length - 1;
  return (
    <>
      <span className="undo-toast-text" title={`Deleted “${latest.title}”${more > 0 ? ` and ${more} more` : ""}`}>
        Deleted “{latest.title}”{more > 0 ? ` and ${more} more` : ""}
      </span>
      <button
        type="button"
        className="undo-toast-btn"
        title={`Undo (${UNDO_KEY})`}
        aria-keyshortcuts={UNDO_KEY}
        onClick={() => void notesRail.undoDelete()}
      >
        Undo
      </button>
      <kbd className="undo-toast-key">{UNDO_KEY}</kbd>
    </>
  );
}

// The undo toast floats at the bottom of the window; it stands right after the notes list in the
// page, so Tab from the list (where a note is deleted by keyboard) reaches "Undo" next. Its key runs
// "Undo" from anywhere while it shows, except behind a dialog. When it goes while its button has the
// focus, the notes list takes the focus back.
export function UndoToast() {
  const { notesRail } = useController();
  const hadFocus = useRef(false);
  // A press of the pointer puts the focus on "Undo" too; only a keyboard user's focus goes back.
  const pressed = useRef(false);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || !event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
      if (event.code !== "KeyZ" && event.key.toLowerCase() !== "z") return;
      if (document.querySelector(".shortcuts-overlay")) return;
      event.preventDefault();
      event.stopPropagation();
      void notesRail.undoDelete();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      if (hadFocus.current) focusNotesList();
    };
  }, [notesRail]);
  return (
    <div
      className="undo-toast"
      role="status"
      onMouseDown={() => (pressed.current = true)}
      onFocus={() => {
        hadFocus.current = !pressed.current;
        pressed.current = false;
      }}
      // A move of the focus elsewhere, not the toast's own going.
      onBlur={(e) => {
        if (e.relatedTarget !== null) hadFocus.current = false;
      }}
    >
      <PanelBoundary label="Undo">
        <UndoToastBody />
      </PanelBoundary>
    </div>
  );
}

function focusNotesList(): void {
  const list = document.querySelector<HTMLElement>(".notesrail [role='listbox']");
  const target = list?.querySelector<HTMLElement>("[tabindex='0']") ?? document.querySelector<HTMLElement>(".new-note-btn");
  target?.focus();
}

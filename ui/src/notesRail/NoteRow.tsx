import { memo, type KeyboardEvent } from "react";
import { useController, useRootState } from "../root/useRoot";
import type { NoteSummary } from "../types";
import { formatNoteTime } from "./days";

export interface NoteRowProps {
  note: NoteSummary;
  // The row is its list's one Tab stop.
  tabStop: boolean;
}

// One note in a list (an option of its listbox): title (or its rename input) and time; a click
// opens it, a right-click (or the context-menu key) offers the note menu.
function NoteRow({ note, tabStop }: NoteRowProps) {
  const { notebook, notesRail } = useController();
  const active = useRootState((s) => s.openNoteId === note.id);
  const renaming = useRootState((s) => s.renamingNoteId === note.id);
  return (
    <div
      className={active ? "note-item active" : "note-item"}
      role="option"
      aria-selected={active}
      tabIndex={tabStop ? 0 : -1}
      data-note-id={note.id}
      onClick={() => {
        if (!renaming) void notebook.switchToNote(note.id);
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        notesRail.openContextMenu(note.id, e.clientX, e.clientY, e.currentTarget);
      }}
    >
      <div className="note-item-main">
        {renaming ? <RenameInput title={note.title} /> : <div className="note-title" title={note.title || "Untitled"}>{note.title || "Untitled"}</div>}
        <div className="note-time">{formatNoteTime(note)}</div>
      </div>
      {/* For the pointer only, so not a control of its own inside the option: the keyboard
          deletes with Delete on the row. */}
      <span
        className="note-del"
        title="Delete note"
        aria-hidden="true"
        onClick={(e) => {
          e.stopPropagation();
          // The second click of a double click is not another delete.
          if (e.detail > 1) return;
          void notesRail.deleteNote(note.id);
        }}
      >
        ×
      </span>
    </div>
  );
}

// A reload of the list gives every summary anew; a row is drawn again only when what it shows changed.
export const NoteListItem = memo(
  NoteRow,
  (a, b) =>
    a.tabStop === b.tabStop &&
    a.note.id === b.note.id &&
    a.note.title === b.note.title &&
    a.note.updated === b.note.updated &&
    a.note.created === b.note.created,
);

// The rename ends with Enter or Escape and the row takes the focus back, so the keyboard goes on
// from the row (arrows, F2, the menu key, Delete) instead of from the page.
function endRename(event: KeyboardEvent<HTMLInputElement>, end: () => void): void {
  event.preventDefault();
  // The key is the rename's alone: the editor's link toolbar, open while the caret sits in a link,
  // takes Escape anywhere in the page to focus the editor.
  event.stopPropagation();
  const row = event.currentTarget.closest<HTMLElement>("[data-note-id]");
  // The rename has ended before the input loses the focus, so that blur finds nothing to commit.
  end();
  row?.focus({ preventScroll: true });
}

function RenameInput({ title }: { title: string }) {
  const { store, notesRail } = useController();
  const text = useRootState((s) => s.renameText);
  return (
    <input
      className="note-rename-input"
      autoFocus
      value={text}
      placeholder={title || "Untitled"}
      onFocus={(e) => e.currentTarget.select()}
      onClick={(e) => e.stopPropagation()}
      onChange={(e) => store.set({ renameText: e.target.value })}
      onKeyDown={(e) => {
        if (e.key === "Enter") endRename(e, () => void notesRail.commitRename());
        else if (e.key === "Escape") endRename(e, notesRail.cancelRename);
      }}
      onBlur={() => void notesRail.commitRename()}
    />
  );
}

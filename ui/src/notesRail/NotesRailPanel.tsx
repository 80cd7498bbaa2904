import { lazy, memo, useEffect, useMemo, useRef, useState } from "react";
import { PanelBoundary } from "../layout/PanelBoundary";
import { useController, useRootState } from "../root/useRoot";
import { TemplateButtonSlot } from "../templates/TemplateSlots";
import { SearchBox, useSearchActive } from "../search/SearchBox";
import { SearchView } from "../search/SearchView";
import { EntityViewButton, useEntityViewShown } from "../entities/EntityViewButton";
import type { NoteSummary } from "../types";
import { formatNoteTime, groupNotesByDay, type DayLabel } from "./days";

const EntityBrowser = lazy(() => import("../entities/EntityBrowser"));

// Rows are drawn a page at a time, and more as the list is scrolled towards its end, so a
// notebook of thousands of notes paints and scrolls as fast as a short one.
export const ROWS_PER_PAGE = 100;

// One note in a list: title (or its rename input) and time; a click opens it, a right-click
// offers the note menu.
function NoteRow({ note }: { note: NoteSummary }) {
  const { notebook, notesRail } = useController();
  const active = useRootState((s) => s.openNoteId === note.id);
  const renaming = useRootState((s) => s.renamingNoteId === note.id);
  return (
    <div
      className={active ? "note-item active" : "note-item"}
      onClick={() => {
        if (!renaming) void notebook.switchToNote(note.id);
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        notesRail.openContextMenu(note.id, e.clientX, e.clientY);
      }}
    >
      <div className="note-item-main">
        {renaming ? <RenameInput title={note.title} /> : <div className="note-title">{note.title || "Untitled"}</div>}
        <div className="note-time">{formatNoteTime(note)}</div>
      </div>
      <button
        type="button"
        className="note-del"
        title="Delete note"
        onClick={(e) => {
          e.stopPropagation();
          void notesRail.deleteNote(note.id);
        }}
      >
        ×
      </button>
    </div>
  );
}

// A reload of the list gives every summary anew; a row is drawn again only when what it shows changed.
export const NoteListItem = memo(
  NoteRow,
  (a, b) =>
    a.note.id === b.note.id &&
    a.note.title === b.note.title &&
    a.note.updated === b.note.updated &&
    a.note.created === b.note.created,
);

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
        if (e.key === "Enter") {
          e.preventDefault();
          void notesRail.commitRename();
        } else if (e.key === "Escape") {
          notesRail.cancelRename();
        }
      }}
      // After Enter or Escape the rename has ended, so a blur from the input going away finds
      // nothing to commit.
      onBlur={() => void notesRail.commitRename()}
    />
  );
}

function SpacesRow() {
  const { store, notesRail } = useController();
  const spaces = useRootState((s) => s.spaces);
  const filter = useRootState((s) => s.spaceFilter);
  const adding = useRootState((s) => s.addingSpace);
  const name = useRootState((s) => s.newSpaceName);
  const chip = (active: boolean) => (active ? "space-chip active" : "space-chip");
  return (
    <div className="spaces-row">
      <button type="button" className={chip(filter === null)} onClick={() => store.set({ spaceFilter: null })}>
        All
      </button>
      {spaces.map((space, i) => (
        <button
          key={`${i}:${space.id}`}
          type="button"
          className={chip(filter === space.id)}
          onClick={() => store.set({ spaceFilter: space.id })}
        >
          {space.name}
        </button>
      ))}
      {adding ? (
        <input
          className="space-new"
          autoFocus
          placeholder="name…"
          value={name}
          onChange={(e) => store.set({ newSpaceName: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void notesRail.createSpace(store.get().newSpaceName);
            } else if (e.key === "Escape") {
              notesRail.cancelAddingSpace();
            }
          }}
          onBlur={() => void notesRail.createSpace(store.get().newSpaceName)}
        />
      ) : (
        <button type="button" className="space-chip add" onClick={notesRail.startAddingSpace}>
          + Space
        </button>
      )}
    </div>
  );
}

type RecentRow = { kind: "group"; label: DayLabel } | { kind: "note"; note: NoteSummary };

function RecentView() {
  const notes = useRootState((s) => s.notes);
  const filter = useRootState((s) => s.spaceFilter);
  const [limit, setLimit] = useState(ROWS_PER_PAGE);
  const more = useRef<HTMLDivElement>(null);
  const rows = useMemo(() => {
    const kept = filter === null ? notes : notes.filter((n) => n.space === filter);
    const list: RecentRow[] = [];
    for (const group of groupNotesByDay(kept)) {
      list.push({ kind: "group", label: group.label });
      for (const note of group.notes) list.push({ kind: "note", note });
    }
    return list;
  }, [notes, filter]);
  // Another filter starts again from the top.
  useEffect(() => setLimit(ROWS_PER_PAGE), [filter]);
  const cut = rows.length > limit;
  // The next page is drawn as the end of the drawn rows scrolls into view, whichever element scrolls.
  useEffect(() => {
    const end = more.current;
    if (!cut || end === null) return;
    if (typeof IntersectionObserver === "undefined") {
      setLimit(Infinity);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setLimit((n) => n + ROWS_PER_PAGE);
      },
      { rootMargin: "400px" },
    );
    observer.observe(end);
    return () => observer.disconnect();
  }, [cut, limit]);
  if (rows.length === 0) return <p className="notes-empty">No notes here yet.</p>;
  return (
    <>
      {rows.slice(0, limit).map((row, i) =>
        row.kind === "group" ? (
          <p key={`g:${row.label}`} className="notes-group">
            {row.label}
          </p>
        ) : (
          <NoteListItem key={`n:${i}:${row.note.id}`} note={row.note} />
        ),
      )}
      {cut && <div ref={more} aria-hidden="true" />}
    </>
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
          <button type="button" className="btn primary sm new-note-btn" onClick={() => void notebook.createNote()}>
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
            onClick={() => store.set({ notesView: "recent" })}
          >
            Recent
          </button>
          <EntityViewButton />
        </div>
      </div>
      <div className="notes-list">
        {searching ? (
          <SearchView />
        ) : showEntities ? (
          <PanelBoundary label="Entity browser">
            <EntityBrowser NoteRow={NoteListItem} />
          </PanelBoundary>
        ) : (
          <RecentView />
        )}
      </div>
    </>
  );
}

function SpaceSelect() {
  const { notesRail } = useController();
  const spaces = useRootState((s) => s.spaces);
  const space = useRootState((s) => s.notes.find((n) => n.id === s.openNoteId)?.space ?? null);
  const value = space !== null && spaces.some((s) => s.id === space) ? space : "";
  return (
    <select
      className="space-select"
      aria-label="Space of this note"
      value={value}
      onChange={(e) => void notesRail.setOpenNoteSpace(e.target.value === "" ? null : e.target.value)}
    >
      <option value="">None</option>
      {spaces.map((s, i) => (
        <option key={`${i}:${s.id}`} value={s.id}>
          {s.name}
        </option>
      ))}
    </select>
  );
}

// The slim bar above the editor: space, Speak Assist and export.
export function CanvasHead() {
  const { store, assistant, notesRail } = useController();
  const assistantOpen = useRootState((s) => s.assistantOpen);
  const menuOpen = useRootState((s) => s.exportMenuOpen);
  return (
    <div className="canvas-head">
      <span className="canvas-head-label">Space:</span>
      <SpaceSelect />
      <button
        type="button"
        className={assistantOpen ? "speak-cta active" : "speak-cta"}
        title="Talk it through — then commit it to your transcript"
        onClick={assistant.toggleOpen}
      >
        Speak Assist
      </button>
      <div className="export-wrap">
        <button
          type="button"
          className="btn ghost sm"
          title="Export / share this note"
          onClick={() => store.set((s) => ({ exportMenuOpen: !s.exportMenuOpen }))}
        >
          Export
        </button>
        {menuOpen && (
          <>
            <div className="tmpl-backdrop" onClick={() => store.set({ exportMenuOpen: false })} />
            <div className="tmpl-menu export-menu" role="menu">
              <button type="button" className="tmpl-item" role="menuitem" onClick={() => void notesRail.copyNoteAsMarkdown()}>
                Copy as Markdown
              </button>
              <button type="button" className="tmpl-item" role="menuitem" onClick={notesRail.printNote}>
                Save as PDF…
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}

// The items of the note context menu; the frame places the menu at the pointer.
export function NoteContextMenuItems() {
  const { notesRail } = useController();
  const menu = useRootState((s) => s.contextMenu);
  const custom = useRootState((s) => s.notes.find((n) => n.id === s.contextMenu?.id)?.custom_title === true);
  // Any click in the window closes the menu, an item's click after its action.
  useEffect(() => {
    window.addEventListener("click", notesRail.closeContextMenu);
    return () => window.removeEventListener("click", notesRail.closeContextMenu);
  }, [notesRail]);
  if (menu === null) return null;
  const id = menu.id;
  return (
    <>
      <button type="button" className="note-ctx-item" role="menuitem" onClick={() => notesRail.startRename(id)}>
        Rename
      </button>
      {custom && (
        <button type="button" className="note-ctx-item" role="menuitem" onClick={() => void notesRail.useFirstLineAsName(id)}>
          Use first line as name
        </button>
      )}
      <button
        type="button"
        className="note-ctx-item danger"
        role="menuitem"
        onClick={() => {
          notesRail.closeContextMenu();
          void notesRail.deleteNote(id);
        }}
      >
        Delete
      </button>
    </>
  );
}

// The undo toast's content after a note was deleted.
export function UndoToastBody() {
  const { notesRail } = useController();
  const deleted = useRootState((s) => s.deletedNote);
  if (deleted === null) return null;
  return (
    <>
      <span className="undo-toast-text">Deleted “{deleted.title}”</span>
      <button type="button" className="undo-toast-btn" onClick={() => void notesRail.undoDelete()}>
        Undo
      </button>
    </>
  );
}

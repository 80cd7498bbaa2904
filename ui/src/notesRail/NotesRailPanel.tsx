import { lazy, memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { PanelBoundary } from "../layout/PanelBoundary";
import { useController, useRootState } from "../root/useRoot";
import { TemplateButtonSlot } from "../templates/TemplateSlots";
import { SearchBox, useSearchActive } from "../search/SearchBox";
import { SearchView } from "../search/SearchView";
import { EntityViewButton, useEntityViewShown } from "../entities/EntityViewButton";
import type { NoteSummary } from "../types";
import { formatNoteTime, groupNotesByDay, type DayLabel } from "./days";
import { useNoteListKeys } from "./noteListKeys";
import { rowWindow } from "../display/rowWindow";
import { useEscapeReturnsFocus, useOutsidePressCloses } from "../layout/popupMenu";
import { UNDO_KEY } from "./notesRail";

const EntityBrowser = lazy(() => import("../entities/EntityBrowser"));

// Row heights until drawn rows have been measured: every note row is one line of title and one of
// time, every day heading one line, so one measurement of each holds for all.
const NOTE_ROW_PX = 46;
const GROUP_ROW_PX = 27;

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
          title={space.name}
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

// A note row's key is its id (numbered when an id repeats), so a row that moves in the list (its
// note was just saved) keeps its element, with the focus and a rename input in it.
type RecentRow = { kind: "group"; label: DayLabel } | { kind: "note"; note: NoteSummary; key: string };

function RecentView() {
  const notes = useRootState((s) => s.notes);
  const filter = useRootState((s) => s.spaceFilter);
  const top = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  const [sizes, setSizes] = useState({ note: NOTE_ROW_PX, group: GROUP_ROW_PX });
  const rows = useMemo(() => {
    const kept = filter === null ? notes : notes.filter((n) => n.space === filter);
    const list: RecentRow[] = [];
    const seen = new Map<string, number>();
    for (const group of groupNotesByDay(kept)) {
      list.push({ kind: "group", label: group.label });
      for (const note of group.notes) {
        const n = (seen.get(note.id) ?? 0) + 1;
        seen.set(note.id, n);
        list.push({ kind: "note", note, key: n === 1 ? `n:${note.id}` : `n:${note.id}:${n}` });
      }
    }
    return list;
  }, [notes, filter]);
  const offsets = useMemo(() => {
    const at = new Float64Array(rows.length + 1);
    for (let i = 0; i < rows.length; i++) at[i + 1] = at[i] + (rows[i].kind === "note" ? sizes.note : sizes.group);
    return at;
  }, [rows, sizes]);

  // The list's scroll position and height: read before the first paint, then once per frame while
  // it scrolls or resizes.
  useLayoutEffect(() => {
    const list = top.current?.parentElement;
    if (!list) return;
    let frame = 0;
    const read = () => {
      frame = 0;
      const padding = parseFloat(getComputedStyle(list).paddingTop) || 0;
      const next = { top: Math.max(0, list.scrollTop - padding), height: list.clientHeight };
      setView((v) => (v.top === next.top && v.height === next.height ? v : next));
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(read);
    };
    read();
    list.addEventListener("scroll", schedule, { passive: true });
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(schedule);
    resize?.observe(list);
    return () => {
      list.removeEventListener("scroll", schedule);
      resize?.disconnect();
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, [rows.length > 0]);

  // Another filter starts again from the top.
  useEffect(() => {
    const list = top.current?.parentElement;
    if (list) list.scrollTop = 0;
  }, [filter]);

  const [start, end] = rowWindow(offsets, view.top, view.height);

  // The keyboard: note rows only, the day headings are skipped.
  const noteRows = useMemo(() => {
    const at: number[] = [];
    rows.forEach((row, i) => {
      if (row.kind === "note") at.push(i);
    });
    return at;
  }, [rows]);
  const ids = useMemo(() => noteRows.map((i) => (rows[i] as { note: NoteSummary }).note.id), [rows, noteRows]);
  const listRef = useRef<HTMLDivElement>(null);
  const reveal = useCallback(
    (index: number) => {
      const list = listRef.current;
      if (!list) return;
      const row = noteRows[index];
      list.scrollTop = Math.max(0, offsets[row] - list.clientHeight / 2);
    },
    [noteRows, offsets],
  );
  const keys = useNoteListKeys("Notes", ids, listRef, reveal);

  // The drawn rows give the real heights (fonts and styles decide them).
  useLayoutEffect(() => {
    const list = top.current?.parentElement;
    if (!list) return;
    // A row being renamed holds an input and is a little taller than the rest.
    const drawn = [...list.children];
    const note = drawn.find((e) => e.classList.contains("note-item") && !e.querySelector(".note-rename-input"));
    const group = drawn.find((e) => e.classList.contains("notes-group"));
    const measured = { ...sizes };
    if (note) measured.note = note.getBoundingClientRect().height || sizes.note;
    if (group) {
      const style = getComputedStyle(group);
      const height = group.getBoundingClientRect().height;
      if (height > 0) measured.group = height + (parseFloat(style.marginTop) || 0) + (parseFloat(style.marginBottom) || 0);
    }
    if (Math.abs(measured.note - sizes.note) > 0.5 || Math.abs(measured.group - sizes.group) > 0.5) setSizes(measured);
  });

  if (rows.length === 0)
    return (
      <div className="notes-list">
        <p className="notes-empty">No notes here yet.</p>
      </div>
    );
  return (
    <div className="notes-list" ref={listRef} {...keys.listProps}>
      <div ref={top} className="notes-spacer" style={{ height: offsets[start] }} aria-hidden="true" />
      {rows.slice(start, end).map((row) =>
        row.kind === "group" ? (
          <p key={`g:${row.label}`} className="notes-group" role="presentation">
            {row.label}
          </p>
        ) : (
          <NoteListItem key={row.key} note={row.note} tabStop={row.note.id === keys.tabStop} />
        ),
      )}
      <div className="notes-spacer" style={{ height: offsets[rows.length] - offsets[end] }} aria-hidden="true" />
    </div>
  );
}

// Notes linked to a record in the entity view: one keyboard stop, as the Recent view.
export function LinkedNotes({ notes }: { notes: NoteSummary[] }) {
  const ids = useMemo(() => notes.map((n) => n.id), [notes]);
  const listRef = useRef<HTMLDivElement>(null);
  const keys = useNoteListKeys("Linked notes", ids, listRef);
  return (
    <div className="linked-notes" ref={listRef} {...keys.listProps}>
      {notes.map((note) => (
        <NoteListItem key={note.id} note={note} tabStop={note.id === keys.tabStop} />
      ))}
    </div>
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
        <div className="notes-list">
          <PanelBoundary label="Entity browser">
            <EntityBrowser NoteList={LinkedNotes} />
          </PanelBoundary>
        </div>
      ) : (
        <RecentView />
      )}
    </>
  );
}

function SpaceSelect() {
  const { notesRail } = useController();
  const spaces = useRootState((s) => s.spaces);
  const space = useRootState((s) => s.notes.find((n) => n.id === s.openNoteId)?.space ?? null);
  const value = space !== null && spaces.some((s) => s.id === space) ? space : "";
  const name = spaces.find((s) => s.id === value)?.name ?? "None";
  return (
    <select
      className="space-select"
      aria-label="Space of this note"
      title={name}
      value={value}
      onChange={(e) => void notesRail.setOpenNoteSpace(e.target.value === "" ? null : e.target.value)}
    >
      <option value="">None</option>
      {spaces.map((s, i) => (
        <option key={`${i}:${s.id}`} value={s.id} title={s.name}>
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
  const exportButton = useRef<HTMLButtonElement>(null);
  const exportMenu = useRef<HTMLDivElement>(null);
  const closeExport = useCallback(() => store.set({ exportMenuOpen: false }), [store]);
  useEscapeReturnsFocus(menuOpen, closeExport, exportButton);
  useOutsidePressCloses(menuOpen, closeExport, { menu: exportMenu, opener: exportButton });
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
          ref={exportButton}
          type="button"
          className="btn ghost sm"
          title="Export / share this note"
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={() => store.set((s) => ({ exportMenuOpen: !s.exportMenuOpen }))}
        >
          Export
        </button>
        {menuOpen && (
          <>
            <div className="tmpl-backdrop" onClick={closeExport} />
            <div ref={exportMenu} className="popup-menu tmpl-menu export-menu" role="menu">
              <button type="button" className="menu-item tmpl-item" role="menuitem" onClick={() => void notesRail.copyNoteAsMarkdown()}>
                Copy as Markdown
              </button>
              <button type="button" className="menu-item tmpl-item" role="menuitem" onClick={notesRail.printNote}>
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
  const first = useRef<HTMLButtonElement>(null);
  // Any click in the window closes the menu, an item's click after its action.
  useEffect(() => {
    window.addEventListener("click", notesRail.closeContextMenu);
    return () => window.removeEventListener("click", notesRail.closeContextMenu);
  }, [notesRail]);
  // The menu takes the focus, so the keyboard can choose an item.
  const menuId = menu === null ? null : `${menu.id}@${menu.x},${menu.y}`;
  useEffect(() => {
    if (menuId !== null) first.current?.focus();
  }, [menuId]);
  if (menu === null) return null;
  const id = menu.id;
  return (
    <>
      <button ref={first} type="button" className="menu-item note-ctx-item" role="menuitem" onClick={() => notesRail.startRename(id)}>
        Rename
      </button>
      {custom && (
        <button
          type="button"
          className="menu-item note-ctx-item"
          role="menuitem"
          onClick={() => {
            notesRail.returnFocus();
            void notesRail.useFirstLineAsName(id);
          }}
        >
          Use first line as name
        </button>
      )}
      <button
        type="button"
        className="menu-item note-ctx-item danger"
        role="menuitem"
        onClick={() => {
          notesRail.closeContextMenu();
          notesRail.returnFocus();
          void notesRail.deleteNote(id);
        }}
      >
        Delete
      </button>
    </>
  );
}

// Up and down arrows move between the items of a menu.
export function menuArrowKeys(event: KeyboardEvent<HTMLElement>): void {
  if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
  const items = [...event.currentTarget.querySelectorAll<HTMLElement>("[role=menuitem]")];
  if (items.length === 0) return;
  event.preventDefault();
  const at = items.indexOf(document.activeElement as HTMLElement);
  const step = event.key === "ArrowDown" ? 1 : -1;
  items[(at + step + items.length) % items.length].focus();
}

// The undo toast's content after a note was deleted.
export function UndoToastBody() {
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

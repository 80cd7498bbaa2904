// A list of note rows as one keyboard stop (a listbox with roving focus): the arrows, Home and End
// move between rows, Enter opens the note, F2 renames it, the context-menu key (or Shift+F10) opens
// its menu and Delete deletes it.
import { useCallback, useEffect, useRef, useState, type FocusEvent, type KeyboardEvent, type RefObject } from "react";
import { useController, useRootState } from "../root/useRoot";

export interface NoteListKeys {
  // The row that takes the focus when the list is tabbed into.
  tabStop: string | null;
  listProps: {
    role: "listbox";
    "aria-label": string;
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
    onFocus: (event: FocusEvent<HTMLElement>) => void;
    onBlur: (event: FocusEvent<HTMLElement>) => void;
  };
}

function rowOf(list: HTMLElement | null, id: string | null): HTMLElement | null {
  if (!list || id === null) return null;
  for (const row of list.querySelectorAll<HTMLElement>("[data-note-id]")) if (row.dataset.noteId === id) return row;
  return null;
}

function focusIsLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || !active.isConnected;
}

// `ids` are the rows in order; `reveal(index)` scrolls a row that is not drawn into view.
export function useNoteListKeys(
  label: string,
  ids: readonly string[],
  listRef: RefObject<HTMLElement | null>,
  reveal?: (index: number) => void,
): NoteListKeys {
  const { notebook, notesRail } = useController();
  const openNoteId = useRootState((s) => s.openNoteId);
  const [current, setCurrent] = useState<string | null>(null);
  const lastIndex = useRef(0);
  // The focus is in the list: when its row goes away (deleted, re-drawn, a rename ended), the
  // list's tab stop takes it, so the keyboard user stays where they were.
  const focusWithin = useRef(false);
  const wanted = useRef<string | null>(null);

  let tabStop: string | null = null;
  if (current !== null && ids.includes(current)) tabStop = current;
  else if (ids.length > 0) {
    if (current !== null) tabStop = ids[Math.min(lastIndex.current, ids.length - 1)];
    else tabStop = openNoteId !== null && ids.includes(openNoteId) ? openNoteId : ids[0];
  }
  const tabStopNow = useRef(tabStop);
  tabStopNow.current = tabStop;

  const refocus = useCallback(() => {
    const row = rowOf(listRef.current, tabStopNow.current);
    if (row) row.focus({ preventScroll: true });
  }, [listRef]);

  useEffect(() => {
    const list = listRef.current;
    if (wanted.current !== null) {
      const row = rowOf(list, wanted.current);
      if (row) {
        wanted.current = null;
        row.focus();
        row.scrollIntoView?.({ block: "nearest" });
      }
      return;
    }
    if (focusWithin.current && focusIsLost()) refocus();
  });

  const move = (index: number) => {
    if (ids.length === 0) return;
    const to = Math.max(0, Math.min(ids.length - 1, index));
    const id = ids[to];
    lastIndex.current = to;
    setCurrent(id);
    const row = rowOf(listRef.current, id);
    if (row) {
      row.focus();
      row.scrollIntoView?.({ block: "nearest" });
    } else {
      wanted.current = id;
      reveal?.(to);
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const row = event.target as HTMLElement;
    const id = row.dataset?.noteId;
    // Keys in the rename input are the input's.
    if (id === undefined || event.ctrlKey || event.metaKey || event.altKey) return;
    const index = ids.indexOf(id);
    const menuKey = event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey);
    if (event.shiftKey && !menuKey) return;
    if (event.key === "ArrowDown") move(index + 1);
    else if (event.key === "ArrowUp") move(index - 1);
    else if (event.key === "Home") move(0);
    else if (event.key === "End") move(ids.length - 1);
    else if (event.key === "Enter") void notebook.switchToNote(id);
    else if (event.key === "F2") notesRail.startRename(id);
    else if (menuKey) {
      const box = row.getBoundingClientRect();
      notesRail.openContextMenu(id, box.left + 12, box.bottom, row);
    } else if (event.key === "Delete") void notesRail.deleteNote(id);
    else return;
    event.preventDefault();
  };

  const onFocus = (event: FocusEvent<HTMLElement>) => {
    focusWithin.current = true;
    const row = (event.target as HTMLElement).closest<HTMLElement>("[data-note-id]");
    const id = row?.dataset.noteId;
    if (id !== undefined && id !== current) {
      lastIndex.current = Math.max(0, ids.indexOf(id));
      setCurrent(id);
    }
  };

  const onBlur = (event: FocusEvent<HTMLElement>) => {
    const to = event.relatedTarget as Node | null;
    if (to && listRef.current?.contains(to)) return;
    focusWithin.current = false;
    // A row (or the rename input) that was removed while it had the focus gives it back to the list.
    const from = event.target as HTMLElement;
    if (to === null)
      setTimeout(() => {
        if (!from.isConnected && focusIsLost()) {
          focusWithin.current = true;
          refocus();
        }
      }, 0);
  };

  return { tabStop, listProps: { role: "listbox", "aria-label": label, onKeyDown, onFocus, onBlur } };
}

// A list of note rows as one keyboard stop (a listbox with roving focus): the arrows, Page Up, Page
// Down, Home and End move between rows, Enter opens the note, F2 renames it, the context-menu key
// (or Shift+F10) opens its menu and Delete deletes it.
import { useContext, useLayoutEffect, useRef, useState, type FocusEvent, type KeyboardEvent, type RefObject } from "react";
import { useController, useRootState } from "../root/useRoot";
import { PointerHoldContext } from "../display/heldOrder";
import { focusIsLost, rowsInPage } from "../display/listFocus";

export interface NoteListKeys {
  // The row that takes the focus when the list is tabbed into. A windowed list keeps it drawn, so
  // the focus stays on it wherever the list moves it.
  tabStop: string | null;
  listProps: {
    role: "listbox";
    "aria-label": string;
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
    onFocus: (event: FocusEvent<HTMLElement>) => void;
    onBlur: (event: FocusEvent<HTMLElement>) => void;
  };
}

// The height of a row until one has been measured, for Page Up and Page Down.
const ROW_PX = 46;

function rowOf(list: HTMLElement | null, id: string | null): HTMLElement | null {
  if (!list || id === null) return null;
  for (const row of list.querySelectorAll<HTMLElement>("[data-note-id]")) if (row.dataset.noteId === id) return row;
  return null;
}

// `ids` are the rows in the order shown; `liveIds` the order the list takes once the pointer lets
// it (the same unless the list is held under the pointer). The arrows and the page keys move from
// the row as it is shown; Home and End go to the ends of the new order, which the keys bring in.
export function useNoteListKeys(
  label: string,
  ids: readonly string[],
  listRef: RefObject<HTMLElement | null>,
  liveIds: readonly string[] = ids,
): NoteListKeys {
  const { notebook, notesRail } = useController();
  const hold = useContext(PointerHoldContext);
  const openNoteId = useRootState((s) => s.openNoteId);
  const [current, setCurrent] = useState<string | null>(null);
  const lastIndex = useRef(0);
  // The focus is in the list: when its row goes away (deleted, re-drawn, a rename ended), the
  // list's tab stop takes it, so the keyboard user stays where they were.
  const focusWithin = useRef(false);
  // The row the keys moved to, focused and scrolled into view once it is drawn.
  const wanted = useRef<string | null>(null);

  let tabStop: string | null = null;
  if (current !== null && ids.includes(current)) tabStop = current;
  else if (ids.length > 0) {
    if (current !== null) tabStop = ids[Math.min(lastIndex.current, ids.length - 1)];
    else tabStop = openNoteId !== null && ids.includes(openNoteId) ? openNoteId : ids[0];
  }
  const tabStopNow = useRef(tabStop);
  tabStopNow.current = tabStop;

  useLayoutEffect(() => {
    const list = listRef.current;
    if (wanted.current !== null) {
      const row = rowOf(list, wanted.current);
      if (row) {
        wanted.current = null;
        if (document.activeElement !== row) row.focus({ preventScroll: true });
        row.scrollIntoView?.({ block: "nearest" });
      }
      return;
    }
    if (focusWithin.current && focusIsLost()) rowOf(list, tabStopNow.current)?.focus({ preventScroll: true });
  });

  const moveTo = (id: string | undefined) => {
    if (id === undefined) return;
    lastIndex.current = Math.max(0, liveIds.indexOf(id));
    setCurrent(id);
    wanted.current = id;
    // At once when it is drawn; the effect above scrolls it into view in the order the list takes.
    const row = rowOf(listRef.current, id);
    if (row) row.focus({ preventScroll: true });
  };

  const pageRows = (from: HTMLElement): number => rowsInPage(listRef.current, from, ROW_PX);

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const row = event.target as HTMLElement;
    const id = row.dataset?.noteId;
    // Keys in the rename input are the input's.
    if (id === undefined || event.ctrlKey || event.metaKey || event.altKey) return;
    const menuKey = event.key === "ContextMenu" || (event.key === "F10" && event.shiftKey);
    if (event.shiftKey && !menuKey) return;
    const index = ids.indexOf(id);
    const at = (i: number) => ids[Math.max(0, Math.min(ids.length - 1, i))];
    let target: string | undefined;
    if (event.key === "ArrowDown") target = at(index + 1);
    else if (event.key === "ArrowUp") target = at(index - 1);
    else if (event.key === "PageDown") target = at(index + pageRows(row));
    else if (event.key === "PageUp") target = at(index - pageRows(row));
    else if (event.key === "Home") target = liveIds[0];
    else if (event.key === "End") target = liveIds[liveIds.length - 1];
    else if (event.key === "Enter") void notebook.switchToNote(id);
    else if (event.key === "F2") notesRail.startRename(id);
    else if (menuKey) {
      const box = row.getBoundingClientRect();
      notesRail.openContextMenu(id, box.left + 12, box.bottom, row);
    } else if (event.key === "Delete") void notesRail.deleteNote(id);
    else return;
    event.preventDefault();
    if (target !== undefined || event.key === "Home" || event.key === "End") {
      // Keyboard navigation: the list takes its new order now.
      hold?.release();
      moveTo(target);
    }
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
          rowOf(listRef.current, tabStopNow.current)?.focus({ preventScroll: true });
        }
      }, 0);
  };

  return { tabStop, listProps: { role: "listbox", "aria-label": label, onKeyDown, onFocus, onBlur } };
}

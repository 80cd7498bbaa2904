// The search hits as one keyboard stop (a listbox with roving focus), as the notes list is: the
// arrows, Page Up, Page Down, Home and End move between hits, Enter opens the hit's note. The hits are windowed, so the
// place is kept by index and the row at it is always drawn (`keep` of WindowedRows).
import { useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type KeyboardEvent, type RefObject } from "react";
import type { SearchHit } from "../types";
import { focusIsLost, rowsInPage } from "../display/listFocus";

export interface HitListKeys {
  // The hit that takes the focus when the list is tabbed into, and that stays drawn.
  tabStop: number;
  listProps: {
    role: "listbox";
    "aria-label": string;
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
    onFocus: (event: FocusEvent<HTMLElement>) => void;
    onBlur: (event: FocusEvent<HTMLElement>) => void;
  };
}

function rowAt(list: HTMLElement | null, index: number): HTMLElement | null {
  return list?.querySelector<HTMLElement>(`[data-hit-index="${index}"]`) ?? null;
}

function indexOf(element: EventTarget | null): number | null {
  const row = element instanceof HTMLElement ? element.closest<HTMLElement>("[data-hit-index]") : null;
  const index = row ? Number(row.dataset.hitIndex) : NaN;
  return Number.isInteger(index) ? index : null;
}

// A hit row's height until one has been measured: a line of title and two of snippet.
export const HIT_ROW_PX = 66;

export function useHitListKeys(
  label: string,
  hits: readonly SearchHit[],
  listRef: RefObject<HTMLElement | null>,
  open: (hit: SearchHit) => void,
): HitListKeys {
  // The place belongs to one list of hits: a new search result starts again at its first hit,
  // unless the keyboard is in the list, where it stays at the same position.
  const [place, setPlace] = useState({ hits, index: 0 });
  const focusWithin = useRef(false);
  const wanted = useRef<number | null>(null);
  const last = Math.max(0, hits.length - 1);
  const tabStop = Math.min(place.hits === hits || focusWithin.current ? place.index : 0, last);
  const tabStopNow = useRef(tabStop);
  tabStopNow.current = tabStop;

  // A new result that arrives while the keyboard is elsewhere is shown from its top.
  const shownHits = useRef(hits);
  useLayoutEffect(() => {
    if (shownHits.current === hits) return;
    shownHits.current = hits;
    wanted.current = null;
    const scroller = listRef.current?.closest<HTMLElement>(".notes-list");
    if (!focusWithin.current && scroller) scroller.scrollTop = 0;
  }, [hits, listRef]);

  useEffect(() => {
    const list = listRef.current;
    if (wanted.current !== null) {
      // The row is drawn in the render that takes the new place; until then it waits.
      const row = rowAt(list, wanted.current);
      if (row) {
        wanted.current = null;
        row.focus();
        row.scrollIntoView?.({ block: "nearest" });
      }
      return;
    }
    // The focused row went away (a later reply held fewer hits): the list's stop takes the focus.
    if (focusWithin.current && focusIsLost()) rowAt(list, tabStopNow.current)?.focus({ preventScroll: true });
  });

  const move = (index: number) => {
    if (hits.length === 0) return;
    const to = Math.max(0, Math.min(last, index));
    setPlace({ hits, index: to });
    // The row is drawn in the next render (it is kept), then focused and scrolled to.
    wanted.current = to;
    const row = rowAt(listRef.current, to);
    if (row) {
      wanted.current = null;
      row.focus();
      row.scrollIntoView?.({ block: "nearest" });
    }
  };

  // A page of the scrolling notes list the hits are drawn in.
  const pageRows = (from: HTMLElement): number =>
    rowsInPage(listRef.current?.closest<HTMLElement>(".notes-list"), from, HIT_ROW_PX);

  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    const index = indexOf(event.target);
    if (index === null || event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return;
    if (event.key === "ArrowDown") move(index + 1);
    else if (event.key === "ArrowUp") move(index - 1);
    else if (event.key === "PageDown") move(index + pageRows(event.target as HTMLElement));
    else if (event.key === "PageUp") move(index - pageRows(event.target as HTMLElement));
    else if (event.key === "Home") move(0);
    else if (event.key === "End") move(last);
    else if (event.key === "Enter" && index < hits.length) open(hits[index]);
    else return;
    event.preventDefault();
  };

  const onFocus = (event: FocusEvent<HTMLElement>) => {
    focusWithin.current = true;
    const index = indexOf(event.target);
    if (index !== null && (index !== place.index || place.hits !== hits)) setPlace({ hits, index });
  };

  const onBlur = (event: FocusEvent<HTMLElement>) => {
    const to = event.relatedTarget as Node | null;
    if (to && listRef.current?.contains(to)) return;
    focusWithin.current = false;
    // A row removed while it had the focus gives it back to the list.
    const from = event.target as HTMLElement;
    if (to === null)
      setTimeout(() => {
        if (!from.isConnected && focusIsLost() && listRef.current?.isConnected) {
          focusWithin.current = true;
          rowAt(listRef.current, tabStopNow.current)?.focus({ preventScroll: true });
        }
      }, 0);
  };

  return { tabStop, listProps: { role: "listbox", "aria-label": label, onKeyDown, onFocus, onBlur } };
}

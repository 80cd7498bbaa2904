import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useRootState } from "../root/useRoot";
import type { NoteSummary } from "../types";
import { drawnSpans, rowWindow } from "../display/rowWindow";
import { PointerHoldContext, useHeldOrder, usePointerHold } from "../display/heldOrder";
import { groupNotesByDay, type DayLabel } from "./days";
import { useNoteListKeys } from "./noteListKeys";
import { NoteListItem } from "./NoteRow";

// Row heights until drawn rows have been measured: every note row is one line of title and one of
// time, every day heading one line, so one measurement of each holds for all.
const NOTE_ROW_PX = 46;
const GROUP_ROW_PX = 27;

// A note row's key is its id (numbered when an id repeats), so a row that moves in the list (its
// note was just saved) keeps its element, with the focus and a rename input in it.
interface NoteItem {
  key: string;
  note: NoteSummary;
  group: DayLabel;
}

type RecentRow = { kind: "group"; label: DayLabel; key: string } | ({ kind: "note" } & NoteItem);

function noteItems(notes: readonly NoteSummary[], filter: string | null): NoteItem[] {
  const kept = filter === null ? notes : notes.filter((n) => n.space === filter);
  const items: NoteItem[] = [];
  const seen = new Map<string, number>();
  for (const group of groupNotesByDay(kept)) {
    for (const note of group.notes) {
      const n = (seen.get(note.id) ?? 0) + 1;
      seen.set(note.id, n);
      items.push({ key: n === 1 ? `n:${note.id}` : `n:${note.id}:${n}`, note, group: group.label });
    }
  }
  return items;
}

const itemKey = (item: NoteItem) => item.key;
// A row held under the pointer stays under the heading it was shown under.
const keepGroup = (shown: NoteItem, next: NoteItem) => (shown.group === next.group ? next : { ...next, group: shown.group });

// The rows as drawn: a day heading before each run of notes of one day.
function withHeadings(items: readonly NoteItem[]): RecentRow[] {
  const rows: RecentRow[] = [];
  const headings = new Map<DayLabel, number>();
  let group: DayLabel | null = null;
  for (const item of items) {
    if (item.group !== group) {
      group = item.group;
      const n = (headings.get(group) ?? 0) + 1;
      headings.set(group, n);
      rows.push({ kind: "group", label: group, key: n === 1 ? `g:${group}` : `g:${group}:${n}` });
    }
    rows.push({ kind: "note", ...item });
  }
  return rows;
}

// The notes of the chosen space by day. The rows stay where they are while the pointer is over
// the list (a note saved 600 ms after it was opened would move to the top under a click).
export function RecentView() {
  const { hold, listProps } = usePointerHold();
  return (
    <PointerHoldContext.Provider value={hold}>
      <RecentList pointer={listProps} />
    </PointerHoldContext.Provider>
  );
}

function RecentList({ pointer }: { pointer: { onMouseOver: () => void; onMouseLeave: () => void } }) {
  const notes = useRootState((s) => s.notes);
  const filter = useRootState((s) => s.spaceFilter);
  const listRef = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  const [sizes, setSizes] = useState({ note: NOTE_ROW_PX, group: GROUP_ROW_PX });
  const live = useMemo(() => noteItems(notes, filter), [notes, filter]);
  const shown = useHeldOrder(live, itemKey, keepGroup);
  const rows = useMemo(() => withHeadings(shown), [shown]);
  const offsets = useMemo(() => {
    const at = new Float64Array(rows.length + 1);
    for (let i = 0; i < rows.length; i++) at[i + 1] = at[i] + (rows[i].kind === "note" ? sizes.note : sizes.group);
    return at;
  }, [rows, sizes]);

  // The list's scroll position and height: read before the first paint, then once per frame while
  // it scrolls or resizes.
  useLayoutEffect(() => {
    const list = listRef.current;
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
    if (listRef.current) listRef.current.scrollTop = 0;
  }, [filter]);

  // The keyboard: note rows only, the day headings are skipped.
  const ids = useMemo(() => shown.map((item) => item.note.id), [shown]);
  const liveIds = useMemo(() => live.map((item) => item.note.id), [live]);
  const keys = useNoteListKeys("Notes", ids, listRef, liveIds);

  // The drawn rows give the real heights (fonts and styles decide them).
  useLayoutEffect(() => {
    const list = listRef.current;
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
      <div className="notes-list" {...pointer}>
        <p className="notes-empty">No notes here yet.</p>
      </div>
    );

  // The rows in view, and the list's Tab stop wherever it is: it keeps its element, and so the
  // focus, when the list moves it out of view.
  const [start, end] = rowWindow(offsets, view.top, view.height);
  const stop = keys.tabStop === null ? -1 : rows.findIndex((row) => row.kind === "note" && row.note.id === keys.tabStop);
  const drawn: ReactNode[] = [];
  let from = 0;
  drawnSpans(start, end, [stop]).forEach(([first, last], span) => {
    drawn.push(spacer(`s${span}`, offsets[first] - offsets[from]));
    for (const row of rows.slice(first, last))
      drawn.push(
        row.kind === "group" ? (
          <p key={row.key} className="notes-group" role="presentation">
            {row.label}
          </p>
        ) : (
          <NoteListItem key={row.key} note={row.note} tabStop={row.note.id === keys.tabStop} />
        ),
      );
    from = last;
  });
  drawn.push(spacer("end", offsets[rows.length] - offsets[from]));
  return (
    <div className="notes-list" ref={listRef} {...keys.listProps} {...pointer}>
      {drawn}
    </div>
  );
}

function spacer(key: string, height: number): ReactNode {
  return <div key={key} className="notes-spacer" style={{ height }} aria-hidden="true" />;
}

import { useMemo, useRef } from "react";
import type { NoteSummary } from "../types";
import { useHeldOrder } from "../display/heldOrder";
import { useNoteListKeys } from "./noteListKeys";
import { NoteListItem } from "./NoteRow";

const noteKey = (note: NoteSummary) => note.id;

// Notes linked to a record in the entity view: one keyboard stop, as the Recent view, and held in
// place under the pointer like the rest of the entity view.
export function LinkedNotes({ notes }: { notes: NoteSummary[] }) {
  const shown = useHeldOrder(notes, noteKey);
  const ids = useMemo(() => shown.map((n) => n.id), [shown]);
  const liveIds = useMemo(() => notes.map((n) => n.id), [notes]);
  const listRef = useRef<HTMLDivElement>(null);
  const keys = useNoteListKeys("Linked notes", ids, listRef, liveIds);
  return (
    <div className="linked-notes" ref={listRef} {...keys.listProps}>
      {shown.map((note) => (
        <NoteListItem key={note.id} note={note} tabStop={note.id === keys.tabStop} />
      ))}
    </div>
  );
}

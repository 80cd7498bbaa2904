// The Recent view's day groups and the time label of a note row.
import type { NoteSummary } from "../types";

const DAY_MS = 86_400_000;

export type DayLabel = "Today" | "Yesterday" | "Earlier this week" | "Earlier";

export interface DayGroup {
  label: DayLabel;
  notes: NoteSummary[];
}

const LABELS: DayLabel[] = ["Today", "Yesterday", "Earlier this week", "Earlier"];

// The time a note is listed under: its last change, else its creation, else the epoch.
export function noteTime(note: NoteSummary): number {
  if (note.updated !== 0) return note.updated;
  if (note.created !== 0) return note.created;
  return 0;
}

function startOfDay(when: Date): number {
  return new Date(when.getFullYear(), when.getMonth(), when.getDate()).getTime();
}

// The boundaries are whole multiples of 24 hours before today's local midnight, so the week window
// moves with today rather than following the calendar week.
export function groupNotesByDay(notes: readonly NoteSummary[], now: Date = new Date()): DayGroup[] {
  const today = startOfDay(now);
  const yesterday = today - DAY_MS;
  const week = today - 6 * DAY_MS;
  const buckets: NoteSummary[][] = [[], [], [], []];
  for (const note of notes) {
    const t = noteTime(note);
    const index = t >= today ? 0 : t >= yesterday ? 1 : t >= week ? 2 : 3;
    buckets[index].push(note);
  }
  return LABELS.map((label, i) => ({ label, notes: buckets[i] })).filter((g) => g.notes.length > 0);
}

const timeOfDay = new Intl.DateTimeFormat(undefined, { hour: "numeric", minute: "2-digit" });
const monthDay = new Intl.DateTimeFormat(undefined, { month: "short", day: "numeric" });

// The time of day for today's notes, else the month and day (no year, even for earlier years).
export function formatNoteTime(note: NoteSummary, now: Date = new Date()): string {
  const when = new Date(noteTime(note));
  const sameDay =
    when.getFullYear() === now.getFullYear() && when.getMonth() === now.getMonth() && when.getDate() === now.getDate();
  return sameDay ? timeOfDay.format(when) : monthDay.format(when);
}

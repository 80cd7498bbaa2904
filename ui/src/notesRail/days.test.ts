import { describe, expect, it } from "vitest";
import type { NoteSummary } from "../types";
import { formatNoteTime, groupNotesByDay } from "./days";

const note = (id: string, updated: number, created = 0): NoteSummary => ({
  id,
  title: id,
  created,
  updated,
  space: null,
  entities: [],
  custom_title: false,
});

// 10:00 on Wednesday 15 May 2024, local time.
const NOW = new Date(2024, 4, 15, 10, 0);
const at = (day: number, hour: number, minute = 0) => new Date(2024, 4, day, hour, minute).getTime();
const plain = (text: string) => text.replace(/\s/g, " ");

describe("day groups", () => {
  it("puts each note under its day in the fixed order, keeping the input order within a day", () => {
    const notes = [
      note("future", at(16, 9)),
      note("earlier", at(8, 23, 59)), // Wednesday before
      note("today", at(15, 0)),
      note("week", at(9, 0)), // Thursday before
      note("yesterday", at(14, 23, 59)),
      note("by-created", 0, at(15, 8)),
      note("never", 0, 0),
    ];
    expect(groupNotesByDay(notes, NOW).map((g) => [g.label, g.notes.map((n) => n.id)])).toEqual([
      ["Today", ["future", "today", "by-created"]],
      ["Yesterday", ["yesterday"]],
      ["Earlier this week", ["week"]],
      ["Earlier", ["earlier", "never"]],
    ]);
  });

  it("leaves out empty groups", () => {
    expect(groupNotesByDay([note("y", at(14, 12))], NOW).map((g) => g.label)).toEqual(["Yesterday"]);
    expect(groupNotesByDay([], NOW)).toEqual([]);
  });
});

describe("time label", () => {
  it.each([
    ["today: the time of day", note("a", at(15, 9, 5)), "9:05 AM"],
    ["yesterday: the date", note("b", at(14, 18)), "May 14"],
    ["an earlier year: no year", note("c", new Date(2021, 2, 5, 12).getTime()), "Mar 5"],
    ["no updated time: the creation", note("d", 0, at(15, 8, 30)), "8:30 AM"],
  ])("%s", (_name, summary, label) => {
    expect(plain(formatNoteTime(summary, NOW))).toBe(label);
  });

  it("labels a note without times by the epoch's local date", () => {
    const epoch = new Date(0);
    const expected = epoch.toLocaleDateString(undefined, { month: "short", day: "numeric" });
    expect(formatNoteTime(note("e", 0, 0), NOW)).toBe(expected);
  });
});

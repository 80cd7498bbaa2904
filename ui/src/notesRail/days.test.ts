import { afterAll, describe, expect, it, vi } from "vitest";
import type { NoteSummary } from "../types";
import { formatNoteTime, groupNotesByDay } from "./days";

// The labels follow the default locale, which comes from the machine's LANG. These cases read them
// in US English on any machine: the default is pinned before the module makes its formatters.
const realDateTimeFormat = vi.hoisted(() => {
  const Real = Intl.DateTimeFormat;
  const Pinned = function (locales?: Intl.LocalesArgument, options?: Intl.DateTimeFormatOptions) {
    return new Real(locales ?? "en-US", options);
  };
  Pinned.prototype = Real.prototype;
  Pinned.supportedLocalesOf = Real.supportedLocalesOf;
  Intl.DateTimeFormat = Pinned as unknown as typeof Intl.DateTimeFormat;
  return Real;
});
afterAll(() => {
  Intl.DateTimeFormat = realDateTimeFormat;
});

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
    // 1 January 1970 in UTC, 31 December 1969 in a time zone west of it.
    const epoch = new Date(0);
    const month = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"][epoch.getMonth()];
    expect(formatNoteTime(note("e", 0, 0), NOW)).toBe(`${month} ${epoch.getDate()}`);
  });
});

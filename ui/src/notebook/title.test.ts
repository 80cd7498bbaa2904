import { afterEach, describe, expect, it, vi } from "vitest";
import { cutUtf16, newNoteId, titleFromMarkdown } from "./title";

describe("title from the first line", () => {
  it.each([
    ["# Weekly sync\n\nagenda", "Weekly sync"],
    ["### Deep heading", "Deep heading"],
    ["* Follow-up\n* next", "Followup"],
    ["a > b", "a  b"],
    ["**bold** and _em_ and `code`", "bold and em and code"],
    ["> quoted #tag", "quoted tag"],
    ["\n\n   \n---\n", "Untitled"],
    ["", "Untitled"],
    ["1. first [link](https://x.example/a-b)", "1. first [link](https://x.example/ab)"],
    ["x".repeat(120), "x".repeat(80)],
  ])("%j gives %j", (markdown, title) => {
    expect(titleFromMarkdown(markdown)).toBe(title);
  });

  it("never ends a cut title on half a surrogate pair", () => {
    const line = "a".repeat(79) + "😀" + "tail";
    const title = titleFromMarkdown(line);
    expect(title).toBe("a".repeat(79));
    expect(cutUtf16("a".repeat(78) + "😀" + "b", 80)).toBe("a".repeat(78) + "😀");
    expect(cutUtf16("short", 80)).toBe("short");
  });
});

describe("new note ids", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("uses a random version-4 UUID when the page has one", () => {
    expect(newNoteId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it("falls back to the time and base-36 digits", () => {
    vi.stubGlobal("crypto", {});
    expect(newNoteId()).toMatch(/^n-\d{13}-[0-9a-z]+$/);
  });
});

import { BlockNoteEditor, type Block, type PartialBlock } from "@blocknote/core";
import { describe, expect, it, vi } from "vitest";
import { NoteExport } from "./noteExport";
import { titleFromMarkdown, noteTitleFromMarkdown } from "./title";

const text = (t: string) => [{ type: "text", text: t, styles: {} }];

// A note with every kind of block the editor has, and the edges of the export: blank paragraphs,
// white space at both ends of a text, long lists, nesting, code with leading blanks.
function mixedNote(): PartialBlock[] {
  const blocks: PartialBlock[] = [
    { type: "paragraph" },
    { type: "paragraph", content: "   " },
    { type: "heading", props: { level: 2 }, content: "  Weekly sync  " },
    { type: "paragraph", content: [{ type: "text", text: "bold", styles: { bold: true } }, { type: "text", text: " and plain  ", styles: {} }] },
    { type: "paragraph", content: [{ type: "link", href: "https://example.com/a", content: text("a link") }] } as PartialBlock,
  ];
  for (let i = 0; i < 40; i++) blocks.push({ type: "bulletListItem", content: `bullet ${i}` });
  blocks.push({ type: "paragraph" }, { type: "paragraph" });
  for (let i = 0; i < 30; i++)
    blocks.push({
      type: "numberedListItem",
      content: `step ${i}`,
      ...(i === 0 ? { props: { start: 3 } } : {}),
      children: i % 7 === 0 ? [{ type: "paragraph", content: `detail ${i}` }] : [],
    });
  for (let i = 0; i < 20; i++) blocks.push({ type: "checkListItem", props: { checked: i % 2 === 0 }, content: `task ${i}` });
  blocks.push(
    { type: "codeBlock", props: { language: "ts" }, content: "  const x = 1;\n\n  return x;  " },
    { type: "quote", content: " quoted " },
    { type: "divider" },
    {
      type: "table",
      content: { type: "tableContent", rows: [{ cells: ["a", "b"] }, { cells: ["c | d", ""] }] },
    } as PartialBlock,
    { type: "toggleListItem", content: "toggle", children: [{ type: "paragraph", content: "inside" }] },
  );
  for (let i = 0; i < 60; i++) {
    const kind = ["paragraph", "heading", "bulletListItem", "paragraph", "quote"][i % 5];
    blocks.push({ type: kind, ...(kind === "heading" ? { props: { level: 3 } } : {}), content: i % 9 === 0 ? "" : `text ${i}  ` } as PartialBlock);
  }
  blocks.push({ type: "paragraph", content: "x".repeat(20_000) }, { type: "paragraph", content: "y ".repeat(12_000) }, { type: "paragraph" });
  return blocks;
}

function editorWith(blocks: PartialBlock[]): BlockNoteEditor {
  return BlockNoteEditor.create({ initialContent: blocks });
}

describe("the note's Markdown and JSON, kept per block", () => {
  it.each<[string, () => PartialBlock[]]>([
    ["a note of every kind of block", mixedNote],
    ["a note of blank paragraphs", () => Array.from({ length: 50 }, () => ({ type: "paragraph" }) as PartialBlock)],
    ["one long list", () => Array.from({ length: 120 }, (_, i) => ({ type: "numberedListItem", content: `n${i}` }) as PartialBlock)],
    ["a list first and last", () => [{ type: "bulletListItem", content: "first" }, ...mixedNote(), { type: "bulletListItem", content: "last" }] as PartialBlock[]],
  ])("equal the editor's own export and JSON.stringify: %s", async (_, make) => {
    const editor = editorWith(make());
    const blocks = editor.document;
    const exporter = new NoteExport();
    const expected = editor.blocksToMarkdownLossy(blocks);
    expect(exporter.markdownNow(editor, blocks)).toBe(expected);
    expect(await new NoteExport().markdown(editor, blocks)).toBe(expected);
    expect(exporter.jsonNow(blocks)).toBe(JSON.stringify(blocks));
    expect(await new NoteExport().json(blocks)).toBe(JSON.stringify(blocks));
    expect(noteTitleFromMarkdown(editor, blocks)).toBe(titleFromMarkdown(expected));
  });

  it("exports again only the part of a long note that changed", () => {
    const editor = editorWith(mixedNote());
    const exporter = new NoteExport();
    exporter.markdownNow(editor);
    const before = editor.document;
    editor.updateBlock(before[60], { content: "changed in the middle" });
    const after = editor.document;
    expect(after.filter((b, i) => b !== before[i])).toHaveLength(1);
    const calls = vi.spyOn(editor, "blocksToMarkdownLossy");
    const markdown = exporter.markdownNow(editor, after);
    expect(calls).toHaveBeenCalledTimes(1);
    calls.mockRestore();
    expect(markdown).toBe(editor.blocksToMarkdownLossy(after));
    expect(markdown).toContain("changed in the middle");
  });

  it("takes a note's title from its first lines without exporting the rest", () => {
    // Fixed ids: where runs end follows the ids, and random ones made the first runs' length vary.
    const blocks: PartialBlock[] = [{ id: "b-0", type: "paragraph" }, { id: "b-1", type: "heading", content: "## Plan" }];
    for (let i = 0; i < 400; i++) blocks.push({ id: `b${i}`, type: "paragraph", content: `line ${i}` });
    const editor = editorWith(blocks);
    const calls = vi.spyOn(editor, "blocksToMarkdownLossy");
    expect(noteTitleFromMarkdown(editor)).toBe(titleFromMarkdown(editor.blocksToMarkdownLossy()));
    expect(calls.mock.calls.length).toBeLessThan(5);
    const exported = calls.mock.calls.slice(0, -1).flatMap(([b]) => b as Block[]);
    expect(exported.length).toBeLessThan(60);
  });

  it("gives the title Untitled to a note without text", () => {
    const editor = editorWith([{ type: "paragraph" }, { type: "divider" }, { type: "paragraph", content: "  " }]);
    expect(noteTitleFromMarkdown(editor)).toBe(titleFromMarkdown(editor.blocksToMarkdownLossy()));
  });
});

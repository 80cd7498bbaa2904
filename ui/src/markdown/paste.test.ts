import type { BlockNoteEditor } from "@blocknote/core";
import { TextSelection } from "@tiptap/pm/state";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createEditor } from "../notebook/editorModule";
import { shape, type Shape } from "../testing/blockShape";

function pasteInto(target: Element, data: Record<string, string>) {
  const event = new Event("paste", { bubbles: true, cancelable: true });
  Object.defineProperty(event, "clipboardData", {
    value: { types: Object.keys(data), getData: (type: string) => data[type] ?? "" },
  });
  target.dispatchEvent(event);
}

// The document without ids and default props, as the shapes of the Markdown and HTML tests.
function doc(editor: BlockNoteEditor): Shape[] {
  const strip = (blocks: typeof editor.document): unknown[] =>
    blocks.map((b) => {
      const props = Object.fromEntries(
        Object.entries(b.props).filter(([k, v]) => !["textColor", "backgroundColor", "textAlignment", "isToggleable"].includes(k) && v !== undefined),
      );
      return { type: b.type, content: b.content, children: strip(b.children), ...(Object.keys(props).length ? { props } : {}) };
    });
  return shape(strip(editor.document) as never);
}

describe("pasting", () => {
  const hosts: HTMLElement[] = [];
  // jsdom has no ClipboardEvent; the editor makes one when it pastes text.
  if (!("ClipboardEvent" in globalThis))
    (globalThis as Record<string, unknown>).ClipboardEvent = class extends Event {
      clipboardData = null;
    };
  afterEach(() => {
    hosts.splice(0).forEach((h) => h.remove());
    delete (window as { __pwned?: number }).__pwned;
  });

  function mounted(first: string, type = "paragraph") {
    const editor = createEditor();
    const host = document.createElement("div");
    document.body.append(host);
    hosts.push(host);
    editor.mount(host);
    editor.replaceBlocks(editor.document, [{ type, content: first } as never]);
    editor.setTextCursorPosition(editor.document[0], "end");
    return { editor, view: editor.prosemirrorView!.dom };
  }

  const HOSTILE = '- item <img src="https://x.example/i.png" onerror="window.__pwned=1">\n  - <svg onload="window.__pwned=1">';
  const HOSTILE_HTML =
    `<meta charset="utf-8"><ul><li>item <img src="https://x.example/i.png" onerror="window.__pwned=1"><script>window.__pwned=1</script>` +
    `<ul><li><svg onload="window.__pwned=1"></svg><a href="javascript:window.__pwned=1" onclick="window.__pwned=1">b</a></li></ul></li></ul>`;

  it.each([
    ["HTML from a web page", { "text/html": HOSTILE_HTML, "text/plain": "item\nb" }, "item", "b"],
    ["Markdown", { "text/markdown": HOSTILE }, 'item <img src="https://x.example/i.png" onerror="window.__pwned=1">', '<svg onload="window.__pwned=1">'],
    ["plain text that looks like Markdown", { "text/plain": HOSTILE }, 'item <img src="https://x.example/i.png" onerror="window.__pwned=1">', '<svg onload="window.__pwned=1">'],
    ["Markdown beside HTML", { "text/markdown": HOSTILE, "text/html": "<h1>ignored</h1>" }, 'item <img src="https://x.example/i.png" onerror="window.__pwned=1">', '<svg onload="window.__pwned=1">'],
  ])("%s goes in as blocks and text, through the safe path", (_name, data, item, nested) => {
    const { editor, view } = mounted("first");
    const created = vi.spyOn(Document.prototype, "createElement");
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    pasteInto(view, data);
    expect(created.mock.calls.filter(([tag]) => ["img", "svg", "video", "script", "li", "ul", "a"].includes(String(tag).toLowerCase()))).toEqual([]);
    expect(view.querySelector("img, svg, script, a")).toBeNull();
    expect(doc(editor)).toEqual([["paragraph", "first"], ["bulletListItem", item, [["bulletListItem", nested]]]]);
    expect(fetchSpy).not.toHaveBeenCalled();
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it("HTML of one paragraph goes in at the caret with its styles and links, over the selection", () => {
    const { editor, view } = mounted("first word");
    editor.transact((tr) => tr.setSelection(TextSelection.create(tr.doc, tr.selection.from - "word".length, tr.selection.from)));
    pasteInto(view, {
      "text/html": `<meta charset='utf-8'><span style="font-weight: 400;">a </span><b>bold</b> and <a href="https://x.example/">link</a>`,
      "text/plain": "a bold and link",
    });
    editor.insertInlineContent("!");
    expect(doc(editor)).toEqual([["paragraph", "first a <bold>bold</> and {https://x.example/:link}!"]]);
  });

  it("blocks of HTML go after the caret's block, and the caret to the end of the last", () => {
    const { editor, view } = mounted("first");
    pasteInto(view, { "text/html": "<h2>Title</h2><ol><li>one<ol><li>deep</li></ol></li></ol>", "text/plain": "Title\none\ndeep" });
    editor.insertInlineContent("!");
    expect(doc(editor)).toEqual([
      ["paragraph", "first"],
      ["heading", "Title", [], { level: 2 }],
      ["numberedListItem", "one", [["numberedListItem", "deep!"]]],
    ]);
  });

  it("blocks go in over the selection, and one undo takes the whole paste back", () => {
    const { editor, view } = mounted("keep drop");
    editor.transact((tr) => tr.setSelection(TextSelection.create(tr.doc, tr.selection.from - "drop".length, tr.selection.from)));
    pasteInto(view, { "text/html": "<p>a</p><ul><li>b</li></ul>", "text/plain": "a\nb" });
    expect(doc(editor)).toEqual([["paragraph", "keep "], ["paragraph", "a"], ["bulletListItem", "b"]]);
    editor.undo();
    expect(doc(editor)).toEqual([["paragraph", "keep drop"]]);
  });

  it("blocks take the place of an empty block", () => {
    const { editor, view } = mounted("");
    pasteInto(view, { "text/html": "<p>a</p><p>b</p>", "text/plain": "a\n\nb" });
    expect(doc(editor)).toEqual([["paragraph", "a"], ["paragraph", "b"]]);
  });

  it("a code block takes a paste as its text", () => {
    const { editor, view } = mounted("let a;", "codeBlock");
    pasteInto(view, { "text/html": "<h1>x</h1><ul><li>y</li></ul>", "text/plain": "\n# x\n- y" });
    expect(doc(editor)).toEqual([["codeBlock", "let a;\n# x\n- y", [], { language: "text" }]]);
  });

  it.each([
    ["code", '{"version":1,"isFromEmptySelection":false,"mode":"typescript"}', [["paragraph", "first"], ["codeBlock", "const a = 1;\n  f(a);", [], { language: "typescript" }]]],
    ["Markdown", '{"version":1,"mode":"markdown"}', [["paragraph", "first"], ["heading", "Notes", [], { level: 1 }], ["bulletListItem", "one"]]],
  ])("%s copied from a code editor", (_name, meta, expected) => {
    const { editor, view } = mounted("first");
    const lines = meta.includes("markdown") ? "# Notes\n- one\n" : "const a = 1;\n  f(a);\n";
    pasteInto(view, {
      "text/plain": lines,
      "text/html": `<meta charset="utf-8"><div style="white-space: pre;">${lines.split("\n").map((l) => `<div><span>${l}</span></div>`).join("")}</div>`,
      "vscode-editor-data": meta,
    });
    expect(doc(editor)).toEqual(expected);
  });

  it("every paste brings the caret into view", () => {
    const { editor, view } = mounted("first");
    const dispatched = vi.spyOn(editor.prosemirrorView!, "dispatch");
    for (const data of <Record<string, string>[]>[{ "text/html": "<p>a</p><p>b</p>" }, { "text/html": "<b>c</b>" }, { "text/plain": "d\ne" }, { "text/plain": "f" }]) {
      dispatched.mockClear();
      pasteInto(view, data);
      expect(dispatched.mock.calls.at(-1)?.[0].scrolledIntoView).toBe(true);
    }
  });

  it("one line goes in at the caret", () => {
    const { editor, view } = mounted("first");
    pasteInto(view, { "text/plain": " and <b>more</b>" });
    expect(editor.document).toHaveLength(1);
    expect(view.textContent).toBe("first and <b>more</b>");
  });

  it("the editor's own copies keep their blocks", () => {
    const { editor, view } = mounted("");
    const html = editor.blocksToFullHTML([{ type: "heading", props: { level: 2 }, content: "Copied" } as never]);
    pasteInto(view, { "blocknote/html": html, "text/html": html, "text/plain": "Copied" });
    expect(editor.document.some((b) => b.type === "heading")).toBe(true);
  });
});

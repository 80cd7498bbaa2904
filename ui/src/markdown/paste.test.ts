import { afterEach, describe, expect, it, vi } from "vitest";
import { createEditor } from "../notebook/editorModule";

function pasteInto(target: Element, data: Record<string, string>) {
  const event = new Event("paste", { bubbles: true, cancelable: true });
  Object.defineProperty(event, "clipboardData", {
    value: { types: Object.keys(data), getData: (type: string) => data[type] ?? "" },
  });
  target.dispatchEvent(event);
}

describe("pasting", () => {
  const hosts: HTMLElement[] = [];
  // jsdom has no ClipboardEvent; the editor makes one when it pastes text.
  if (!("ClipboardEvent" in globalThis))
    (globalThis as Record<string, unknown>).ClipboardEvent = class extends Event {
      clipboardData = null;
    };
  afterEach(() => hosts.splice(0).forEach((h) => h.remove()));

  function mounted(first: string) {
    const editor = createEditor();
    const host = document.createElement("div");
    document.body.append(host);
    hosts.push(host);
    editor.mount(host);
    editor.replaceBlocks(editor.document, [{ type: "paragraph", content: first }]);
    editor.setTextCursorPosition(editor.document[0], "end");
    return { editor, view: editor.prosemirrorView!.dom };
  }

  const HOSTILE = '- item <img src="https://x.example/i.png" onerror="window.__pwned=1">\n  - <svg onload="window.__pwned=1">';

  it.each([
    ["HTML from a web page", { "text/html": `<ul><li><img src=x onerror="window.__pwned=1"><ul><li>b</li></ul></li></ul>`, "text/plain": HOSTILE }],
    ["Markdown", { "text/markdown": HOSTILE }],
    ["plain text that looks like Markdown", { "text/plain": HOSTILE }],
  ])("%s goes in as text, through the safe path", (_name, data) => {
    const { editor, view } = mounted("first");
    const created = vi.spyOn(Document.prototype, "createElement");
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    pasteInto(view, data);
    expect(created.mock.calls.filter(([tag]) => ["img", "svg", "video", "li", "ul"].includes(String(tag).toLowerCase()))).toEqual([]);
    expect(view.querySelector("img, svg")).toBeNull();
    expect(editor.document.map((b) => b.type)).toEqual(["paragraph", "bulletListItem"]);
    expect(view.textContent).toContain('<img src="https://x.example/i.png" onerror="window.__pwned=1">');
    expect(editor.document[1].children[0].type).toBe("bulletListItem");
    expect(fetchSpy).not.toHaveBeenCalled();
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

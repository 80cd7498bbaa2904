// A click in the canvas around the note's blocks writes in the note, as on a sheet of paper: the
// editing area is only as tall as its text, and the notebook's padding frames it. Below the last
// block the caret goes to the end of the note, above the first (the band over the first line) to its
// start, beside a line to the nearest place in that line.
import type { MouseEvent } from "react";
import type { Editor } from "../root/context";

// The frame and the library's containers around the blocks: a press on one of them is not on any
// block, menu or toolbar.
const AROUND_BLOCKS = ["notebook", "bn-container", "bn-editor", "bn-block-group"];

export function caretOnClickAroundBlocks(editor: Editor, event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0 || event.shiftKey || event.ctrlKey || event.metaKey) return;
  const target = event.target as Element;
  if (!AROUND_BLOCKS.some((name) => target.classList?.contains(name))) return;
  const view = editor.prosemirrorView;
  const area = view?.dom;
  const blocks = area?.querySelectorAll(":scope > .bn-block-group > .bn-block-outer");
  if (!view || !area || !blocks || blocks.length === 0) return;
  const top = blocks[0].getBoundingClientRect().top;
  const bottom = blocks[blocks.length - 1].getBoundingClientRect().bottom;
  if (event.clientY < top) {
    event.preventDefault();
    const block = editor.document[0];
    // A first block without text (divider, image, table) gets a paragraph before it to type in.
    const at = Array.isArray(block.content) ? block : editor.insertBlocks([{ type: "paragraph" }], block, "before")[0];
    editor.setTextCursorPosition(at, "start");
    editor.focus();
  } else if (event.clientY > bottom) {
    event.preventDefault();
    const block = editor.document[editor.document.length - 1];
    // A last block without text gets a paragraph after it.
    const at = Array.isArray(block.content) ? block : editor.insertBlocks([{ type: "paragraph" }], block, "after")[0];
    editor.setTextCursorPosition(at, "end");
    editor.focus();
  } else if (target === event.currentTarget) {
    // Beside a line, in the notebook's own padding: the nearest place in the text at that height,
    // as the web view itself finds it; the editor follows the page's selection.
    const box = area.getBoundingClientRect();
    const style = getComputedStyle(area);
    const left = box.left + (parseFloat(style.paddingLeft) || 0) + 1;
    const right = box.right - (parseFloat(style.paddingRight) || 0) - 1;
    const x = Math.min(Math.max(event.clientX, left), right);
    const range = document.caretRangeFromPoint?.(x, event.clientY);
    if (!range || !area.contains(range.startContainer)) return;
    event.preventDefault();
    editor.focus();
    window.getSelection()?.collapse(range.startContainer, range.startOffset);
  }
}

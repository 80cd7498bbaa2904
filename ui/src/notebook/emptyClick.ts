// A click in the canvas below the note's last block puts the caret at the end of the note, as in
// a sheet of paper: the editing area is only as tall as its text.
import type { MouseEvent } from "react";
import type { Editor } from "../root/context";

// The frame and the library's containers around the blocks: a press on one of them is not on any
// block, menu or toolbar.
const AROUND_BLOCKS = ["notebook", "bn-container", "bn-editor", "bn-block-group"];

export function caretToEndOnClickBelow(editor: Editor, event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0 || event.shiftKey || event.ctrlKey || event.metaKey) return;
  const target = event.target as Element;
  if (!AROUND_BLOCKS.some((name) => target.classList?.contains(name))) return;
  const area = editor.prosemirrorView?.dom;
  const blocks = area?.querySelectorAll(":scope > .bn-block-group > .bn-block-outer");
  const last = blocks && blocks.length > 0 ? blocks[blocks.length - 1] : null;
  if (!last || event.clientY <= last.getBoundingClientRect().bottom) return;
  event.preventDefault();
  const block = editor.document[editor.document.length - 1];
  // A last block without text (divider, image, table) gets a paragraph after it to type in.
  const at = Array.isArray(block.content) ? block : editor.insertBlocks([{ type: "paragraph" }], block, "after")[0];
  editor.setTextCursorPosition(at, "end");
  editor.focus();
}

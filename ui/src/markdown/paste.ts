import type { BlockNoteEditor } from "@blocknote/core";
import { markdownToBlocks } from ".";

type PasteArgs = {
  event: ClipboardEvent;
  editor: BlockNoteEditor;
  defaultPasteHandler: () => boolean | undefined;
};

// Pasted text is foreign text. The editor's own paste path reads HTML and Markdown through the
// same import that moves pasted elements into the live document, so anything but the editor's own
// clipboard format goes through the safe Markdown path instead: one line as text at the caret,
// several as blocks after the caret's block.
export function safePaste({ event, editor, defaultPasteHandler }: PasteArgs): boolean | undefined {
  const data = event.clipboardData;
  if (!data) return true;
  // The editor's own format is parsed by ProseMirror in a detached document; files are handed to
  // the editor's upload hook, which this app does not set.
  if (data.types.includes("blocknote/html") || data.types.includes("Files")) return defaultPasteHandler();
  const text = (data.getData("text/plain") || data.getData("text/markdown")).replace(/\r\n?/g, "\n");
  if (text === "") return true;
  if (!text.trim().includes("\n")) {
    editor.pasteText(text);
    return true;
  }
  const blocks = markdownToBlocks(text);
  if (blocks.length === 0) return true;
  const at = editor.getTextCursorPosition().block;
  if (Array.isArray(at.content) && at.content.length === 0 && at.children.length === 0) editor.replaceBlocks([at], blocks);
  else editor.insertBlocks(blocks, at, "after");
  return true;
}

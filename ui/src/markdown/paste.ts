import type { BlockNoteEditor, PartialBlock } from "@blocknote/core";
import { markdownToBlocks } from ".";
import { htmlToBlocks, type PastedRun } from "./html";

type PasteArgs = {
  event: ClipboardEvent;
  editor: BlockNoteEditor;
  defaultPasteHandler: () => boolean | undefined;
};

// Pasted text is foreign text. The editor's own paste path reads HTML and Markdown through the
// same import that moves pasted elements into the live document, so anything but the editor's own
// clipboard format goes through the safe paths instead: HTML is read from an inert document into
// blocks (one paragraph of it goes in at the caret, with its styles), Markdown and plain text
// through the Markdown import (one line as text at the caret, several as blocks after the caret's
// block). Whatever arrives, the caret ends up in view.
export function safePaste({ event, editor, defaultPasteHandler }: PasteArgs): boolean | undefined {
  const data = event.clipboardData;
  if (!data) return true;
  // The editor's own format is parsed by ProseMirror in a detached document; files are handed to
  // the editor's upload hook, which this app does not set.
  if (data.types.includes("blocknote/html") || data.types.includes("Files")) {
    const handled = defaultPasteHandler();
    revealCaret(editor);
    return handled;
  }
  const text = (data.getData("text/plain") || data.getData("text/markdown")).replace(/\r\n?/g, "\n");
  pasteForeign(editor, data, text);
  revealCaret(editor);
  return true;
}

function pasteForeign(editor: BlockNoteEditor, data: DataTransfer, text: string) {
  // A code block takes any paste as the text it is.
  if (editor.getTextCursorPosition().block.type === "codeBlock") {
    if (text !== "") editor.pasteText(text);
    return;
  }
  const fromCode = codeEditorPaste(data, text);
  if (fromCode) return insert(editor, fromCode);
  const html = data.types.includes("text/markdown") ? "" : data.getData("text/html");
  const fromHtml = html.trim() === "" ? [] : htmlToBlocks(html);
  if (fromHtml.length === 1 && fromHtml[0].type === "paragraph" && !fromHtml[0].children?.length)
    editor.insertInlineContent(fromHtml[0].content as PastedRun[], { updateSelection: true });
  else if (fromHtml.length) insert(editor, fromHtml);
  else if (text === "") return;
  else if (!text.trim().includes("\n")) editor.pasteText(text);
  else insert(editor, markdownToBlocks(text));
}

// A code editor's copy (it says so beside its text and HTML) as a code block, or as Markdown when it
// is Markdown; its HTML is only its colours. A single line goes the ordinary way.
function codeEditorPaste(data: DataTransfer, text: string): PartialBlock[] | null {
  if (!data.types.includes("vscode-editor-data") || !text.trim().includes("\n")) return null;
  let mode = "";
  try {
    const meta: unknown = JSON.parse(data.getData("vscode-editor-data"));
    if (meta && typeof meta === "object" && typeof (meta as { mode?: unknown }).mode === "string") mode = (meta as { mode: string }).mode;
  } catch {
    // Not the format we know: plain code.
  }
  if (mode === "markdown") return markdownToBlocks(text);
  const language = /^[\w+#.-]{1,32}$/.test(mode) && mode !== "plaintext" ? mode.toLowerCase() : "";
  return [{ type: "codeBlock", props: { language }, content: [{ type: "text", text: text.replace(/\n$/, ""), styles: {} }] } as PartialBlock];
}

// Blocks after the caret's block, or in place of an empty one, over the selection, in one step
// that undoes at once; the caret goes to the end of the last block.
function insert(editor: BlockNoteEditor, blocks: PartialBlock[]) {
  if (blocks.length === 0) return;
  editor.transact((tr) => {
    if (!tr.selection.empty) tr.deleteSelection();
    const at = editor.getTextCursorPosition().block;
    const inserted =
      Array.isArray(at.content) && at.content.length === 0 && at.children.length === 0
        ? editor.replaceBlocks([at], blocks).insertedBlocks
        : editor.insertBlocks(blocks, at, "after");
    let last = inserted[inserted.length - 1];
    while (last?.children.length) last = last.children[last.children.length - 1];
    if (last) editor.setTextCursorPosition(last, "end");
  });
}

function revealCaret(editor: BlockNoteEditor) {
  if (!editor.prosemirrorView) return;
  editor.transact((tr) => {
    tr.scrollIntoView();
  });
}

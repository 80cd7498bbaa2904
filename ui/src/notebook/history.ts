// Undo never reaches across notes: a document shown in place of another starts a history of its own.
import type { PartialBlock } from "@blocknote/core";
import type { Editor } from "../root/context";
import type { EditorModule } from "../root/editorSlot";

// The editor's undo history starts again from the document as it is now.
export function forgetHistory(editor: Editor): void {
  const state = editor.prosemirrorState;
  for (const plugin of state.plugins) {
    const key = (plugin as unknown as { key?: unknown }).key;
    const init = plugin.spec.state?.init;
    if (typeof key !== "string" || !key.startsWith("history$") || !init) continue;
    // The history plugin takes a state handed in under its key as its new state.
    const fresh = init.call(plugin, {}, state);
    editor.transact((tr) => {
      tr.setMeta(plugin, { historyState: fresh });
    });
  }
}

// Puts another note's document (or a new note's) in the editor; Ctrl+Z and Ctrl+Shift+Z then stay
// within it. With the editor module's splice the old document goes in one step, however long it was.
export function showDocument(editor: Editor, blocks: PartialBlock[], splice?: EditorModule["spliceBlocks"]): void {
  if (splice) splice(editor, 0, editor.document.length, blocks, { outsideHistory: true });
  else editor.replaceBlocks(editor.document, blocks);
  forgetHistory(editor);
  caretToStart(editor);
}

// The caret starts at the top of a document shown in place of another, not where the replaced
// document left it: a caret left in a link keeps the link toolbar open, which takes Escape anywhere
// in the page to focus the editor.
export function caretToStart(editor: Editor): void {
  const first = editor.document[0];
  try {
    if (first) editor.setTextCursorPosition(first, "start");
  } catch {
    // A first block without text (an image, a divider) keeps the caret where it is.
  }
}

// The block editor's libraries and styles, loaded apart from the first screen.
import { BlockNoteEditor } from "@blocknote/core";
import { BlockNoteView } from "@blocknote/mantine";
import "@blocknote/mantine/style.css";
import "./editor.css";
import type { EditorViewProps } from "../root/editorSlot";
import { safePaste } from "../markdown/paste";

export function createEditor(): BlockNoteEditor {
  return BlockNoteEditor.create({ pasteHandler: safePaste });
}

export function EditorView({ editor, onChange }: EditorViewProps) {
  return <BlockNoteView editor={editor} theme="dark" editable onChange={() => onChange()} />;
}

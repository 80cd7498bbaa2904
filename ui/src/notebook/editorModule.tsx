// The block editor's libraries and styles, loaded apart from the first screen.
import { BlockNoteEditor } from "@blocknote/core";
import { BlockNoteView } from "@blocknote/mantine";
import { useEffect, useMemo } from "react";
import "@blocknote/mantine/style.css";
import "./editor.css";
import type { EditorViewProps } from "../root/editorSlot";
import { safePaste } from "../markdown/paste";

export function createEditor(): BlockNoteEditor {
  // No block-type animations: their extension walks the whole document on every keystroke.
  return BlockNoteEditor.create({ pasteHandler: safePaste, animations: false });
}

export function EditorView({ editor, onChange, popups }: EditorViewProps) {
  // The editing area is a bare contenteditable: screen readers need its name.
  useEffect(() => {
    editor.domElement?.setAttribute("aria-label", "Note");
  }, [editor]);
  // Every floating menu and toolbar (formatting, slash, link, side menu, file panel, table handles,
  // emoji) goes to the layer the notebook gives: inside the note's scroll area they were cut at its
  // edges.
  const portalElements = useMemo(() => ({ default: popups }), [popups]);
  return <BlockNoteView editor={editor} theme="dark" editable onChange={() => onChange()} portalElements={portalElements} />;
}

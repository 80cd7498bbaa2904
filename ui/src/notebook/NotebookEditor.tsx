import { BlockNoteView } from "@blocknote/mantine";
import type { Editor } from "../root/context";

export interface NotebookEditorProps {
  editor: Editor;
  onChange: () => void;
}

export function NotebookEditor({ editor, onChange }: NotebookEditorProps) {
  return (
    <div className="notebook">
      <BlockNoteView editor={editor} theme="dark" editable onChange={() => onChange()} />
    </div>
  );
}

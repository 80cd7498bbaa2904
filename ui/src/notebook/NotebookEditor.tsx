import { useSyncExternalStore } from "react";
import type { EditorSlot } from "../root/editorSlot";
import { caretToEndOnClickBelow } from "./emptyClick";

export interface NotebookEditorProps {
  editor: EditorSlot;
  onChange: () => void;
}

// The frame is there at once; the editor's view fills it when the editor module has arrived.
export function NotebookEditor({ editor, onChange }: NotebookEditorProps) {
  const loaded = useSyncExternalStore(editor.subscribe, editor.loaded);
  const failure = useSyncExternalStore(editor.subscribe, editor.failed);
  return (
    <div className="notebook" onMouseDownCapture={loaded ? (e) => caretToEndOnClickBelow(loaded.editor, e) : undefined}>
      {loaded && <loaded.View editor={loaded.editor} onChange={onChange} />}
      {!loaded && failure !== null && (
        <p className="rail-hint" role="alert">
          The editor could not be loaded: {failure}
        </p>
      )}
    </div>
  );
}

import { useSyncExternalStore } from "react";
import type { EditorSlot } from "../root/editorSlot";
import { caretToEndOnClickBelow } from "./emptyClick";

export interface NotebookEditorProps {
  editor: EditorSlot;
  onChange: () => void;
  // Another panel is shown in the editor's place (the assistant).
  covered?: boolean;
}

// The frame is there at once; the editor's view fills it when the editor module has arrived.
// While covered, the view stays as it is, out of sight and out of reach: showing it again takes
// no time, where a view made anew would draw the whole note again.
export function NotebookEditor({ editor, onChange, covered = false }: NotebookEditorProps) {
  const loaded = useSyncExternalStore(editor.subscribe, editor.loaded);
  const failure = useSyncExternalStore(editor.subscribe, editor.failed);
  return (
    <div
      className={covered ? "notebook covered" : "notebook"}
      inert={covered}
      aria-hidden={covered || undefined}
      onMouseDownCapture={loaded ? (e) => caretToEndOnClickBelow(loaded.editor, e) : undefined}
    >
      {loaded && <loaded.View editor={loaded.editor} onChange={onChange} />}
      {!loaded && failure !== null && (
        <p className="rail-hint" role="alert">
          The editor could not be loaded: {failure}
        </p>
      )}
    </div>
  );
}

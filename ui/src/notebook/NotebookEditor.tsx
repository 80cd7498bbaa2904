import { useEffect, useState, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";
import { closeOnOutsidePress, pressOutsideForLibraries } from "../layout/outsidePress";
import type { EditorSlot } from "../root/editorSlot";
import { caretOnClickAroundBlocks } from "./emptyClick";

export interface NotebookEditorProps {
  editor: EditorSlot;
  onChange: () => void;
}

// The frame is there at once; the editor's view fills it when the editor module has arrived.
export function NotebookEditor({ editor, onChange }: NotebookEditorProps) {
  const loaded = useSyncExternalStore(editor.subscribe, editor.loaded);
  const failure = useSyncExternalStore(editor.subscribe, editor.failed);
  // The layer of the editor's menus and toolbars: fixed to the window, so they are not cut by the
  // note's scroll area (whose containment keeps typing fast) and may reach over the rails. It is
  // not part of the canvas, so a print of the canvas never shows a menu.
  const [popups, setPopups] = useState<HTMLDivElement | null>(null);
  // The editor's own menus (a block's menu, the block type and colour menus of the formatting
  // toolbar) follow the window's rule too: the first press outside them only closes them.
  useEffect(() => {
    if (!popups) return;
    const menus = () => [...popups.querySelectorAll("[role='menu']")];
    return closeOnOutsidePress({
      shown: () => menus().length > 0,
      inside: (target) => menus().some((menu) => menu.contains(target)),
      close: pressOutsideForLibraries,
    });
  }, [popups]);
  return (
    <>
      <div className="notebook" onMouseDownCapture={loaded ? (e) => caretOnClickAroundBlocks(loaded.editor, e) : undefined}>
        {loaded && popups && <loaded.View editor={loaded.editor} onChange={onChange} popups={popups} />}
        {!loaded && failure !== null && (
          <p className="rail-hint" role="alert">
            The editor could not be loaded: {failure}
          </p>
        )}
      </div>
      {createPortal(<div className="notebook-popups" ref={setPopups} />, document.body)}
    </>
  );
}

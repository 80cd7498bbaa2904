import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { createPortal } from "react-dom";
import { closeOnOutsidePress, pressOutsideForLibraries } from "../layout/outsidePress";
import type { EditorSlot } from "../root/editorSlot";
import { caretOnClickAroundBlocks } from "./emptyClick";

export interface NotebookEditorProps {
  editor: EditorSlot;
  onChange: () => void;
  // Another panel is shown in the editor's place (the assistant).
  covered?: boolean;
}

// The frame is there at once; the editor's view fills it when the editor module has arrived.
// While covered, the view stays as it is, out of sight and out of reach: showing it again takes
// no time, where a view made anew would draw the whole note again. It also keeps the width it
// had, though the canvas widens meanwhile (the notes rail makes way for the assistant): at a
// new width the browser would lay out the whole note again, once each way, seconds for a note of
// megabytes.
export function NotebookEditor({ editor, onChange, covered = false }: NotebookEditorProps) {
  const loaded = useSyncExternalStore(editor.subscribe, editor.loaded);
  const failure = useSyncExternalStore(editor.subscribe, editor.failed);
  const frame = useRef<HTMLDivElement>(null);
  // The frame's width as last laid out while shown.
  const shownWidth = useRef<number | null>(null);
  useEffect(() => {
    const element = frame.current;
    if (!element || typeof ResizeObserver !== "function") return;
    const observer = new ResizeObserver(() => {
      if (!element.classList.contains("covered")) shownWidth.current = element.getBoundingClientRect().width;
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  const keptWidth = covered ? shownWidth.current : null;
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
      <div
        ref={frame}
        className={covered ? "notebook covered" : "notebook"}
        style={keptWidth !== null ? { width: keptWidth } : undefined}
        inert={covered}
        aria-hidden={covered || undefined}
        onMouseDownCapture={loaded ? (e) => caretOnClickAroundBlocks(loaded.editor, e) : undefined}
      >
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

import { useMemo, useRef } from "react";
import { useFocusBack } from "../layout/focusBack";
import { useController, useRootState } from "../root/useRoot";
import { longText } from "../display/text";

export function FuseButton() {
  const { cleanNotes } = useController();
  const fusing = useRootState((s) => s.fusing);
  const button = useRef<HTMLButtonElement>(null);
  useFocusBack(button, fusing);
  return (
    <button
      ref={button}
      className="btn ghost"
      disabled={fusing}
      title="Fuse transcript + notes into clean notes (Ctrl+Shift+F)"
      onClick={() => void cleanNotes.runFuse()}
    >
      {fusing ? "Fusing…" : "Fuse notes"}
    </button>
  );
}

export function CleanNotesPanel() {
  const { cleanNotes: actions } = useController();
  const cleanNotes = useRootState((s) => s.cleanNotes);
  const failed = useRootState((s) => s.cleanNotesFailed);
  const shown = useMemo(() => longText(cleanNotes), [cleanNotes]);
  return (
    <div className="panel">
      <div className="panel-h-row">
        <h3>Clean notes</h3>
        {cleanNotes !== "" && (
          <div className="panel-actions">
            {/* An error is no notes: it is only cleared, never put into the note. */}
            {!failed && (
              <>
                <button
                  className="btn ghost sm"
                  title="Append as a new dated section (stack multiple meetings)"
                  onClick={() => void actions.addToNote()}
                >
                  Add to note
                </button>
                <button
                  className="btn ghost sm"
                  title="Replace the whole note with these clean notes"
                  onClick={() => void actions.replaceNote()}
                >
                  Replace
                </button>
              </>
            )}
            <button className="panel-clear" title="Delete these notes" onClick={actions.clear}>
              Clear
            </button>
          </div>
        )}
      </div>
      {/* Service text is shown as text, never as markup. */}
      <div className="out sm clean-notes">{cleanNotes !== "" ? shown : "— fuse the transcript into clean notes (Fuse notes) —"}</div>
    </div>
  );
}

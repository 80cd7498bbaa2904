import { useController, useRootState } from "../root/useRoot";

// The undo toast's content after a note was deleted.
export function UndoToastBody() {
  const { notesRail } = useController();
  const deleted = useRootState((s) => s.deletedNotes);
  if (deleted.length === 0) return null;
  const latest = deleted[deleted.length - 1];
  const more = deleted.length - 1;
  return (
    <>
      <span className="undo-toast-text" title={`Deleted “${latest.title}”${more > 0 ? ` and ${more} more` : ""}`}>
        Deleted “{latest.title}”{more > 0 ? ` and ${more} more` : ""}
      </span>
      <button type="button" className="undo-toast-btn" onClick={() => void notesRail.undoDelete()}>
        Undo
      </button>
    </>
  );
}

import { useCallback, useRef } from "react";
import { useController, useRootState } from "../root/useRoot";
import { menuKeys, useEscapeReturnsFocus, useFocusIntoMenu, useOutsidePressCloses } from "../layout/popupMenu";

function SpaceSelect() {
  const { notesRail } = useController();
  const spaces = useRootState((s) => s.spaces);
  const space = useRootState((s) => s.notes.find((n) => n.id === s.openNoteId)?.space ?? null);
  const value = space !== null && spaces.some((s) => s.id === space) ? space : "";
  const name = spaces.find((s) => s.id === value)?.name ?? "None";
  return (
    <select
      className="space-select"
      aria-label="Space of this note"
      title={name}
      value={value}
      onChange={(e) => void notesRail.setOpenNoteSpace(e.target.value === "" ? null : e.target.value)}
    >
      <option value="">None</option>
      {spaces.map((s, i) => (
        <option key={`${i}:${s.id}`} value={s.id} title={s.name}>
          {s.name}
        </option>
      ))}
    </select>
  );
}

// The slim bar above the editor: space, Speak Assist and export.
export function CanvasHead() {
  const { store, assistant, notesRail } = useController();
  const assistantOpen = useRootState((s) => s.assistantOpen);
  const menuOpen = useRootState((s) => s.exportMenuOpen);
  const exportButton = useRef<HTMLButtonElement>(null);
  const exportMenu = useRef<HTMLDivElement>(null);
  const closeExport = useCallback(() => store.set({ exportMenuOpen: false }), [store]);
  useEscapeReturnsFocus(menuOpen, closeExport, exportButton);
  useOutsidePressCloses(menuOpen, closeExport, { menu: exportMenu, opener: exportButton });
  useFocusIntoMenu(menuOpen, exportMenu);
  return (
    <div className="canvas-head">
      <span className="canvas-head-label">Space:</span>
      <SpaceSelect />
      <button
        type="button"
        className={assistantOpen ? "speak-cta active" : "speak-cta"}
        title="Talk it through — then commit it to your transcript"
        onClick={assistant.toggleOpen}
      >
        Speak Assist
      </button>
      <div className="export-wrap">
        <button
          ref={exportButton}
          type="button"
          className="btn ghost sm"
          title="Export / share this note"
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={() => store.set((s) => ({ exportMenuOpen: !s.exportMenuOpen }))}
        >
          Export
        </button>
        {menuOpen && (
          <>
            <div className="tmpl-backdrop" onClick={closeExport} />
            <div ref={exportMenu} className="popup-menu tmpl-menu export-menu" role="menu" aria-label="Export" onKeyDown={menuKeys}>
              <button type="button" className="menu-item tmpl-item" role="menuitem" onClick={() => void notesRail.copyNoteAsMarkdown()}>
                Copy as Markdown
              </button>
              <button type="button" className="menu-item tmpl-item" role="menuitem" onClick={notesRail.printNote}>
                Save as PDF…
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}

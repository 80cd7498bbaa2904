import { useCallback, useEffect, useRef, type KeyboardEvent } from "react";
import { PanelBoundary } from "../layout/PanelBoundary";
import { useOutsidePressCloses } from "../layout/popupMenu";
import { useController, useRootState } from "../root/useRoot";
import { menuPosition } from "./notesRail";
import type { ContextMenuAt } from "./state";

// The items of the note context menu.
function NoteContextMenuItems() {
  const { notesRail } = useController();
  const menu = useRootState((s) => s.contextMenu);
  const custom = useRootState((s) => s.notes.find((n) => n.id === s.contextMenu?.id)?.custom_title === true);
  const first = useRef<HTMLButtonElement>(null);
  // Any click in the window closes the menu, an item's click after its action.
  useEffect(() => {
    window.addEventListener("click", notesRail.closeContextMenu);
    return () => window.removeEventListener("click", notesRail.closeContextMenu);
  }, [notesRail]);
  // The menu takes the focus, so the keyboard can choose an item.
  const menuId = menu === null ? null : `${menu.id}@${menu.x},${menu.y}`;
  useEffect(() => {
    if (menuId !== null) first.current?.focus();
  }, [menuId]);
  if (menu === null) return null;
  const id = menu.id;
  return (
    <>
      <button ref={first} type="button" className="menu-item note-ctx-item" role="menuitem" onClick={() => notesRail.startRename(id)}>
        Rename
      </button>
      {custom && (
        <button
          type="button"
          className="menu-item note-ctx-item"
          role="menuitem"
          onClick={() => {
            notesRail.returnFocus();
            void notesRail.useFirstLineAsName(id);
          }}
        >
          Use first line as name
        </button>
      )}
      <button
        type="button"
        className="menu-item note-ctx-item danger"
        role="menuitem"
        onClick={() => {
          notesRail.closeContextMenu();
          notesRail.returnFocus();
          void notesRail.deleteNote(id);
        }}
      >
        Delete
      </button>
    </>
  );
}

// Up and down arrows move between the items of a menu.
export function menuArrowKeys(event: KeyboardEvent<HTMLElement>): void {
  if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
  const items = [...event.currentTarget.querySelectorAll<HTMLElement>("[role=menuitem]")];
  if (items.length === 0) return;
  event.preventDefault();
  const at = items.indexOf(document.activeElement as HTMLElement);
  const step = event.key === "ArrowDown" ? 1 : -1;
  items[(at + step + items.length) % items.length].focus();
}

// The note menu at the pointer. A press outside it only closes it; the focus goes back to the row
// when it was in the menu.
export function NoteContextMenu({ at }: { at: ContextMenuAt }) {
  const { notesRail } = useController();
  const menu = useRef<HTMLDivElement>(null);
  const close = useCallback(() => {
    const focusWasInside = !!menu.current?.contains(document.activeElement);
    notesRail.closeContextMenu();
    if (focusWasInside) notesRail.returnFocus();
  }, [notesRail]);
  useOutsidePressCloses(true, close, { menu });
  return (
    <div
      ref={menu}
      className="popup-menu note-ctx-menu"
      role="menu"
      style={menuPosition(at)}
      onContextMenu={(e) => e.preventDefault()}
      onKeyDown={menuArrowKeys}
    >
      <PanelBoundary label="Note menu">
        <NoteContextMenuItems />
      </PanelBoundary>
    </div>
  );
}

// The notes rail's operations (spaces, rename, delete and undo) and the canvas head's (the open
// note's space, export).
import { invoke } from "../shell";
import type { Root } from "../root/context";
import type { Notebook } from "../notebook/notebook";
import { noteTitleFromMarkdown } from "../notebook/title";
import { asList, asText, isObject } from "../root/normalise";
import type { Space } from "../types";
import type { ContextMenuAt } from "./state";

export const UNDO_MS = 7_000;
const PRINT_DELAY_MS = 60;
const MENU_WIDTH = 180;
const MENU_HEIGHT = 120;

export function normaliseSpaces(value: unknown): Space[] {
  return asList(value)
    .filter(isObject)
    .map((s) => ({ id: asText(s.id), name: asText(s.name) }));
}

// Where the context menu sits: at the pointer, but never past the window's right or bottom edge.
export function menuPosition(menu: ContextMenuAt): { left: number; top: number } {
  return { left: Math.min(menu.x, window.innerWidth - MENU_WIDTH), top: Math.min(menu.y, window.innerHeight - MENU_HEIGHT) };
}

export class NotesRail {
  private undoTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly root: Root,
    private readonly notebook: Notebook,
  ) {}

  // A failure reads as no spaces.
  loadSpaces = async (): Promise<void> => {
    let spaces: Space[] = [];
    try {
      spaces = normaliseSpaces(await invoke("list_spaces"));
    } catch {
      // An empty spaces row.
    }
    this.root.store.set({ spaces });
  };

  // Escape anywhere closes the note context menu.
  onEscape = (): void => {
    if (this.root.store.get().contextMenu !== null) this.root.store.set({ contextMenu: null });
  };

  openContextMenu = (id: string, x: number, y: number): void => {
    this.root.store.set({ contextMenu: { x, y, id } });
  };

  closeContextMenu = (): void => {
    if (this.root.store.get().contextMenu !== null) this.root.store.set({ contextMenu: null });
  };

  // ---- Spaces -----------------------------------------------------------------------------------

  startAddingSpace = (): void => {
    this.root.store.set({ addingSpace: true, newSpaceName: "" });
  };

  cancelAddingSpace = (): void => {
    this.root.store.set({ addingSpace: false, newSpaceName: "" });
  };

  // The input closes before the command is sent, so the blur that follows an Enter finds it
  // closed and creates nothing more.
  createSpace = async (name: string): Promise<void> => {
    if (!this.root.store.get().addingSpace) return;
    const trimmed = name.trim();
    this.root.store.set({ addingSpace: false, newSpaceName: "" });
    if (trimmed === "") return;
    try {
      await invoke("create_space", { name: trimmed });
    } catch {
      // No chip is added.
    }
    await this.loadSpaces();
  };

  // ---- Rename -----------------------------------------------------------------------------------

  startRename = (id: string): void => {
    const note = this.root.store.get().notes.find((n) => n.id === id);
    const title = note && note.title !== "Untitled" ? note.title : "";
    this.root.store.set({ renameText: title, renamingNoteId: id, contextMenu: null });
  };

  cancelRename = (): void => {
    this.root.store.set({ renamingNoteId: null });
  };

  commitRename = async (): Promise<void> => {
    const { renamingNoteId: id, renameText } = this.root.store.get();
    this.root.store.set({ renamingNoteId: null });
    if (id === null) return;
    const title = renameText.trim();
    if (title === "") return;
    try {
      await invoke("rename_note", { id, title });
      // The row shows the new name at once; the reload that follows brings the stored one.
      const notes = this.root.store.get().notes.map((n) => (n.id === id ? { ...n, title, custom_title: true } : n));
      this.root.store.set({ notes });
    } catch {
      // The reload shows the old title.
    }
    await this.notebook.reloadNotes();
  };

  // The title follows the note's first line again.
  useFirstLineAsName = async (id: string): Promise<void> => {
    this.root.store.set({ contextMenu: null });
    try {
      await invoke("rename_note", { id, title: "" });
    } catch {
      // The title stays as the user set it.
    }
    if (this.root.store.get().openNoteId === id) await this.notebook.saveOpenNote();
    else await this.notebook.reloadNotes();
  };

  // ---- Delete and undo --------------------------------------------------------------------------

  deleteNote = async (id: string): Promise<void> => {
    const titleOf = (fallback: string) => {
      const summary = this.root.store.get().notes.find((n) => n.id === id);
      return summary ? summary.title || "Untitled" : fallback;
    };
    let title = titleOf("Untitled");
    // The open note is saved first; the toast names it by the title that save gave it.
    const outcome = await this.notebook.deleteNote(id, () => (title = titleOf(title)));
    const notes = await this.notebook.reloadNotes();
    if (!outcome.ok) {
      this.root.setStatus(`❌ Couldn't delete “${title}”: ${outcome.error}`);
      return;
    }
    // The next note opens only now that the delete has succeeded; the deleted one is not saved.
    if (this.root.store.get().openNoteId === id) {
      if (notes.length > 0) await this.notebook.openNote(notes[0].id);
      else await this.notebook.createNote({ saveFirst: false });
    }
    this.clearUndoTimer();
    this.root.store.set({ deletedNote: { id, title } });
    this.undoTimer = setTimeout(() => {
      this.undoTimer = null;
      this.root.store.set({ deletedNote: null });
    }, UNDO_MS);
  };

  undoDelete = async (): Promise<void> => {
    const deleted = this.root.store.get().deletedNote;
    this.clearUndoTimer();
    this.root.store.set({ deletedNote: null });
    if (deleted === null) return;
    let restored = true;
    try {
      await invoke("restore_note", { id: deleted.id });
      this.notebook.restored(deleted.id);
    } catch {
      restored = false;
    }
    await this.notebook.reloadNotes();
    if (restored) this.root.setStatus("Note restored.");
  };

  private clearUndoTimer(): void {
    if (this.undoTimer !== null) clearTimeout(this.undoTimer);
    this.undoTimer = null;
  }

  // ---- Canvas head ------------------------------------------------------------------------------

  setOpenNoteSpace = async (space: string | null): Promise<void> => {
    const id = this.root.store.get().openNoteId;
    if (id === null) return;
    try {
      await invoke("set_note_space", { id, space });
    } catch {
      // The reload shows the stored space again.
    }
    await this.notebook.reloadNotes();
  };

  // The clipboard is written within the click that asked for it; the menu stays until then.
  copyNoteAsMarkdown = async (): Promise<void> => {
    let copied = false;
    try {
      const editor = this.root.editor.current;
      if (editor !== null) {
        const markdown = editor.blocksToMarkdownLossy(editor.document);
        await navigator.clipboard.writeText(markdown);
        copied = true;
      }
    } catch {
      // Reported below.
    }
    this.root.setStatus(copied ? "Copied the note as Markdown — paste it anywhere." : "Couldn't copy — clipboard blocked.");
    this.root.store.set({ exportMenuOpen: false });
  };

  // The page's title names the PDF and the file a print dialog offers, so it is the note's own
  // title while the note prints; the program's name comes back once printing ends.
  printNote = (): void => {
    this.root.store.set({ exportMenuOpen: false });
    setTimeout(() => {
      const editor = this.root.editor.current;
      const programTitle = document.title;
      if (editor !== null) {
        document.title = noteTitleFromMarkdown(editor);
        window.addEventListener("afterprint", () => (document.title = programTitle), { once: true });
      }
      window.print();
    }, PRINT_DELAY_MS);
  };

  dispose(): void {
    this.clearUndoTimer();
  }
}

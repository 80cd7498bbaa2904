// The notes rail's operations (spaces, rename, delete and undo) and the canvas head's (the open
// note's space, export).
import { invoke, namePrint } from "../shell";
import type { Root } from "../root/context";
import type { Notebook } from "../notebook/notebook";
import { noteTitleFromMarkdown } from "../notebook/title";
import { noteExport } from "../notebook/noteExport";
import { asList, asText, isObject } from "../root/normalise";
import type { Space } from "../types";
import type { ContextMenuAt } from "./state";

export const UNDO_MS = 7_000;
// The key that runs the undo toast's "Undo" from anywhere in the window while the toast shows; the
// toast names it. Alt with a letter types nothing, in the editor or a field.
export const UNDO_KEY = "Alt+Z";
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

// A second click on a row's "×" within this time is the tail of a double click (or a hand that
// meant the row that was there before the list moved), not a delete of the note now under it.
export const DELETE_SETTLE_MS = 600;

export class NotesRail {
  private undoTimer: ReturnType<typeof setTimeout> | null = null;
  // A delete or an undo is under way: another activation is ignored until it has finished.
  private deleting = false;
  private undoing = false;
  private lastDeleteAt = -Infinity;
  private printPending = false;
  // The control that opened the note menu (a row): the focus goes back to it when the menu closes.
  private menuOpener: HTMLElement | null = null;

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

  // Escape anywhere closes the note context menu, and the focus goes back to what opened it.
  onEscape = (): void => {
    if (this.root.store.get().contextMenu === null) return;
    this.root.store.set({ contextMenu: null });
    this.returnFocus();
  };

  openContextMenu = (id: string, x: number, y: number, opener: HTMLElement | null = null): void => {
    this.menuOpener = opener;
    this.root.store.set({ contextMenu: { x, y, id } });
  };

  // Back to the row that opened the menu, when it is still there.
  returnFocus = (): void => {
    const opener = this.menuOpener;
    this.menuOpener = null;
    if (opener?.isConnected) opener.focus();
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
    } catch (error) {
      // No chip is added: the space was not stored.
      this.root.setStatus(`❌ Couldn't create the space “${trimmed}”: ${String(error)}`);
    }
    await this.loadSpaces();
  };

  // The title a row shows for a note, for the messages about it.
  private titleOf(id: string): string {
    const note = this.root.store.get().notes.find((n) => n.id === id);
    return note?.title || "Untitled";
  }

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
    const before = this.titleOf(id);
    try {
      await invoke("rename_note", { id, title });
      // The row shows the new name at once; the reload that follows brings the stored one.
      const notes = this.root.store.get().notes.map((n) => (n.id === id ? { ...n, title, custom_title: true } : n));
      this.root.store.set({ notes });
    } catch (error) {
      // The reload shows the old title.
      this.root.setStatus(`❌ Couldn't rename “${before}”: ${String(error)}`);
    }
    await this.notebook.reloadNotes();
  };

  // The title follows the note's first line again.
  useFirstLineAsName = async (id: string): Promise<void> => {
    this.root.store.set({ contextMenu: null });
    try {
      await invoke("rename_note", { id, title: "" });
    } catch (error) {
      // The title stays as the user set it.
      this.root.setStatus(`❌ Couldn't name “${this.titleOf(id)}” after its first line: ${String(error)}`);
    }
    if (this.root.store.get().openNoteId === id) await this.notebook.saveOpenNote();
    else await this.notebook.reloadNotes();
  };

  // ---- Delete and undo --------------------------------------------------------------------------

  // True when a delete would be ignored now.
  deleteBusy = (): boolean => this.deleting || performance.now() - this.lastDeleteAt < DELETE_SETTLE_MS;

  // Deletes a note, unless a delete is still under way or has just been made (see DELETE_SETTLE_MS).
  deleteNote = async (id: string): Promise<void> => {
    if (this.deleteBusy()) return;
    this.deleting = true;
    this.lastDeleteAt = performance.now();
    try {
      await this.deleteNow(id);
    } finally {
      this.deleting = false;
      this.lastDeleteAt = performance.now();
    }
  };

  private deleteNow = async (id: string): Promise<void> => {
    const titleOf = (fallback: string) => {
      const summary = this.root.store.get().notes.find((n) => n.id === id);
      return summary ? summary.title || "Untitled" : fallback;
    };
    let title = titleOf("Untitled");
    // The open note is saved first; the toast names it by the title that save gave it.
    const outcome = await this.notebook.deleteNote(id, () => (title = titleOf(title)));
    const notes = await this.notebook.reloadNotes();
    if (!outcome.ok) {
      this.root.failStatus("delete", `❌ Couldn't delete “${title}”: ${outcome.error}`);
      return;
    }
    this.root.clearStatus("delete");
    // The next note opens only now that the delete has succeeded; the deleted one is not saved.
    if (this.root.store.get().openNoteId === id) {
      if (notes.length > 0) await this.notebook.openNote(notes[0].id);
      else await this.notebook.createNote({ saveFirst: false });
    }
    // The toast offers every note deleted while it is shown; its time starts again.
    this.clearUndoTimer();
    this.root.store.set((s) => ({ deletedNotes: [...s.deletedNotes.filter((d) => d.id !== id), { id, title }] }));
    this.undoTimer = setTimeout(() => {
      this.undoTimer = null;
      this.root.store.set({ deletedNotes: [] });
    }, UNDO_MS);
  };

  // Restores every note the toast offers; a second activation while that runs is ignored.
  undoDelete = async (): Promise<void> => {
    if (this.undoing) return;
    const deleted = this.root.store.get().deletedNotes;
    this.clearUndoTimer();
    this.root.store.set({ deletedNotes: [] });
    if (deleted.length === 0) return;
    this.undoing = true;
    let restored = 0;
    const failed: { title: string; error: string }[] = [];
    try {
      for (const note of deleted) {
        try {
          await invoke("restore_note", { id: note.id });
          this.notebook.restored(note.id);
          restored += 1;
        } catch (error) {
          // That note stays in the trash.
          failed.push({ title: note.title, error: String(error) });
        }
      }
      await this.notebook.reloadNotes();
    } finally {
      this.undoing = false;
    }
    if (failed.length > 0) {
      const more = failed.length > 1 ? ` and ${failed.length - 1} more` : "";
      this.root.setStatus(`❌ Couldn't restore “${failed[0].title}”${more}: ${failed[0].error}`);
    } else if (restored === 1) this.root.setStatus("Note restored.");
    else if (restored > 1) this.root.setStatus(`${restored} notes restored.`);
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
    } catch (error) {
      // The reload shows the stored space again.
      this.root.setStatus(`❌ Couldn't change the space of “${this.titleOf(id)}”: ${String(error)}`);
    }
    await this.notebook.reloadNotes();
  };

  // The clipboard is written within the click that asked for it; the menu stays until then.
  copyNoteAsMarkdown = async (): Promise<void> => {
    let copied = false;
    try {
      const editor = this.root.editor.current;
      if (editor !== null) {
        // Parts of the note exported before are not exported again. The write is asked for within
        // the click with the text still to come, so the export of a long note runs in slices
        // between frames instead of holding the window.
        const document = editor.document;
        const { clipboard } = navigator;
        if (typeof ClipboardItem === "function" && typeof clipboard.write === "function") {
          const text = noteExport.markdown(editor, document).then((markdown) => new Blob([markdown], { type: "text/plain" }));
          await clipboard.write([new ClipboardItem({ "text/plain": text })]);
        } else {
          await clipboard.writeText(noteExport.markdownNow(editor, document));
        }
        copied = true;
      }
    } catch {
      // Reported below.
    }
    this.root.setStatus(copied ? "Copied the note as Markdown — paste it anywhere." : "Couldn't copy — clipboard blocked.");
    this.root.store.set({ exportMenuOpen: false });
  };

  // The print and the file a print dialog offers are named after the note (a name it was given,
  // else its first line as it stands, else the list's title while the editor is still loading): the
  // page's title is the note's while it prints, and the window is told the name before the print
  // starts. The program's name comes back once printing ends. The print follows after a pause, and
  // not before the window has the name; a second activation while a print is pending is ignored.
  printNote = (): void => {
    this.root.store.set({ exportMenuOpen: false });
    if (this.printPending) return;
    this.printPending = true;
    const title = this.printTitle();
    let named: Promise<void> = Promise.resolve();
    if (title !== null) {
      const programTitle = document.title;
      document.title = title;
      window.addEventListener("afterprint", () => (document.title = programTitle), { once: true });
      // Without the name the dialog still offers the page's title, which may have reached it.
      named = namePrint(title).catch(() => {});
    }
    setTimeout(() => {
      void named.then(() => {
        this.printPending = false;
        window.print();
      });
    }, PRINT_DELAY_MS);
  };

  private printTitle(): string | null {
    const state = this.root.store.get();
    const open = state.notes.find((n) => n.id === state.openNoteId);
    const editor = this.root.editor.current;
    if (open?.custom_title) return open.title;
    if (editor !== null) return noteTitleFromMarkdown(editor);
    return open ? open.title : null;
  }

  dispose(): void {
    this.clearUndoTimer();
  }
}

// The open note: loading it into the one editor, saving it back, creating notes and the autosave.
import type { PartialBlock } from "@blocknote/core";
import { invoke } from "../shell";
import type { Root } from "../root/context";
import type { NoteSummary } from "../types";
import { newNoteId, noteTitleFromMarkdown } from "./title";

const AUTOSAVE_DELAY_MS = 600;

export const EMPTY_DOCUMENT: PartialBlock[] = [{ type: "paragraph" }];

export class Notebook {
  private autosaveTimer: ReturnType<typeof setTimeout> | null = null;
  // Each open or create takes a number; a load that finishes after a newer one started is dropped.
  private navigation = 0;
  // A note that failed to load (or held no usable blocks) is shown empty; it is not saved over
  // until the document differs from what was shown for it.
  private guarded: { id: string; document: string } | null = null;

  constructor(private readonly root: Root) {}

  async reloadNotes(): Promise<NoteSummary[]> {
    let notes: NoteSummary[];
    try {
      const result = await invoke<NoteSummary[]>("list_notes");
      notes = Array.isArray(result) ? result : [];
    } catch {
      notes = [];
    }
    this.root.store.set({ notes });
    return notes;
  }

  async saveOpenNote(): Promise<void> {
    if (this.root.store.get().openNoteId === null) return;
    // A note is open only once the editor holds it, so this does not wait in practice.
    const editor = this.root.editor.current ?? (await this.root.editor.ready);
    const id = this.root.store.get().openNoteId;
    if (id === null) return;
    const blocks = JSON.stringify(editor.document);
    if (this.guarded && this.guarded.id === id) {
      if (this.guarded.document === blocks) return;
      this.guarded = null;
    }
    const title = noteTitleFromMarkdown(editor);
    try {
      await invoke("save_note", { id, title, blocks });
    } catch {
      return;
    }
    await this.reloadNotes();
  }

  async openNote(id: string): Promise<void> {
    const ticket = ++this.navigation;
    let text = "";
    let usable = true;
    try {
      const result = await invoke<string>("load_note", { id });
      text = typeof result === "string" ? result : "";
    } catch {
      usable = false;
    }
    if (ticket !== this.navigation) return;
    // A load that answers before the editor module has arrived waits for it; it is dropped only
    // when another open or create started meanwhile.
    const editor = this.root.editor.current ?? (await this.root.editor.ready);
    if (ticket !== this.navigation) return;
    let blocks: unknown = null;
    if (text.trim()) {
      try {
        blocks = JSON.parse(text);
      } catch {
        usable = false;
      }
    } else {
      // Missing or unreadable file: nothing to show, and nothing that may be written over it.
      usable = false;
    }
    if (blocks !== null && !Array.isArray(blocks)) usable = false;
    const list = Array.isArray(blocks) && blocks.length > 0 ? (blocks as PartialBlock[]) : EMPTY_DOCUMENT;
    try {
      editor.replaceBlocks(editor.document, list);
    } catch {
      return;
    }
    // The id changes in the same step as the document, so no save can pair one note's blocks
    // with another note's id.
    this.guarded = usable ? null : { id, document: JSON.stringify(editor.document) };
    this.root.store.set({ openNoteId: id });
  }

  async switchToNote(id: string): Promise<void> {
    if (id === this.root.store.get().openNoteId) return;
    await this.saveOpenNote();
    await this.openNote(id);
  }

  async createNote(options: { saveFirst?: boolean } = {}): Promise<void> {
    if (options.saveFirst !== false) await this.saveOpenNote();
    const ticket = ++this.navigation;
    // The new note is written only as the editor shows it.
    const editor = this.root.editor.current ?? (await this.root.editor.ready);
    if (ticket !== this.navigation) return;
    const id = newNoteId();
    editor.replaceBlocks(editor.document, EMPTY_DOCUMENT);
    this.guarded = null;
    this.root.store.set({ openNoteId: id });
    try {
      await invoke("save_note", { id, title: "Untitled", blocks: JSON.stringify(editor.document) });
    } catch {
      // The next save of the open note writes it.
    }
    await this.reloadNotes();
  }

  scheduleAutosave = (): void => {
    if (this.autosaveTimer !== null) clearTimeout(this.autosaveTimer);
    this.autosaveTimer = setTimeout(() => {
      this.autosaveTimer = null;
      void this.autosave();
    }, AUTOSAVE_DELAY_MS);
  };

  // Runs a pending autosave now (the window is closing); nothing when none is pending.
  flushAutosave = async (): Promise<void> => {
    if (this.autosaveTimer === null) return;
    clearTimeout(this.autosaveTimer);
    this.autosaveTimer = null;
    await this.autosave();
  };

  private async autosave(): Promise<void> {
    // Changes come only from the editor's view, so the editor is there.
    const editor = this.root.editor.current;
    if (!editor) return;
    let markdown: string;
    try {
      markdown = editor.blocksToMarkdownLossy();
    } catch {
      return;
    }
    this.root.store.set({ scratchMarkdown: markdown });
    await this.saveOpenNote();
  }

  dispose(): void {
    if (this.autosaveTimer !== null) clearTimeout(this.autosaveTimer);
    this.autosaveTimer = null;
  }
}

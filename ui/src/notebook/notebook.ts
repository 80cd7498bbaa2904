// The open note: loading it into the one editor, saving it back, creating notes and the autosave.
import type { PartialBlock } from "@blocknote/core";
import { invoke } from "../shell";
import type { Editor, Root } from "../root/context";
import { asList, asNumber, asText, isObject } from "../root/normalise";
import { mainLayoutShown } from "../root/state";
import type { NoteSummary } from "../types";
import { buildBlocks, isLarge, type BuildOutcome } from "./build";
import { caretToStart, forgetHistory, showDocument } from "./history";
import { noteExport } from "./noteExport";
import { newNoteId, noteTitleFromMarkdown, titleFromMarkdown } from "./title";
import { TypeAhead, typeIntoEditor } from "./typeAhead";

const AUTOSAVE_DELAY_MS = 600;

export const EMPTY_DOCUMENT: PartialBlock[] = [{ type: "paragraph" }];

export type SaveOutcome = { ok: true } | { ok: false; error: string };

export function normaliseNotes(value: unknown): NoteSummary[] {
  return asList(value)
    .filter(isObject)
    .map((n) => ({
      id: asText(n.id),
      title: asText(n.title),
      created: asNumber(n.created),
      updated: asNumber(n.updated),
      space: typeof n.space === "string" ? n.space : null,
      entities: asList(n.entities).filter((e): e is string => typeof e === "string"),
      custom_title: n.custom_title === true,
    }))
    .filter((n) => n.id !== "");
}

export function unsavedText(error: string): string {
  return `❌ Couldn't save this note, so it stays open with your edits: ${error}`;
}

// A change to the open note's blocks: the top-level blocks [from, to) of the document as it is
// when the change runs give way to `blocks`.
export interface BlocksChange {
  blocks: PartialBlock[];
  place(count: number): { from: number; to: number };
  // What the status line says while a long change is built ("Adding the clean notes to your note").
  progress: string;
}

export class Notebook {
  private autosaveTimer: ReturnType<typeof setTimeout> | null = null;
  // A note that failed to load (or held no usable blocks) is shown empty; it is not saved over
  // until the document differs from what was shown for it.
  private guarded: { id: string; document: string } | null = null;
  // Notes deleted (or being deleted) from this page: no save may write them back. A save skipped
  // for the open note is remembered, so its edits are saved if the delete fails.
  private deleted = new Set<string>();
  private skippedSave = false;
  private unsubscribeChanges: (() => void) | null = null;
  private disposed = false;
  private listsAsked = 0;
  private listShown = 0;
  // "New note" is running: a second activation is ignored until the first has its note open.
  private creating = false;
  private readonly typeAhead = new TypeAhead();
  // A long note being put into the editor a slice at a time, or a long change to it being built:
  // settles when it is done (or, for a note being shown, stopped).
  private building: Promise<unknown> | null = null;
  // The open note while only part of it is in the editor (its build was overtaken): never saved,
  // since its file holds all of it.
  private partial: string | null = null;

  constructor(private readonly root: Root) {
    // Every change of the document in the main layout schedules the autosave, also one made while
    // the editor's view is hidden (clean notes added while the assistant is shown), when the view
    // reports nothing. A note loaded behind the loading or sign-in screen is not saved again.
    void root.editor.ready.then(
      (editor) => {
        if (this.disposed) return;
        this.unsubscribeChanges = editor.onChange(() => {
          if (mainLayoutShown(this.root.store.get())) this.scheduleAutosave();
        });
      },
      () => {},
    );
  }

  // `first` asks for the newest notes only (the first screen at start-up, before the whole list).
  // A list asked for earlier and answered later never replaces a newer one.
  async reloadNotes(first?: number): Promise<NoteSummary[]> {
    const asked = ++this.listsAsked;
    let notes: NoteSummary[];
    try {
      notes = normaliseNotes(await invoke("list_notes", first === undefined ? {} : { first }));
    } catch {
      notes = [];
    }
    if (asked < this.listShown) return this.root.store.get().notes;
    this.listShown = asked;
    this.root.store.set({ notes });
    return notes;
  }

  // Saves the editor's document under the open note's id. Reports a failure to the caller; what
  // to tell the user is the caller's. `markdown` is the document's export taken just before, when
  // the caller has one: the title comes from it instead of a second export of a long note.
  async saveOpenNote(markdown?: string): Promise<SaveOutcome> {
    if (this.root.store.get().openNoteId === null) return { ok: true };
    // A note is open only once the editor holds it, so this does not wait in practice.
    const editor = this.root.editor.current ?? (await this.root.editor.ready);
    // A long change being built lands whole first; a note being shown is not saved until it is.
    await this.settled();
    const id = this.root.store.get().openNoteId;
    if (id === null || id === this.partial) return { ok: true };
    if (this.deleted.has(id)) {
      this.skippedSave = true;
      return { ok: true };
    }
    // The document and the id are taken together; the text is written in slices for a long note.
    const document = editor.document;
    const blocks = await noteExport.json(document);
    if (this.guarded && this.guarded.id === id) {
      if (this.guarded.document === blocks) return { ok: true };
      this.guarded = null;
    }
    const title = markdown !== undefined ? titleFromMarkdown(markdown) : noteTitleFromMarkdown(editor, document);
    try {
      await invoke("save_note", { id, title, blocks });
    } catch (error) {
      return { ok: false, error: String(error) };
    }
    // The note is stored: a failure to save it no longer stands.
    this.root.clearStatus("save");
    await this.reloadNotes();
    return { ok: true };
  }

  // Deletes a stored note. The open note is saved first, so the trash (and an undo) hold what was
  // last typed; from then on no save writes it again. A failed delete leaves the note as it was,
  // and edits typed while it was tried are saved.
  async deleteNote(id: string, beforeDelete?: () => void): Promise<SaveOutcome> {
    const isOpen = () => this.root.store.get().openNoteId === id;
    if (isOpen()) {
      this.cancelAutosave();
      const saved = await this.saveOpenNote((await this.refreshScratch()) ?? undefined);
      if (!saved.ok) return saved;
    }
    beforeDelete?.();
    this.deleted.add(id);
    this.skippedSave = false;
    try {
      await invoke("delete_note", { id });
    } catch (error) {
      this.deleted.delete(id);
      if (this.skippedSave && isOpen()) this.scheduleAutosave();
      this.skippedSave = false;
      return { ok: false, error: String(error) };
    }
    return { ok: true };
  }

  // A deleted note is back from the trash: it may be saved again.
  restored = (id: string): void => {
    this.deleted.delete(id);
  };

  // Drops the pending autosave without saving.
  cancelAutosave = (): void => {
    if (this.autosaveTimer !== null) clearTimeout(this.autosaveTimer);
    this.autosaveTimer = null;
  };

  hasPendingAutosave = (): boolean => this.autosaveTimer !== null;

  // Runs the pending autosave now (nothing when none is pending).
  flushAutosave = async (): Promise<SaveOutcome> => {
    if (this.autosaveTimer === null) return { ok: true };
    this.cancelAutosave();
    return this.saveOpenNote((await this.refreshScratch()) ?? undefined);
  };

  // Saves the open note before it leaves the editor; on failure it stays, and the status says so.
  private async saveBeforeLeaving(): Promise<boolean> {
    this.cancelAutosave();
    // A long note still going in stops at its next slice: it is left, and never saved part-way.
    if (this.partial !== null && this.partial === this.root.store.get().openNoteId) this.root.navigation.begin();
    await this.settled();
    const saved = await this.saveOpenNote((await this.refreshScratch()) ?? undefined);
    if (!saved.ok) this.root.failStatus("save", unsavedText(saved.error));
    return saved.ok;
  }

  // Opens a note in the editor. False when the note is not shown: the load was overtaken by a
  // newer step, or the editor refused the stored blocks (the file is left as it is).
  async openNote(id: string): Promise<boolean> {
    const ticket = this.root.navigation.begin();
    let text = "";
    let usable = true;
    try {
      const result = await invoke<string>("load_note", { id });
      text = typeof result === "string" ? result : "";
    } catch {
      usable = false;
    }
    if (!this.root.navigation.isCurrent(ticket)) return false;
    // A load that answers before the editor module has arrived waits for it.
    let editor: Editor;
    try {
      editor = this.root.editor.current ?? (await this.root.editor.ready);
    } catch {
      return false;
    }
    if (!this.root.navigation.isCurrent(ticket)) return false;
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
    // Edits typed while the note was loading belong to the note still open: save them first.
    if (this.hasPendingAutosave() && !(await this.saveBeforeLeaving())) return false;
    // A change still being built goes into the note it was made for.
    await this.settled();
    if (!this.root.navigation.isCurrent(ticket)) return false;
    const loaded = this.root.editor.loaded();
    if (loaded && isLarge(list)) {
      const outcome = await this.showLong(list, id, usable, ticket);
      // A build stopped by the next note opened is no failure of this one.
      return outcome === "refused" ? this.refused() : outcome === "done";
    }
    try {
      showDocument(editor, list, loaded?.splice);
    } catch {
      return this.refused();
    }
    // The id changes in the same step as the document, so no save can pair one note's blocks
    // with another note's id.
    this.guarded = usable ? null : { id, document: noteExport.jsonNow(editor.document) };
    this.partial = null;
    this.root.store.set({ openNoteId: id });
    return true;
  }

  // A new note's document, shown as a stored note's is (a long one in slices); the caller saves it
  // once this has answered true. False when it was overtaken or refused (the note is not open then).
  async showNewNote(blocks: PartialBlock[], id: string, ticket: number): Promise<boolean> {
    const editor = this.root.editor.current ?? (await this.root.editor.ready);
    await this.settled();
    if (!this.root.navigation.isCurrent(ticket)) return false;
    const loaded = this.root.editor.loaded();
    if (loaded && isLarge(blocks)) return (await this.showLong(blocks, id, true, ticket)) === "done";
    showDocument(editor, blocks, loaded?.splice);
    this.guarded = null;
    this.partial = null;
    this.root.store.set({ openNoteId: id });
    return true;
  }

  // A long note is put into the editor a slice at a time. The note is open from its first slice;
  // until its last, it is not saved (its file holds all of it) and the status line says how far
  // it is. Opening another note meanwhile stops it. "refused": the editor refused a block, and the
  // note shown before is back.
  private async showLong(list: PartialBlock[], id: string, usable: boolean, ticket: number): Promise<BuildOutcome | "refused"> {
    const loaded = this.root.editor.loaded()!;
    const { editor } = loaded;
    const previousId = this.root.store.get().openNoteId;
    const before = this.root.store.get().statusText;
    let said = "";
    const say = (percent: number) => {
      said = `Opening the note… ${percent}%`;
      this.root.setStatus(said, "lasting");
    };
    const opened = () => {
      this.partial = id;
      this.guarded = null;
      this.root.store.set({ openNoteId: id });
    };
    let outcome: BuildOutcome;
    try {
      outcome = await this.track(
        buildBlocks(loaded, {
          blocks: list,
          from: 0,
          to: editor.document.length,
          history: "outside",
          progress: (percent) => {
            if (this.partial !== id) opened();
            say(percent);
          },
          wanted: () => this.root.navigation.isCurrent(ticket),
        }),
      );
    } catch {
      // Refused part of the way: the note shown before is back.
      if (this.partial === id) {
        this.partial = null;
        this.root.store.set({ openNoteId: previousId });
      }
      if (this.root.store.get().statusText === said) this.root.setStatus(before, "lasting");
      return "refused";
    }
    if (this.partial !== id) opened();
    if (this.root.store.get().statusText === said) this.root.setStatus(before, "lasting");
    if (outcome === "stopped") return outcome;
    forgetHistory(editor);
    caretToStart(editor);
    this.partial = null;
    this.guarded = usable ? null : { id, document: noteExport.jsonNow(editor.document) };
    // The slices' own autosaves waited for the whole note; it is saved once more, as a note opened
    // in one piece is.
    if (mainLayoutShown(this.root.store.get())) this.scheduleAutosave();
    return outcome;
  }

  // Runs a build as the one being built: saves and other changes wait until it has settled.
  private async track<T>(build: Promise<T>): Promise<T> {
    const settles = build.then(
      () => undefined,
      () => undefined,
    );
    this.building = settles;
    try {
      return await build;
    } finally {
      if (this.building === settles) this.building = null;
    }
  }

  // Settles once no long note or change is being built.
  settled = async (): Promise<void> => {
    for (let building = this.building; building !== null; building = this.building) {
      await building;
      // Each build clears its own; one that is still there after it settled is done with.
      if (this.building === building) break;
    }
  };

  isBuilding = (): boolean => this.building !== null;

  // A change to the open note the user asked for (clean notes added or put in its place). It runs
  // after any change still being built; a long one is built in slices with the status line saying
  // so, undone as one step, and saved by the autosave once it is all in. False when the editor
  // refused the blocks (the note is then as it was).
  async changeBlocks(change: BlocksChange, stillWanted: () => boolean = () => true): Promise<boolean> {
    const editor = this.root.editor.current ?? (await this.root.editor.ready);
    await this.settled();
    if (!stillWanted()) return false;
    const loaded = this.root.editor.loaded();
    const { from, to } = change.place(editor.document.length);
    if (!loaded) {
      editor.replaceBlocks(editor.document.slice(from, to), change.blocks);
      return true;
    }
    const long = isLarge(change.blocks);
    const before = this.root.store.get().statusText;
    let said = "";
    try {
      await this.track(
        buildBlocks(loaded, {
          blocks: change.blocks,
          from,
          to,
          history: "one-step",
          progress: (percent) => {
            said = `${change.progress}… ${percent}%`;
            this.root.setStatus(said, "lasting");
          },
        }),
      );
    } catch {
      if (long && this.root.store.get().statusText === said) this.root.setStatus(before, "lasting");
      return false;
    }
    // The slices' own autosaves waited for the whole change.
    if (long && mainLayoutShown(this.root.store.get())) this.scheduleAutosave();
    return true;
  }

  private async refused(): Promise<false> {
    if (this.root.store.get().openNoteId === null) {
      // Nothing is open (start-up): a new note takes the editor, so what is typed is kept.
      await this.createNote({ saveFirst: false });
      this.root.setStatus("⚠️ The last note could not be shown, so a new note was opened. Its file is kept as it was.");
    } else {
      this.root.setStatus("⚠️ That note could not be shown. Its file is kept as it was.");
    }
    return false;
  }

  // Leaves the open note for another; a note whose edits could not be saved stays open.
  async switchToNote(id: string): Promise<boolean> {
    if (id === this.root.store.get().openNoteId) return true;
    if (!(await this.saveBeforeLeaving())) return false;
    return this.openNote(id);
  }

  // "New note": the new note takes the keyboard as soon as it is in the editor, with what was typed
  // meanwhile; activations while it is on its way are ignored.
  newNote = async (): Promise<void> => {
    if (this.creating) return;
    this.creating = true;
    this.typeAhead.start();
    try {
      await this.createNote({
        shown: (editor) => {
          const typed = this.typeAhead.stop();
          focusEditor(editor);
          if (typed !== "") typeIntoEditor(editor, typed);
        },
      });
    } finally {
      this.typeAhead.stop();
      this.creating = false;
    }
  };

  isCreating = (): boolean => this.creating;

  // `shown` runs once the new note is in the editor, before it is first written.
  async createNote(options: { saveFirst?: boolean; shown?: (editor: Editor) => void } = {}): Promise<boolean> {
    if (options.saveFirst !== false && !(await this.saveBeforeLeaving())) return false;
    const ticket = this.root.navigation.begin();
    // The new note is written only as the editor shows it.
    let editor: Editor;
    try {
      editor = this.root.editor.current ?? (await this.root.editor.ready);
    } catch {
      return false;
    }
    if (!this.root.navigation.isCurrent(ticket)) return false;
    await this.settled();
    if (!this.root.navigation.isCurrent(ticket)) return false;
    const id = newNoteId();
    showDocument(editor, EMPTY_DOCUMENT, this.root.editor.loaded()?.splice);
    this.guarded = null;
    this.partial = null;
    this.root.store.set({ openNoteId: id });
    options.shown?.(editor);
    try {
      await invoke("save_note", { id, title: "Untitled", blocks: noteExport.jsonNow(editor.document) });
    } catch {
      // The next save of the open note writes it.
    }
    await this.reloadNotes();
    return true;
  }

  // The document's Markdown as of now, kept as the scratch text; null when the export failed. The
  // parts of a long note that changed are exported in slices between frames.
  private async refreshScratch(): Promise<string | null> {
    const editor = this.root.editor.current;
    if (!editor) return null;
    // The editor holds the open note's document, so the two are taken together.
    const noteId = this.root.store.get().openNoteId;
    const document = editor.document;
    try {
      const markdown = await noteExport.markdown(editor, document);
      this.root.store.set({ scratchMarkdown: markdown, scratchNoteId: noteId });
      return markdown;
    } catch {
      return null;
    }
  }

  scheduleAutosave = (): void => {
    this.cancelAutosave();
    this.autosaveTimer = setTimeout(() => {
      this.autosaveTimer = null;
      // A note or change still being built is saved once it is all in: its end asks again.
      if (this.building) return;
      // Changes come only from the editor's view, so the editor is there. One export serves the
      // scratch text and the title.
      void (async () => {
        const markdown = await this.refreshScratch();
        if (markdown === null) return;
        // A failed autosave is silent; the next change saves again.
        await this.saveOpenNote(markdown);
      })();
    }, AUTOSAVE_DELAY_MS);
  };

  dispose(): void {
    this.disposed = true;
    this.unsubscribeChanges?.();
    this.unsubscribeChanges = null;
    this.cancelAutosave();
  }
}

// Puts the caret at the end of `block` (the document's first by default) and the focus in the editor.
export function focusEditor(editor: Editor, block = editor.document[0]): void {
  if (!editor.prosemirrorView?.dom?.isConnected) return;
  try {
    if (block) editor.setTextCursorPosition(block, "end");
  } catch {
    // A block without text (an image, a divider): the focus alone.
  }
  editor.focus();
}

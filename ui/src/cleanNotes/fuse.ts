// Fusing the transcript and the scratch notes into clean notes, and putting them into the note.
import { invoke } from "../shell";
import type { Root } from "../root/context";
import { markdownToBlocks } from "../markdown";

export class CleanNotes {
  private inFlight = false;

  constructor(private readonly root: Root) {}

  runFuse = async (): Promise<void> => {
    const { store, setStatus } = this.root;
    const { transcriptText, scratchMarkdown, fusing } = store.get();
    if (fusing || this.inFlight) return;
    if (transcriptText.trim() === "" && scratchMarkdown.trim() === "") {
      store.set({ railTab: "transcript" });
      setStatus(
        "Nothing to fuse yet — hit “Start listening” to capture a meeting, or jot some notes in the notebook first.",
      );
      return;
    }
    this.inFlight = true;
    store.set({ fusing: true });
    // A new try: the last one's failure no longer stands.
    this.root.clearStatus("fuse");
    try {
      const notes = await invoke<string>("fuse_notes", { scratch: scratchMarkdown, transcript: transcriptText });
      const text = typeof notes === "string" ? notes : "";
      store.set({ cleanNotes: text, cleanNotesFailed: false, railTab: "notes" });
      this.root.announce(text.trim() === "" ? "The fuse gave no clean notes." : "Clean notes are ready in the Notes tab.");
    } catch (error) {
      // The Notes tab keeps the error, but it may not be the tab on view: the status line says it
      // too, where it is seen from every tab.
      store.set({ cleanNotes: `❌ ${error}`, cleanNotesFailed: true });
      this.root.failStatus("fuse", `❌ fuse: ${error}`);
    } finally {
      this.inFlight = false;
      store.set({ fusing: false });
    }
  };

  // Ctrl+Shift+F runs the fuse only when there is a transcript.
  fuseFromShortcut = (): void => {
    const { fusing, transcriptText } = this.root.store.get();
    if (!fusing && transcriptText !== "") void this.runFuse();
  };

  // Only notes go into the note: never the error of a failed fuse.
  private noteText(): string | null {
    const { cleanNotes, cleanNotesFailed } = this.root.store.get();
    return cleanNotesFailed || cleanNotes.trim() === "" ? null : cleanNotes;
  }

  addToNote = async (): Promise<void> => {
    const cleanNotes = this.noteText();
    if (cleanNotes === null) return;
    try {
      const editor = this.root.editor.current ?? (await this.root.editor.ready);
      const markdown = `## Meeting notes — ${new Date().toLocaleString()}\n\n${cleanNotes}`;
      const blocks = markdownToBlocks(markdown);
      const document = editor.document;
      editor.insertBlocks(blocks, document[document.length - 1], "after");
    } catch {
      return;
    }
    this.root.setStatus("Added the clean notes to your note.");
  };

  replaceNote = async (): Promise<void> => {
    const cleanNotes = this.noteText();
    if (cleanNotes === null) return;
    const ticket = this.root.navigation.begin();
    try {
      const editor = this.root.editor.current ?? (await this.root.editor.ready);
      // Another note was opened meanwhile: it is not the note the user chose to replace.
      if (!this.root.navigation.isCurrent(ticket)) return;
      const blocks = markdownToBlocks(cleanNotes);
      editor.replaceBlocks(editor.document, blocks.length ? blocks : [{ type: "paragraph" }]);
    } catch {
      return;
    }
    this.root.setStatus("Replaced the note with the clean notes.");
  };

  clear = (): void => {
    this.root.store.set({ cleanNotes: "", cleanNotesFailed: false });
  };
}

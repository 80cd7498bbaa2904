// Fusing the transcript and the scratch notes into clean notes, and putting them into the note.
import { invoke } from "../shell";
import type { Root } from "../root/context";
import { markdownToBlocks } from "../markdown";
import type { Notebook } from "../notebook/notebook";

export class CleanNotes {
  private inFlight = false;
  // Add to note or Replace is putting the notes in: a second press waits for nothing, it is ignored.
  private putting = false;

  constructor(
    private readonly root: Root,
    private readonly notebook: Notebook,
  ) {}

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

  // Runs one of the two ways of putting the notes in, ignoring presses while one runs.
  private async put(run: (cleanNotes: string) => Promise<boolean>, done: string): Promise<void> {
    const cleanNotes = this.noteText();
    if (cleanNotes === null || this.putting) return;
    this.putting = true;
    let ok = false;
    try {
      ok = await run(cleanNotes);
    } catch {
      ok = false;
    } finally {
      this.putting = false;
    }
    if (ok) this.root.setStatus(done);
  }

  // A long reply goes in a slice at a time, the status line saying how far it is (see
  // Notebook.changeBlocks); it is one step to undo.
  addToNote = (): Promise<void> =>
    this.put(async (cleanNotes) => {
      const markdown = `## Meeting notes — ${new Date().toLocaleString()}\n\n${cleanNotes}`;
      const blocks = markdownToBlocks(markdown);
      // After the last top-level block, as the document is when the notes go in.
      return this.notebook.changeBlocks({
        blocks,
        place: (count) => ({ from: count, to: count }),
        progress: "Adding the clean notes to your note",
      });
    }, "Added the clean notes to your note.");

  replaceNote = (): Promise<void> =>
    this.put(async (cleanNotes) => {
      const ticket = this.root.navigation.begin();
      const blocks = markdownToBlocks(cleanNotes);
      return this.notebook.changeBlocks(
        {
          blocks: blocks.length ? blocks : [{ type: "paragraph" }],
          place: (count) => ({ from: 0, to: count }),
          progress: "Replacing the note with the clean notes",
        },
        // Another note was opened meanwhile: it is not the note the user chose to replace.
        () => this.root.navigation.isCurrent(ticket),
      );
    }, "Replaced the note with the clean notes.");

  clear = (): void => {
    this.root.store.set({ cleanNotes: "", cleanNotesFailed: false });
  };
}

// The "→ Send to Quorvane" action and its Ctrl+Shift+D shortcut.
import type { Root } from "../root/context";

export const NOT_BUILT_TEXT = "Sending to Quorvane is not available in this build.";

export class ExtractionFeature {
  constructor(private readonly root: Root) {}

  // The button's action. The review of what the service extracts comes with its own panel; until
  // then the action says so instead of doing nothing.
  runExtraction = async (): Promise<void> => {
    this.root.store.set({ railTab: "send" });
    this.root.setStatus(NOT_BUILT_TEXT);
  };

  // Ctrl+Shift+D acts only with clean notes or a transcript and no extraction running.
  extractFromShortcut = (): void => {
    const { extracting, cleanNotes, transcriptText } = this.root.store.get();
    if (!extracting && (cleanNotes !== "" || transcriptText !== "")) void this.runExtraction();
  };

  clear = (): void => {
    this.root.store.set({ extraction: null, sendResult: "", quoteResult: null });
  };
}

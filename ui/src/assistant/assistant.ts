// The assistant's place in the root: the panel in the canvas and the dictation buffer.
import type { Root } from "../root/context";

export class Assistant {
  constructor(private readonly root: Root) {}

  toggleOpen = (): void => {
    this.root.store.set((s) => ({ assistantOpen: !s.assistantOpen }));
  };

  consumeDictation = (): void => {
    this.root.store.set({ dictationBuffer: "" });
  };
}

import type { BlockNoteEditor } from "@blocknote/core";
import type { Store } from "./store";
import type { RootState } from "./state";

export type Editor = BlockNoteEditor;

// What every feature's operations get from the root: the state, the one editor and the
// status line.
export interface Root {
  store: Store<RootState>;
  editor: Editor;
  setStatus(text: string): void;
}

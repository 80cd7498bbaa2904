import type { Store } from "./store";
import type { RootState } from "./state";
import type { EditorSlot } from "./editorSlot";

export type { Editor } from "./editorSlot";

// What every feature's operations get from the root: the state, the one editor and the
// status line.
export interface Root {
  store: Store<RootState>;
  editor: EditorSlot;
  setStatus(text: string): void;
}

import type { Store } from "./store";
import type { RootState } from "./state";
import type { EditorSlot } from "./editorSlot";
import type { Navigation } from "./navigation";
import type { WorkspaceGuard } from "./workspace";

export type { Editor } from "./editorSlot";

// What every feature's operations get from the root: the state, the one editor and the tickets
// of its document replacements, the status line and the guard of workspace-bound loads.
export interface Root {
  store: Store<RootState>;
  editor: EditorSlot;
  navigation: Navigation;
  workspace: WorkspaceGuard;
  setStatus(text: string): void;
}

import type { Store } from "./store";
import type { RootState } from "./state";
import type { EditorSlot } from "./editorSlot";
import type { Navigation } from "./navigation";
import type { WorkspaceGuard } from "./workspace";
import type { StatusHow, StatusKind } from "./status";

export type { Editor } from "./editorSlot";

// What every feature's operations get from the root: the state, the one editor and the tickets
// of its document replacements, the status line and the guard of workspace-bound loads.
export interface Root {
  store: Store<RootState>;
  editor: EditorSlot;
  navigation: Navigation;
  workspace: WorkspaceGuard;
  // A message on the status line, in place of what it showed (`how`: see StatusHow; "once" unless
  // told).
  setStatus(text: string, how?: StatusHow): void;
  // A failure of a kind of action on the status line; it stays until the next start or success
  // of that kind (`clearStatus`) or a newer message.
  failStatus(kind: StatusKind, text: string): void;
  clearStatus(kind: StatusKind): void;
  // Says a result to screen readers (results that land out of the focus' way).
  announce(text: string): void;
}

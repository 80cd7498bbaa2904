import { vi } from "vitest";
import type { EditorModule } from "../root/editorSlot";

// An editor module that arrives only when the test lets it, as a slow fetch of the real one would.
export function heldEditorModule() {
  let release: () => void = () => {};
  const gate = new Promise<void>((resolve) => {
    release = resolve;
  });
  const load = vi.fn(async (): Promise<EditorModule> => {
    await gate;
    return import("../notebook/editorModule");
  });
  return { load, release };
}

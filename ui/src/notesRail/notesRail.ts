// The notes rail's data that the root loads at start-up, and its part of the window's Escape key.
import { invoke } from "../shell";
import type { Root } from "../root/context";
import { asList, asText, isObject } from "../root/normalise";
import type { Space } from "../types";

export function normaliseSpaces(value: unknown): Space[] {
  return asList(value)
    .filter(isObject)
    .map((s) => ({ id: asText(s.id), name: asText(s.name) }));
}

export class NotesRail {
  constructor(private readonly root: Root) {}

  // A failure reads as no spaces.
  loadSpaces = async (): Promise<void> => {
    let spaces: Space[] = [];
    try {
      spaces = normaliseSpaces(await invoke("list_spaces"));
    } catch {
      // An empty spaces row.
    }
    this.root.store.set({ spaces });
  };

  // Escape anywhere closes the note context menu.
  onEscape = (): void => {
    if (this.root.store.get().contextMenu !== null) this.root.store.set({ contextMenu: null });
  };
}

import type { Space } from "../types";

export interface ContextMenuAt {
  x: number;
  y: number;
  id: string;
}

export interface DeletedNote {
  id: string;
  title: string;
}

export type NotesView = "recent" | "entities";

// The notes rail and the canvas head.
export interface NotesRailState {
  contextMenu: ContextMenuAt | null;
  renamingNoteId: string | null;
  renameText: string;
  deletedNote: DeletedNote | null;
  spaces: Space[];
  spaceFilter: string | null;
  addingSpace: boolean;
  newSpaceName: string;
  notesView: NotesView;
  exportMenuOpen: boolean;
}

export function initialNotesRailState(): NotesRailState {
  return {
    contextMenu: null,
    renamingNoteId: null,
    renameText: "",
    deletedNote: null,
    spaces: [],
    spaceFilter: null,
    addingSpace: false,
    newSpaceName: "",
    notesView: "recent",
    exportMenuOpen: false,
  };
}

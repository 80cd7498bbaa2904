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
  // The notes the undo toast offers, oldest first; the toast shows while there is one.
  deletedNotes: DeletedNote[];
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
    deletedNotes: [],
    spaces: [],
    spaceFilter: null,
    addingSpace: false,
    newSpaceName: "",
    notesView: "recent",
    exportMenuOpen: false,
  };
}

import type { ComponentType } from "react";
import type { BlockNoteEditor, PartialBlock } from "@blocknote/core";

export type Editor = BlockNoteEditor;

export interface EditorViewProps {
  editor: Editor;
  onChange: () => void;
  // Where the editor's menus and toolbars are drawn: outside the note's scroll area, so they show
  // whole over the columns around it.
  popups: HTMLElement;
}

export interface SpliceOptions {
  // The transaction's time: slices of one change given the same time are undone as one.
  time?: number;
  // Not a step the user can undo (a note being shown).
  outsideHistory?: boolean;
}

// What the editor's own module gives: the one editor, the view that shows it, and the splice of
// top-level blocks that long documents are built with.
export interface EditorModule {
  createEditor(): Editor;
  EditorView: ComponentType<EditorViewProps>;
  spliceBlocks(editor: Editor, from: number, to: number, blocks: PartialBlock[], options?: SpliceOptions): void;
  // While held, only spliceBlocks changes the document; the user's edits are refused.
  holdEdits(editor: Editor, hold: boolean): void;
}

export interface LoadedEditor {
  editor: Editor;
  View: ComponentType<EditorViewProps>;
  splice: EditorModule["spliceBlocks"];
  hold: EditorModule["holdEdits"];
}

// The page's one block editor. Its libraries come in a module of their own, so the first screen
// and the start-up's first calls do not wait for them; a step that needs the editor waits for
// `ready` (or takes `current` when it is already there).
export class EditorSlot {
  private loadedEditor: LoadedEditor | null = null;
  private failure: string | null = null;
  private started = false;
  private listeners = new Set<() => void>();
  private settle: (editor: Editor) => void = () => {};
  private fail: (reason: string) => void = () => {};
  readonly ready: Promise<Editor>;

  constructor(private readonly loadModule: () => Promise<EditorModule>) {
    this.ready = new Promise((resolve, reject) => {
      this.settle = resolve;
      this.fail = reject;
    });
    // Steps that wait for the editor handle its failure; nobody waiting is not an error.
    this.ready.catch(() => {});
  }

  // Why the editor could not be made, once that is known.
  failed = (): string | null => this.failure;

  get current(): Editor | null {
    return this.loadedEditor?.editor ?? null;
  }

  loaded = (): LoadedEditor | null => this.loadedEditor;

  // Fetches the module and creates the editor, once for the page's life.
  load(): void {
    if (this.started) return;
    this.started = true;
    this.loadModule().then(
      (module) => {
        let editor: Editor;
        try {
          editor = module.createEditor();
        } catch (reason) {
          this.failed_(reason);
          return;
        }
        this.loadedEditor = { editor, View: module.EditorView, splice: module.spliceBlocks, hold: module.holdEdits };
        // The view is told first, so a view that is on screen is showing the editor before any
        // waiting step changes its document.
        for (const listener of [...this.listeners]) listener();
        this.settle(editor);
      },
      (reason) => this.failed_(reason),
    );
  }

  // The steps that wait for the editor end, and the view says what went wrong.
  private failed_(reason: unknown): void {
    this.failure = reason instanceof Error ? reason.message : String(reason);
    console.error("[editor] the editor did not load:", reason);
    for (const listener of [...this.listeners]) listener();
    this.fail(this.failure);
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

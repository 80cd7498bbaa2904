import type { ComponentType } from "react";
import type { BlockNoteEditor } from "@blocknote/core";

export type Editor = BlockNoteEditor;

export interface EditorViewProps {
  editor: Editor;
  onChange: () => void;
  // Where the editor's menus and toolbars are drawn: outside the note's scroll area, so they show
  // whole over the columns around it.
  popups: HTMLElement;
}

// What the editor's own module gives: the one editor and the view that shows it.
export interface EditorModule {
  createEditor(): Editor;
  EditorView: ComponentType<EditorViewProps>;
}

export interface LoadedEditor {
  editor: Editor;
  View: ComponentType<EditorViewProps>;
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
        this.loadedEditor = { editor, View: module.EditorView };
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

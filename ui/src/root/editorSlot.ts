import type { ComponentType } from "react";
import type { BlockNoteEditor } from "@blocknote/core";

export type Editor = BlockNoteEditor;

export interface EditorViewProps {
  editor: Editor;
  onChange: () => void;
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
  private started = false;
  private listeners = new Set<() => void>();
  private settle: (editor: Editor) => void = () => {};
  readonly ready: Promise<Editor>;

  constructor(private readonly loadModule: () => Promise<EditorModule>) {
    this.ready = new Promise((resolve) => {
      this.settle = resolve;
    });
  }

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
        const editor = module.createEditor();
        this.loadedEditor = { editor, View: module.EditorView };
        // The view is told first, so a view that is on screen is showing the editor before any
        // waiting step changes its document.
        for (const listener of [...this.listeners]) listener();
        this.settle(editor);
      },
      (reason) => {
        // An embedded module that does not load is a broken build; steps that need the editor
        // keep waiting rather than write a document that was never shown.
        console.error("[editor] the editor module did not load:", reason);
      },
    );
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
}

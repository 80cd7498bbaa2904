import { act, fireEvent, waitFor } from "@testing-library/react";
import { undoDepth } from "@tiptap/pm/history";
import { describe, expect, it } from "vitest";
import { renderApp } from "../testing/renderApp";
import type { AppController } from "../root/controller";
import type { Editor } from "../root/context";

const para = (text: string) => ({ type: "paragraph" as const, content: text });
const sleep = (ms: number) => act(async () => new Promise((r) => setTimeout(r, ms)));
const texts = (blocks: unknown) => JSON.stringify(blocks);

async function twoNotes(signedIn = true) {
  const now = Date.now();
  const app = await renderApp({
    signedIn,
    setup: (f) => {
      f.addNote({ id: "b", title: "Bee", blocks: [para("bee text")], updated: now - 1000 });
      f.addNote({ id: "a", title: "Ay", blocks: [para("ay text")], updated: now });
    },
  });
  await waitFor(() => expect(app.controller.store.get().openNoteId).toBe("a"));
  return app;
}

// Typing, as the editor's history sees it: an undoable change of the open note.
function type(editor: Editor, text: string) {
  act(() => {
    editor.insertBlocks([para(text)], editor.document[editor.document.length - 1], "after");
  });
}

function undoAll(editor: Editor) {
  act(() => {
    for (let i = 0; i < 5; i++) editor.undo();
  });
}

describe("undo stays inside the open note", () => {
  const leave: [string, (c: AppController) => Promise<unknown>][] = [
    ["switching to another note", (c) => c.notebook.switchToNote("b")],
    ["a new note", (c) => c.notebook.createNote()],
    ["a note from a template", (c) => c.templates.createNoteFromMarkdown("# From a template\n")],
    ["deleting the open note", (c) => c.notesRail.deleteNote("a")],
  ];

  it.each(leave)("after %s, Ctrl+Z finds no earlier note's edits to undo", async (_name, step) => {
    const { controller, editor, fake } = await twoNotes();
    type(editor, "typed in A");
    await act(async () => {
      await step(controller);
    });
    const openId = controller.store.get().openNoteId!;
    expect(openId).not.toBe("a");
    const shown = texts(editor.document);
    expect(undoDepth(editor.prosemirrorState)).toBe(0);
    undoAll(editor);
    expect(texts(editor.document)).toBe(shown);
    // What the autosave writes is still the open note's own document.
    await sleep(700);
    const stored = fake.notes.get(openId);
    if (stored) expect(texts(stored.blocks)).not.toContain("ay text");
    expect(texts(fake.notes.get("b")!.blocks)).not.toContain("ay text");
  });

  it("undoes the note's own edits after a switch, and no further", async () => {
    const { controller, editor } = await twoNotes();
    type(editor, "typed in A");
    await act(async () => controller.notebook.switchToNote("b"));
    type(editor, "typed in B");
    undoAll(editor);
    expect(texts(editor.document)).toContain("bee text");
    expect(texts(editor.document)).not.toContain("typed in B");
  });

  it("keeps clean notes put in place of the note undoable, as an edit of that note", async () => {
    const { controller, editor } = await twoNotes();
    act(() => controller.store.set({ cleanNotes: "Clean version" }));
    await act(async () => controller.cleanNotes.replaceNote());
    expect(texts(editor.document)).toContain("Clean version");
    undoAll(editor);
    expect(texts(editor.document)).toContain("ay text");
    expect(controller.store.get().openNoteId).toBe("a");
  });
});

describe("a load behind the loading or sign-in screen", () => {
  it("does not save the note again while the sign-in screen shows", async () => {
    const { fake, controller } = await twoNotes(false);
    await sleep(900);
    expect(controller.store.get().authSummary.signedIn).toBe(false);
    expect(fake.callsOf("save_note")).toEqual([]);
  });
});

describe("New note", () => {
  it("makes one note for a burst of activations and takes the keys typed meanwhile", async () => {
    const { container, controller, fake, editor } = await twoNotes();
    await sleep(700);
    const before = fake.notes.size;
    const hold = fake.hold("save_note");
    const button = container.querySelector<HTMLButtonElement>(".new-note-btn")!;
    button.focus();
    fireEvent.click(button, { detail: 1 });
    // Space and Enter on the still-focused button, a second click and the tail of a double click.
    for (const key of ["a", "b", " ", "c", "Enter", "d"]) {
      const down = fireEvent.keyDown(button, { key });
      expect(down).toBe(false);
    }
    fireEvent.click(button, { detail: 1 });
    fireEvent.click(button, { detail: 2 });
    await act(async () => hold());
    await waitFor(() => expect(fake.notes.size).toBe(before + 1));
    const id = controller.store.get().openNoteId!;
    expect(["a", "b"]).not.toContain(id);
    expect(editor.document.map((b) => (b.content as { text: string }[]).map((t) => t.text).join(""))).toEqual(["ab c", "d"]);
    expect(editor.isFocused()).toBe(true);
    await sleep(700);
    expect(fake.notes.size).toBe(before + 1);
    expect(texts(fake.notes.get(id)!.blocks)).toContain("ab c");
  });
});

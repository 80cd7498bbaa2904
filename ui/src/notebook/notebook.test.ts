import type { BlockNoteEditor } from "@blocknote/core";
import { afterEach, describe, expect, it, vi } from "vitest";
import { EditorSlot } from "../root/editorSlot";
import { Store } from "../root/store";
import { initialState, SIGNED_OUT } from "../root/state";
import type { Root } from "../root/context";
import { Navigation } from "../root/navigation";
import { WorkspaceGuard } from "../root/workspace";
import { installFakeBridge } from "../testing/fakeBridge";
import { Notebook } from "./notebook";

// Each test's notebook lets go of its editor, so no timer of an earlier test saves into the next.
const notebooks: Notebook[] = [];
const mountedEditors: BlockNoteEditor[] = [];
afterEach(() => {
  for (const notebook of notebooks.splice(0)) notebook.dispose();
  for (const editor of mountedEditors.splice(0)) editor.unmount();
  document.body.replaceChildren();
});

// `mounted`: the editor has its view in the page, as in the window; only then does it have its
// plugins (undo, the hold on edits while a long note goes in).
async function setup(mounted = false) {
  const fake = installFakeBridge();
  const store = new Store(initialState());
  const slot = new EditorSlot(() => import("./editorModule"));
  slot.load();
  const editor = await slot.ready;
  if (mounted) {
    const view = document.createElement("div");
    document.body.append(view);
    editor.mount(view);
    mountedEditors.push(editor);
  }
  const root: Root = {
    store,
    editor: slot,
    navigation: new Navigation(),
    workspace: new WorkspaceGuard(),
    setStatus: (text) => store.set({ statusText: text }),
    failStatus: (_kind, text) => store.set({ statusText: text }),
    clearStatus: () => {},
    announce: () => {},
  };
  const notebook = new Notebook(root);
  notebooks.push(notebook);
  await Promise.resolve();
  return { fake, store, editor, notebook };
}

const para = (text: string) => ({ type: "paragraph" as const, content: text });
const texts = (editor: BlockNoteEditor) => editor.blocksToMarkdownLossy().trim();

describe("opening notes", () => {
  it.each([
    ["a JSON object", (f: ReturnType<typeof installFakeBridge>) => f.addNote({ id: "n", blocks: { not: "a list" } })],
    ["an empty list", (f: ReturnType<typeof installFakeBridge>) => f.addNote({ id: "n", blocks: [] })],
    ["a missing note", () => {}],
    ["a failing load", (f: ReturnType<typeof installFakeBridge>) => f.brokenNotes.set("n", "expected value at line 1 column 1")],
  ])("opens %s as the empty document", async (_name, prepare) => {
    const { fake, editor, notebook, store } = await setup();
    prepare(fake);
    await notebook.openNote("n");
    expect(editor.document).toHaveLength(1);
    expect(editor.document[0].type).toBe("paragraph");
    expect(store.get().openNoteId).toBe("n");
  });

  it.each([
    ["the load failed", (f: ReturnType<typeof installFakeBridge>) => f.brokenNotes.set("n", "bad note")],
    ["the blocks are not a list", (f: ReturnType<typeof installFakeBridge>) => f.addNote({ id: "n", blocks: { keep: "me" } })],
    ["the note text is not JSON", (f: ReturnType<typeof installFakeBridge>) => (f.overrides.load_note = () => "{broken")],
  ])("does not save over a note when %s until the user edits it", async (_name, prepare) => {
    const { fake, editor, notebook } = await setup();
    prepare(fake);
    await notebook.openNote("n");
    await notebook.saveOpenNote();
    expect(fake.callsOf("save_note")).toEqual([]);
    editor.insertBlocks([para("typed by the user")], editor.document[0], "after");
    await notebook.saveOpenNote();
    expect(fake.callsOf("save_note")).toHaveLength(1);
    expect(fake.callsOf("save_note")[0].id).toBe("n");
  });

  it("keeps the previous note open when the editor refuses the stored blocks", async () => {
    const { fake, editor, notebook, store } = await setup();
    fake.addNote({ id: "good", blocks: [para("good text")] });
    fake.addNote({ id: "bad", blocks: [{ type: "no-such-block" }] });
    await notebook.openNote("good");
    await notebook.openNote("bad");
    expect(store.get().openNoteId).toBe("good");
    expect(texts(editor)).toBe("good text");
  });

  it("ends two quick switches on the last note even when the first load answers last", async () => {
    const { fake, editor, notebook, store } = await setup();
    fake.addNote({ id: "a", blocks: [para("note a")] });
    fake.addNote({ id: "b", blocks: [para("note b")] });
    fake.addNote({ id: "c", blocks: [para("note c")] });
    await notebook.openNote("a");
    const releaseB = fake.hold("load_note");
    const toB = notebook.switchToNote("b");
    const toC = notebook.switchToNote("c");
    await toC;
    releaseB();
    await toB;
    expect(store.get().openNoteId).toBe("c");
    expect(texts(editor)).toBe("note c");
    // Whatever was saved on the way was saved under the id of the note it came from.
    await notebook.saveOpenNote();
    for (const save of fake.callsOf("save_note")) {
      const blocks = JSON.parse(save.blocks as string);
      expect(JSON.stringify(blocks)).toContain(`note ${save.id}`);
    }
  });

  it("does nothing when switching to the open note", async () => {
    const { fake, notebook } = await setup();
    fake.addNote({ id: "a", blocks: [para("note a")] });
    await notebook.openNote("a");
    await notebook.switchToNote("a");
    expect(fake.callsOf("save_note")).toEqual([]);
    expect(fake.callsOf("load_note")).toHaveLength(1);
  });
});

describe("saving and creating", () => {
  it("saves the open note with the title of its first line and reloads the list", async () => {
    const { fake, editor, notebook, store } = await setup();
    fake.addNote({ id: "a", blocks: [{ type: "heading", content: "Weekly sync" }, para("agenda")] });
    await notebook.openNote("a");
    await notebook.saveOpenNote();
    expect(fake.callsOf("save_note")).toEqual([{ id: "a", title: "Weekly sync", blocks: JSON.stringify(editor.document) }]);
    expect(store.get().notes.map((n) => n.id)).toEqual(["a"]);
  });

  it("saves the open note, then creates and opens an Untitled note", async () => {
    const { fake, editor, notebook, store } = await setup();
    fake.addNote({ id: "a", blocks: [para("first")] });
    await notebook.openNote("a");
    await notebook.createNote();
    const saves = fake.callsOf("save_note");
    expect(saves.map((s) => s.title)).toEqual(["first", "Untitled"]);
    expect(saves[1].id).toBe(store.get().openNoteId);
    expect(editor.document).toHaveLength(1);
    expect(store.get().notes).toHaveLength(2);
  });

  it("leaves the list alone when a save fails", async () => {
    const { fake, notebook, store } = await setup();
    fake.addNote({ id: "a", blocks: [para("first")] });
    await notebook.openNote("a");
    fake.overrides.save_note = () => {
      throw "disk full";
    };
    await notebook.saveOpenNote();
    expect(fake.callsOf("list_notes")).toEqual([]);
    expect(store.get().notes).toEqual([]);
  });
});

describe("hooks for the features that replace or leave the note", () => {
  const failSaves = (f: ReturnType<typeof installFakeBridge>) =>
    (f.overrides.save_note = () => {
      throw "disk full";
    });

  it.each([
    ["a switch to another note", (n: Notebook) => n.switchToNote("b")],
    ["a new note", (n: Notebook) => n.createNote()],
  ])("keeps the note open with its edits when its save fails before %s", async (_name, leave) => {
    const { fake, editor, notebook, store } = await setup();
    fake.addNote({ id: "a", blocks: [para("note a")] });
    fake.addNote({ id: "b", blocks: [para("note b")] });
    await notebook.openNote("a");
    editor.insertBlocks([para("unsaved words")], editor.document[0], "after");
    failSaves(fake);
    expect(await leave(notebook)).toBe(false);
    expect(store.get().openNoteId).toBe("a");
    expect(texts(editor)).toBe("note a\n\nunsaved words");
    expect(fake.callsOf("load_note")).toEqual([{ id: "a" }]);
    expect(store.get().statusText).toBe("❌ Couldn't save this note, so it stays open with your edits: disk full");
    // Once saving works again, the switch goes through with the edits saved.
    delete fake.overrides.save_note;
    expect(await leave(notebook)).toBe(true);
    expect(JSON.stringify(fake.notes.get("a")!.blocks)).toContain("unsaved words");
  });

  it("reports a failed save to its caller", async () => {
    const { fake, notebook } = await setup();
    fake.addNote({ id: "a", blocks: [para("first")] });
    await notebook.openNote("a");
    failSaves(fake);
    expect(await notebook.saveOpenNote()).toEqual({ ok: false, error: "disk full" });
  });

  it("flushes the pending autosave now, or cancels it", async () => {
    const { fake, editor, notebook, store } = await setup();
    fake.addNote({ id: "a", blocks: [para("first")] });
    await notebook.openNote("a");
    editor.insertBlocks([para("typed")], editor.document[0], "after");
    notebook.scheduleAutosave();
    expect(await notebook.flushAutosave()).toEqual({ ok: true });
    expect(fake.callsOf("save_note")).toHaveLength(1);
    expect(store.get().scratchMarkdown).toBe("first\n\ntyped\n");
    expect(notebook.hasPendingAutosave()).toBe(false);
    notebook.scheduleAutosave();
    notebook.cancelAutosave();
    await new Promise((resolve) => setTimeout(resolve, 700));
    expect(fake.callsOf("save_note")).toHaveLength(1);
  });

  it("saves what was typed while the next note loaded to the note it was typed in", async () => {
    const { fake, editor, notebook, store } = await setup();
    fake.addNote({ id: "a", blocks: [para("note a")] });
    fake.addNote({ id: "b", blocks: [para("note b")] });
    await notebook.openNote("a");
    const release = fake.hold("load_note");
    const switching = notebook.switchToNote("b");
    await new Promise((resolve) => setTimeout(resolve, 10));
    editor.insertBlocks([para("late words")], editor.document[0], "after");
    notebook.scheduleAutosave();
    release();
    expect(await switching).toBe(true);
    expect(store.get().openNoteId).toBe("b");
    expect(JSON.stringify(fake.notes.get("a")!.blocks)).toContain("late words");
    expect(texts(editor)).toBe("note b");
  });

  it("opens a new note when the editor refuses the note opened at start-up, and keeps the file", async () => {
    const { fake, editor, notebook, store } = await setup();
    const refused = [{ type: "no-such-block" }];
    fake.addNote({ id: "bad", blocks: refused });
    expect(await notebook.openNote("bad")).toBe(false);
    const open = store.get().openNoteId;
    expect(open).not.toBeNull();
    expect(open).not.toBe("bad");
    expect(fake.notes.get(open!)!.title).toBe("Untitled");
    expect(fake.notes.get("bad")!.blocks).toEqual(refused);
    expect(store.get().statusText).toBe("⚠️ The last note could not be shown, so a new note was opened. Its file is kept as it was.");
    editor.insertBlocks([para("kept")], editor.document[0], "after");
    await notebook.saveOpenNote();
    expect(JSON.stringify(fake.notes.get(open!)!.blocks)).toContain("kept");
  });
});

// Past the weight put in at once (600: a block weighs one, plus one per 100 characters), so these
// go in a slice at a time.
const longNote = (tag: string, count = 900) => Array.from({ length: count }, (_, i) => para(`${tag} ${i}`));
const paragraphTexts = (editor: BlockNoteEditor) =>
  editor.document.map((b) => (b.content as { text: string }[]).map((r) => r.text).join(""));
const nextTurn = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("long notes and long changes, put in a slice at a time", () => {
  it("opens a long note whole, saying how far it is meanwhile, and saves it whole afterwards", async () => {
    const { fake, editor, notebook, store } = await setup(true);
    // The main layout is shown: the note opened is saved once more after the autosave's wait.
    store.set({ authLoaded: true, authSummary: { ...SIGNED_OUT, signedIn: true, hasOrg: true } });
    fake.addNote({ id: "long", blocks: longNote("line") });
    const said: string[] = [];
    const unsubscribe = store.subscribe(() => said.push(store.get().statusText));
    const before = store.get().statusText;
    expect(await notebook.openNote("long")).toBe(true);
    unsubscribe();
    expect(paragraphTexts(editor)).toEqual(longNote("line").map((b) => b.content));
    expect(said.some((text) => /^Opening the note… \d+%$/.test(text))).toBe(true);
    expect(store.get().statusText).toBe(before);
    // Nothing is left waiting for the build: the autosave runs and writes all of it.
    await vi.waitFor(() => expect(fake.callsOf("save_note").map((s) => s.id)).toEqual(["long"]), { timeout: 5000 });
    expect(JSON.parse(fake.callsOf("save_note")[0].blocks as string)).toHaveLength(900);
  });

  it("stops showing a long note when another is opened, and never saves the part it showed", async () => {
    const { fake, editor, notebook, store } = await setup(true);
    fake.addNote({ id: "long", blocks: longNote("line", 3000) });
    fake.addNote({ id: "short", blocks: [para("short note")] });
    const opening = notebook.openNote("long");
    while (store.get().openNoteId !== "long") await nextTurn();
    expect(await notebook.switchToNote("short")).toBe(true);
    expect(await opening).toBe(false);
    expect(store.get().openNoteId).toBe("short");
    expect(texts(editor)).toBe("short note");
    expect(store.get().statusText).not.toContain("could not be shown");
    expect(fake.callsOf("save_note").map((s) => s.id)).not.toContain("long");
    expect(fake.notes.get("long")!.blocks).toHaveLength(3000);
  });

  it("refuses edits while a note goes in, so its blocks land in order", async () => {
    const { fake, editor, notebook, store } = await setup(true);
    fake.addNote({ id: "long", blocks: longNote("line") });
    const opening = notebook.openNote("long");
    while (store.get().openNoteId !== "long") await nextTurn();
    editor.insertBlocks([para("typed meanwhile")], editor.document[0], "before");
    editor.removeBlocks([editor.document[1]]);
    await opening;
    expect(paragraphTexts(editor)).toEqual(longNote("line").map((b) => b.content));
    // Afterwards the note takes edits again.
    editor.insertBlocks([para("typed after")], editor.document[0], "before");
    expect(paragraphTexts(editor)[0]).toBe("typed after");
  });

  it("puts the note shown before back when the editor refuses a block part of the way", async () => {
    const { fake, editor, notebook, store } = await setup(true);
    fake.addNote({ id: "a", blocks: [para("note a")] });
    fake.addNote({ id: "bad", blocks: [...longNote("line", 700), { type: "no-such-block" }] });
    await notebook.openNote("a");
    expect(await notebook.openNote("bad")).toBe(false);
    expect(store.get().openNoteId).toBe("a");
    expect(texts(editor)).toBe("note a");
    expect(store.get().statusText).toBe("⚠️ That note could not be shown. Its file is kept as it was.");
  });

  // Ids given twice in what goes in at once (a file edited by hand, blocks copied between notes)
  // are made new as the blocks go in; every other block keeps its id.
  it.each([
    ["a short note with an id given twice", 3, [1, 2]],
    ["a short note", 3, []],
    ["a long note", 900, []],
    // Put in while the build holds the user's edits, which must not hold back the new ids.
    ["a long note with an id given twice", 900, [1, 2]],
  ])("opens %s with an id of its own for every block", async (_name, count, twice) => {
    const { fake, editor, notebook } = await setup(true);
    const blocks = longNote("line", count).map((block, i) => ({ ...block, id: twice.includes(i) ? "twice" : `b${i}` }));
    fake.addNote({ id: "n", blocks });
    expect(await notebook.openNote("n")).toBe(true);
    const ids = editor.document.map((b) => b.id);
    expect(paragraphTexts(editor)).toEqual(blocks.map((b) => b.content));
    expect(new Set(ids).size).toBe(count);
    expect(ids.filter((id, i) => !twice.includes(i) && id !== `b${i}`)).toEqual([]);
  });

  it.each([
    ["added after the note", (count: number) => ({ from: count, to: count }), ["note a", "more"], ["note a"]],
    ["put in the note's place", (count: number) => ({ from: 0, to: count }), ["more"], ["note a"]],
  ])("takes a long change %s as one step to undo", async (_name, place, starts, undone) => {
    const { fake, editor, notebook } = await setup(true);
    fake.addNote({ id: "a", blocks: [para("note a")] });
    await notebook.openNote("a");
    const change = notebook.changeBlocks({ blocks: longNote("more"), place, progress: "Adding" });
    // A second change waits for the first and lands after it.
    const second = notebook.changeBlocks({ blocks: [para("second")], place: (count) => ({ from: count, to: count }), progress: "Adding" });
    expect(await change).toBe(true);
    expect(await second).toBe(true);
    const after = paragraphTexts(editor);
    expect(after).toHaveLength(starts.length - 1 + 900 + 1);
    expect(after[0].startsWith(starts[0])).toBe(true);
    expect(after.at(-1)).toBe("second");
    editor.undo();
    editor.undo();
    expect(paragraphTexts(editor)).toEqual(undone);
  });
});

import { act, render, screen, waitFor } from "@testing-library/react";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { AppRoot } from "./AppRoot";
import { AppController } from "./controller";
import { installFakeBridge } from "../testing/fakeBridge";
import { heldEditorModule } from "../testing/heldEditor";
import { flush } from "../testing/renderApp";

const para = (text: string) => ({ type: "paragraph" as const, content: text });
const wait = (ms: number) => act(async () => new Promise((resolve) => setTimeout(resolve, ms)));

// The whole UI over the in-memory bridge, with an editor module that arrives when the test says.
function startApp(setup: (fake: ReturnType<typeof installFakeBridge>) => void = () => {}) {
  const fake = installFakeBridge();
  fake.signIn();
  setup(fake);
  const held = heldEditorModule();
  const controller = new AppController(held.load);
  const view = render(<AppRoot controller={controller} />);
  return { fake, controller, ...held, ...view };
}

describe("start-up while the editor module is on its way", () => {
  // The module is held by the test, not by its import: have it compiled once, up front.
  beforeAll(async () => {
    await import("../notebook/editorModule");
  }, 60000);

  it("asks for the editor module once the first list of notes is in and shows the screens without it", async () => {
    const fake = installFakeBridge();
    fake.signIn();
    const held = heldEditorModule();
    let callsWhenAsked: string[] = [];
    held.load.mockImplementation(async () => {
      callsWhenAsked = fake.calls.map((c) => c.cmd);
      return new Promise(() => {});
    });
    const { container } = render(<AppRoot controller={new AppController(held.load)} />);
    expect(screen.getByText("Loading…")).toBeTruthy();
    await waitFor(() => expect(container.querySelector(".topbar")).not.toBeNull());
    await waitFor(() => expect(held.load).toHaveBeenCalledTimes(1));
    expect(callsWhenAsked.slice(0, 4)).toEqual(["get_auth", "list_spaces", "get_hotkey", "plugin:updater|check"]);
    // The list and the module both need the page's script thread: the list comes first.
    expect(callsWhenAsked).toContain("list_notes");
    // The editor's frame is there, empty, until its view arrives.
    expect(container.querySelector(".notebook")!.childElementCount).toBe(0);
  });

  it("asks for the editor module anyway when the list of notes takes long", async () => {
    const fake = installFakeBridge();
    fake.signIn();
    fake.hold("list_notes");
    const held = heldEditorModule();
    render(<AppRoot controller={new AppController(held.load)} />);
    await wait(300);
    expect(held.load).not.toHaveBeenCalled();
    await waitFor(() => expect(held.load).toHaveBeenCalledTimes(1), { timeout: 2000 });
  });

  it("puts the newest note into the editor when its load answered before the module arrived", async () => {
    const { fake, controller, release, container } = startApp((f) => {
      f.addNote({ id: "old", title: "Old", updated: 10, blocks: [para("old text")] });
      f.addNote({ id: "new", title: "New", updated: 20, blocks: [para("newest text")] });
    });
    await waitFor(() => expect(fake.callsOf("load_note")).toEqual([{ id: "new" }]));
    await wait(700);
    // Loaded, but not open: no note is open before the editor holds it, so nothing is saved.
    expect(controller.store.get().openNoteId).toBeNull();
    expect(fake.callsOf("save_note")).toEqual([]);
    expect(container.querySelector(".topbar")).not.toBeNull();

    release();
    await waitFor(() => expect(container.querySelector(".notebook")?.textContent).toContain("newest text"));
    expect(controller.store.get().openNoteId).toBe("new");
    expect(fake.callsOf("load_note")).toHaveLength(1);
    // The autosave that follows the load writes the note as the editor shows it.
    await waitFor(() => expect(fake.callsOf("save_note")).toHaveLength(1), { timeout: 3000 });
    const [save] = fake.callsOf("save_note");
    expect(save.id).toBe("new");
    expect(save.blocks).toBe(JSON.stringify(controller.editor.current!.document));
    expect(save.blocks).toContain("newest text");
  });

  it("creates the Untitled note of an empty notebook only once the editor is there", async () => {
    const { fake, controller, release } = startApp();
    await waitFor(() => expect(fake.callsOf("list_notes")).toHaveLength(1));
    await wait(50);
    expect(fake.callsOf("save_note")).toEqual([]);
    expect(controller.store.get().openNoteId).toBeNull();
    release();
    await waitFor(() => expect(fake.callsOf("save_note")).toHaveLength(1));
    const [save] = fake.callsOf("save_note");
    expect(save).toMatchObject({ id: controller.store.get().openNoteId, title: "Untitled" });
    expect(JSON.parse(save.blocks as string)).toHaveLength(1);
  });

  it("ends on the note opened last when two opens wait for the editor", async () => {
    const { fake, controller, release } = startApp((f) => {
      f.addNote({ id: "a", updated: 20, blocks: [para("note a")] });
      f.addNote({ id: "b", updated: 10, blocks: [para("note b")] });
    });
    await waitFor(() => expect(fake.callsOf("load_note")).toEqual([{ id: "a" }]));
    act(() => void controller.notebook.switchToNote("b"));
    await waitFor(() => expect(fake.callsOf("load_note")).toHaveLength(2));
    release();
    await waitFor(() => expect(controller.store.get().openNoteId).toBe("b"));
    await flush();
    expect(controller.editor.current!.blocksToMarkdownLossy()).toBe("note b\n");
    expect(fake.callsOf("save_note").every((s) => s.id === "b")).toBe(true);
  });

  it("adds clean notes to the open note, not to the editor before the note is in it", async () => {
    const { fake, controller, release } = startApp((f) => f.addNote({ id: "a", blocks: [para("scratch")] }));
    await waitFor(() => expect(fake.callsOf("load_note")).toHaveLength(1));
    act(() => controller.store.set({ cleanNotes: "- agreed" }));
    const adding = controller.cleanNotes.addToNote();
    release();
    await act(async () => adding);
    await waitFor(() => expect(controller.store.get().openNoteId).toBe("a"));
    const markdown = controller.editor.current!.blocksToMarkdownLossy();
    expect(markdown).toMatch(/^scratch\n/);
    expect(markdown).toContain("agreed");
  });
});

describe("an editor module that does not load", () => {
  it("says so on the status line and in the editor's place instead of waiting for ever", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const fake = installFakeBridge();
    fake.signIn();
    fake.addNote({ id: "a", blocks: [para("text")] });
    const controller = new AppController(() => Promise.reject(new Error("Importing a module script failed.")));
    const { container } = render(<AppRoot controller={controller} />);
    await waitFor(() =>
      expect(container.querySelector(".status-text")?.textContent).toBe("❌ The editor could not be loaded: Importing a module script failed."),
    );
    expect(container.querySelector(".notebook [role='alert']")!.textContent).toBe(
      "The editor could not be loaded: Importing a module script failed.",
    );
    await flush();
    expect(fake.callsOf("save_note")).toEqual([]);
    expect(controller.store.get().openNoteId).toBeNull();
  });
});

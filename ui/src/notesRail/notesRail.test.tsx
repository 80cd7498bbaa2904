import { act, fireEvent, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import type { FakeBridge } from "../testing/fakeBridge";
import { renderApp } from "../testing/renderApp";
import { FIRST_ROWS, rowWindow } from "../display/rowWindow";
import type { AppController } from "../root/controller";
import type { NotesRail } from "./notesRail";

const para = (text: string) => ({ type: "paragraph" as const, content: text });
const sleep = (ms: number) => act(async () => new Promise((r) => setTimeout(r, ms)));

// The app with notes "a" (newest, open) and "b", both changed today.
async function appWith(setup?: (fake: FakeBridge) => void) {
  const app = await renderApp({
    setup: (f) => {
      // Saves stamp notes with the present time, as the native side does.
      let clock = Date.now();
      f.now = () => (clock += 1);
      const now = Date.now();
      f.addNote({ id: "b", title: "Beta", blocks: [para("Beta")], updated: now - 1000, created: now - 1000 });
      f.addNote({ id: "a", title: "Alpha", blocks: [para("Alpha")], updated: now, created: now });
      setup?.(f);
    },
  });
  await waitFor(() => expect(app.controller.store.get().openNoteId).toBe("a"));
  await waitFor(() => expect(app.controller.store.get().notes).toHaveLength(app.fake.notes.size));
  await waitFor(() => expect(app.container.querySelector(".note-item")).not.toBeNull());
  // Let the save that follows the load go by.
  await sleep(650);
  app.fake.calls.length = 0;
  return app;
}

const rowTitles = (root: HTMLElement) => [...root.querySelectorAll(".note-item .note-title")].map((t) => t.textContent);
const row = (root: HTMLElement, title: string) =>
  [...root.querySelectorAll<HTMLElement>(".note-item")].find((r) => r.querySelector(".note-title")?.textContent === title)!;
const button = (root: HTMLElement, text: string) =>
  [...root.querySelectorAll<HTMLButtonElement>("button")].find((b) => b.textContent === text)!;
const listed = (root: HTMLElement) =>
  [...root.querySelectorAll(".notes-list > :not(.notes-spacer)")].map((e) =>
    e.classList.contains("note-item") ? e.querySelector(".note-title")!.textContent : `[${e.textContent}]`,
  );

describe("the Recent view", () => {
  it("groups the notes by day, marks the open one and opens another on a click", async () => {
    const { container, controller, fake } = await appWith((f) =>
      f.addNote({ id: "old", title: "", updated: new Date(2020, 0, 2).getTime(), blocks: [para("old")] }),
    );
    await waitFor(() => expect(listed(container)).toEqual(["[Today]", "Alpha", "Beta", "[Earlier]", "Untitled"]));
    expect(row(container, "Alpha").className).toBe("note-item active");
    expect(row(container, "Untitled").querySelector(".note-time")!.textContent).toBe("Jan 2");
    fireEvent.click(row(container, "Beta"));
    await waitFor(() => expect(controller.store.get().openNoteId).toBe("b"));
    expect(fake.callsOf("load_note").at(-1)).toEqual({ id: "b" });
    await waitFor(() => expect(row(container, "Beta").className).toBe("note-item active"));
  });
});

describe("spaces", () => {
  it("creates one space from Enter followed by the blur, trimmed, and filters by its chip", async () => {
    const { container, fake, controller } = await appWith();
    fireEvent.click(button(container, "+ Space"));
    const input = container.querySelector<HTMLInputElement>(".space-new")!;
    expect(document.activeElement).toBe(input);
    expect(input.placeholder).toBe("name…");
    fireEvent.change(input, { target: { value: "  Clients  " } });
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.blur(input);
    await waitFor(() => expect(button(container, "Clients")).toBeTruthy());
    expect(fake.callsOf("create_space")).toEqual([{ name: "Clients" }]);
    expect(container.querySelector(".space-new")).toBeNull();
    const chip = button(container, "Clients");
    expect(chip.className).toBe("space-chip");
    fireEvent.click(chip);
    expect(chip.className).toBe("space-chip active");
    await waitFor(() => expect(container.querySelector(".notes-empty")!.textContent).toBe("No notes here yet."));
    // Filing the open note under the space through the canvas head lists it under the chip.
    const select = container.querySelector<HTMLSelectElement>(".space-select")!;
    expect([...select.options].map((o) => o.textContent)).toEqual(["None", "Clients"]);
    const id = fake.spaces[0].id;
    fireEvent.change(select, { target: { value: id } });
    await waitFor(() => expect(rowTitles(container)).toEqual(["Alpha"]));
    expect(fake.callsOf("set_note_space")).toEqual([{ id: "a", space: id }]);
    expect(select.value).toBe(id);
    fireEvent.change(select, { target: { value: "" } });
    await waitFor(() => expect(fake.callsOf("set_note_space")[1]).toEqual({ id: "a", space: null }));
    fireEvent.click(button(container, "All"));
    expect(controller.store.get().spaceFilter).toBeNull();
  });

  it.each([
    ["Escape", (input: HTMLInputElement) => fireEvent.keyDown(input, { key: "Escape" })],
    ["a blank name", (input: HTMLInputElement) => {
      fireEvent.change(input, { target: { value: "   " } });
      fireEvent.keyDown(input, { key: "Enter" });
    }],
  ])("closes the input without creating anything on %s", async (_name, act_) => {
    const { container, fake } = await appWith();
    fireEvent.click(button(container, "+ Space"));
    const input = container.querySelector<HTMLInputElement>(".space-new")!;
    fireEvent.change(input, { target: { value: "Kept out" } });
    act_(input);
    fireEvent.blur(input);
    await sleep(20);
    expect(container.querySelector(".space-new")).toBeNull();
    expect(button(container, "+ Space")).toBeTruthy();
    expect(fake.callsOf("create_space")).toEqual([]);
  });

  it("creates a note with no space while a chip is selected; it is open but not under the chip until filed", async () => {
    const { container, fake, controller } = await appWith((f) => {
      f.spaces.push({ id: "sp-1", name: "Clients" });
      f.notes.get("a")!.space = "sp-1";
    });
    fireEvent.click(button(container, "Clients"));
    await waitFor(() => expect(rowTitles(container)).toEqual(["Alpha"]));

    fireEvent.click(button(container, "New note"));
    await waitFor(() => expect(controller.store.get().openNoteId).not.toBe("a"));
    const created = controller.store.get().openNoteId!;
    await waitFor(() => expect(fake.notes.get(created)).toBeTruthy());
    await waitFor(() => expect(controller.store.get().notes.some((n) => n.id === created)).toBe(true));
    expect(fake.notes.get(created)!.space).toBeNull();
    expect(fake.callsOf("set_note_space")).toEqual([]);
    // Open in the editor, filed nowhere: the chip's list keeps only its own note.
    expect(controller.store.get().spaceFilter).toBe("sp-1");
    expect(rowTitles(container)).toEqual(["Alpha"]);
    expect(container.querySelector(".note-item.active")).toBeNull();
    const select = container.querySelector<HTMLSelectElement>(".space-select")!;
    expect(select.value).toBe("");
    // Filed under the space in the canvas head, it joins the chip's list.
    fireEvent.change(select, { target: { value: "sp-1" } });
    await waitFor(() => expect(rowTitles(container)).toEqual(["Untitled", "Alpha"]));
    expect(fake.callsOf("set_note_space")).toEqual([{ id: created, space: "sp-1" }]);
    expect(row(container, "Untitled").className).toBe("note-item active");
  });

  it("shows None for a note whose space is unknown", async () => {
    const { container } = await appWith((f) => (f.notes.get("a")!.space = "gone"));
    expect(container.querySelector<HTMLSelectElement>(".space-select")!.value).toBe("");
  });
});

describe("the view toggle", () => {
  const CRM = { companies: [{ id: "c1", name: "Acme" }], people: [], deals: [], projects: [] };
  const marked = (root: HTMLElement) => [...root.querySelectorAll(".view-toggle button.active")].map((b) => b.textContent);

  it("shows the Recent view with neither button marked while the chosen entity view has no records", async () => {
    const { container, controller, fake } = await appWith((f) => (f.service["/crm/entities"] = { reply: CRM }));
    await waitFor(() => expect(button(container, "Organisations")).toBeTruthy());
    expect(marked(container)).toEqual(["Recent"]);
    fireEvent.click(button(container, "Organisations"));
    await waitFor(() => expect(container.querySelector(".entity-view")).not.toBeNull());
    expect(marked(container)).toEqual(["Organisations"]);

    // The workspace's records are gone when the window next gets the focus.
    fake.service["/crm/entities"] = { reply: { companies: [], people: [], deals: [], projects: [] } };
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(button(container, "Organisations")).toBeUndefined());
    expect(controller.store.get().notesView).toBe("entities");
    expect(container.querySelector(".entity-view")).toBeNull();
    expect(listed(container)).toEqual(["[Today]", "Alpha", "Beta"]);
    expect(marked(container)).toEqual([]);
    expect(button(container, "Recent").className).toBe("");

    // Records again: the chosen entity view comes back, marked.
    fake.service["/crm/entities"] = { reply: CRM };
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(container.querySelector(".entity-view")).not.toBeNull());
    expect(marked(container)).toEqual(["Organisations"]);
  });
});

describe("rename and the note menu", () => {
  const openMenu = (container: HTMLElement, title: string, x = 10, y = 10) =>
    fireEvent.contextMenu(row(container, title), { clientX: x, clientY: y });
  const menuItems = (container: HTMLElement) =>
    [...container.querySelectorAll(".note-ctx-item")].map((b) => b.textContent);

  it("renames on Enter with the trimmed text; the menu then offers the first line as name", async () => {
    const { container, fake, controller } = await appWith();
    openMenu(container, "Alpha");
    expect(menuItems(container)).toEqual(["Rename", "Delete"]);
    fireEvent.click(button(container, "Rename"));
    expect(container.querySelector(".note-ctx-menu")).toBeNull();
    const input = container.querySelector<HTMLInputElement>(".note-rename-input")!;
    expect(document.activeElement).toBe(input);
    expect(input.value).toBe("Alpha");
    fireEvent.click(input);
    expect(controller.store.get().renamingNoteId).toBe("a");
    fireEvent.change(input, { target: { value: "  Kick-off  " } });
    fireEvent.keyDown(input, { key: "Enter" });
    fireEvent.blur(input);
    await waitFor(() => expect(rowTitles(container)).toEqual(["Kick-off", "Beta"]));
    expect(fake.callsOf("rename_note")).toEqual([{ id: "a", title: "Kick-off" }]);

    openMenu(container, "Kick-off");
    expect(menuItems(container)).toEqual(["Rename", "Use first line as name", "Delete"]);
    fireEvent.click(button(container, "Use first line as name"));
    await waitFor(() => expect(rowTitles(container)).toEqual(["Alpha", "Beta"]));
    expect(fake.callsOf("rename_note")[1]).toEqual({ id: "a", title: "" });
    expect(fake.callsOf("save_note")).toHaveLength(1);
  });

  it("shows the new name once the rename is stored, before the list comes back; a failed rename keeps the old", async () => {
    const { container, fake } = await appWith();
    const rename = async (title: string, value: string) => {
      openMenu(container, title);
      fireEvent.click(button(container, "Rename"));
      const input = container.querySelector<HTMLInputElement>(".note-rename-input")!;
      fireEvent.change(input, { target: { value } });
      fireEvent.keyDown(input, { key: "Enter" });
    };
    const release = fake.hold("list_notes");
    await rename("Beta", "Budget review");
    await waitFor(() => expect(rowTitles(container)).toEqual(["Alpha", "Budget review"]));
    release();
    await sleep(20);
    expect(rowTitles(container)).toEqual(["Alpha", "Budget review"]);

    fake.overrides.rename_note = () => {
      throw new Error("disk full");
    };
    await rename("Alpha", "Never stored");
    await sleep(20);
    expect(rowTitles(container)).toEqual(["Alpha", "Budget review"]);
  });

  it.each([
    ["Escape", (input: HTMLInputElement) => fireEvent.keyDown(input, { key: "Escape" })],
    ["a blank text", (input: HTMLInputElement) => {
      fireEvent.change(input, { target: { value: "  " } });
      fireEvent.keyDown(input, { key: "Enter" });
    }],
  ])("sends nothing on %s and keeps the title", async (_name, end) => {
    const { container, fake } = await appWith();
    openMenu(container, "Beta");
    fireEvent.click(button(container, "Rename"));
    const input = container.querySelector<HTMLInputElement>(".note-rename-input")!;
    fireEvent.change(input, { target: { value: "Changed" } });
    end(input);
    fireEvent.blur(input);
    await sleep(20);
    expect(container.querySelector(".note-rename-input")).toBeNull();
    expect(fake.callsOf("rename_note")).toEqual([]);
    expect(rowTitles(container)).toEqual(["Alpha", "Beta"]);
  });

  it("commits on blur; an untitled note's input starts empty with Untitled as placeholder", async () => {
    const { container, fake } = await appWith((f) => f.addNote({ id: "u", title: "Untitled", updated: Date.now() - 60_000 }));
    openMenu(container, "Untitled");
    fireEvent.click(button(container, "Rename"));
    const input = container.querySelector<HTMLInputElement>(".note-rename-input")!;
    expect([input.value, input.placeholder]).toEqual(["", "Untitled"]);
    fireEvent.change(input, { target: { value: "Named" } });
    fireEvent.blur(input);
    await waitFor(() => expect(fake.callsOf("rename_note")).toEqual([{ id: "u", title: "Named" }]));
  });

  it("commits a rename being typed when the window closes, as it saves the editor's text", async () => {
    const { container, fake } = await appWith();
    openMenu(container, "Beta");
    fireEvent.click(button(container, "Rename"));
    fireEvent.change(container.querySelector(".note-rename-input")!, { target: { value: "Typed before closing" } });
    await act(async () => window.__brimnoteBeforeClose!());
    expect(fake.callsOf("rename_note")).toEqual([{ id: "b", title: "Typed before closing" }]);
    expect(fake.notes.get("b")!.title).toBe("Typed before closing");
    // Nothing being renamed: a close renames nothing.
    await act(async () => window.__brimnoteBeforeClose!());
    expect(fake.callsOf("rename_note")).toHaveLength(1);
  });

  it("keeps the menu inside the window and closes it on any click or Escape", async () => {
    const { container } = await appWith();
    openMenu(container, "Beta", window.innerWidth - 50, window.innerHeight - 20);
    const menu = container.querySelector<HTMLElement>(".note-ctx-menu")!;
    expect([menu.style.left, menu.style.top]).toEqual([`${window.innerWidth - 180}px`, `${window.innerHeight - 120}px`]);
    fireEvent.click(document.body);
    expect(container.querySelector(".note-ctx-menu")).toBeNull();
    openMenu(container, "Beta");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(container.querySelector(".note-ctx-menu")).toBeNull();
  });
});

describe("delete and undo", () => {
  const toast = (container: HTMLElement) => container.querySelector(".undo-toast-text")?.textContent ?? null;

  it("saves what was just typed, deletes, opens the newest note and never saves the deleted one again", async () => {
    const { container, fake, controller, editor } = await appWith();
    act(() => {
      editor.insertBlocks([para("last words")], editor.document[0], "before");
    });
    expect(controller.notebook.hasPendingAutosave()).toBe(true);
    fireEvent.click(row(container, "Alpha").querySelector(".note-del")!);
    // The toast names the note by the title its last save gave it.
    await waitFor(() => expect(toast(container)).toBe("Deleted “last words”"));
    expect(fake.calls.map((c) => c.cmd).slice(0, 3)).toEqual(["save_note", "list_notes", "delete_note"]);
    expect(JSON.stringify(fake.trash.get("a")!.blocks)).toContain("last words");
    expect(controller.store.get().openNoteId).toBe("b");
    expect(rowTitles(container)).toEqual(["Beta"]);
    // Typing into the next note goes on; nothing brings the deleted note back.
    await sleep(800);
    expect(fake.callsOf("save_note").filter((c) => c.id === "a")).toHaveLength(1);
    expect(fake.notes.has("a")).toBe(false);

    fireEvent.click(button(container, "Undo"));
    // Listed under its old time again; Beta was saved after it opened.
    await waitFor(() => expect(rowTitles(container)).toEqual(["Beta", "last words"]));
    expect(fake.callsOf("restore_note")).toEqual([{ id: "a" }]);
    expect(controller.store.get().statusText).toBe("Note restored.");
    expect(controller.store.get().openNoteId).toBe("b");
    expect(container.querySelector(".undo-toast")).toBeNull();
  });

  it("drops edits typed while the delete runs instead of writing the note back", async () => {
    const { container, fake, editor } = await appWith();
    const release = fake.hold("delete_note");
    fireEvent.click(row(container, "Alpha").querySelector(".note-del")!);
    await waitFor(() => expect(fake.callsOf("delete_note")).toHaveLength(1));
    act(() => {
      editor.insertBlocks([para("too late")], editor.document[0], "after");
    });
    await sleep(700);
    release();
    await waitFor(() => expect(toast(container)).toBe("Deleted “Alpha”"));
    await sleep(700);
    expect(fake.notes.has("a")).toBe(false);
    expect(fake.callsOf("save_note").filter((c) => c.id === "a")).toHaveLength(1);
  });

  it("keeps the open note when the delete fails, says so, and saves edits typed meanwhile", async () => {
    const { container, fake, controller, editor } = await appWith();
    const release = fake.hold("delete_note");
    fake.overrides.delete_note = () => {
      throw "Permission denied (os error 13)";
    };
    fireEvent.click(row(container, "Alpha").querySelector(".note-del")!);
    await waitFor(() => expect(fake.callsOf("delete_note")).toHaveLength(1));
    act(() => {
      editor.insertBlocks([para("kept words")], editor.document[0], "after");
    });
    release();
    await waitFor(() =>
      expect(controller.store.get().statusText).toBe("❌ Couldn't delete “Alpha”: Permission denied (os error 13)"),
    );
    expect(controller.store.get().openNoteId).toBe("a");
    expect(container.querySelector(".undo-toast")).toBeNull();
    await waitFor(() => expect(JSON.stringify(fake.notes.get("a")!.blocks)).toContain("kept words"), { timeout: 3000 });
  });

  it("deletes a note that is not open without touching the editor; a second delete joins the toast", async () => {
    const { container, fake, controller } = await appWith((f) => f.addNote({ id: "c", title: "Gamma", updated: Date.now() - 60_000 }));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    await act(async () => controller.notesRail.deleteNote("b"));
    expect(toast(container)).toBe("Deleted “Beta”");
    expect(controller.store.get().openNoteId).toBe("a");
    expect(fake.callsOf("save_note")).toEqual([]);
    expect(fake.callsOf("load_note")).toEqual([]);
    await act(async () => vi.advanceTimersByTime(5000));
    await act(async () => controller.notesRail.deleteNote("c"));
    expect(toast(container)).toBe("Deleted “Gamma” and 1 more");
    await act(async () => vi.advanceTimersByTime(6900));
    expect(toast(container)).toBe("Deleted “Gamma” and 1 more");
    await act(async () => vi.advanceTimersByTime(100));
    expect(container.querySelector(".undo-toast")).toBeNull();
  });

  it("deleting the only note opens a new one; Undo lists the deleted note beside it", async () => {
    const app = await renderApp({ setup: (f) => f.addNote({ id: "only", title: "Solo", updated: Date.now(), blocks: [para("Solo")] }) });
    const { container, fake, controller } = app;
    await waitFor(() => expect(rowTitles(container)).toEqual(["Solo"]));
    fireEvent.click(row(container, "Solo").querySelector(".note-del")!);
    await waitFor(() => expect(toast(container)).toBe("Deleted “Solo”"));
    const fresh = controller.store.get().openNoteId!;
    expect(fresh).not.toBe("only");
    expect(rowTitles(container)).toEqual(["Untitled"]);
    expect(fake.notes.has("only")).toBe(false);
    fireEvent.click(button(container, "Undo"));
    await waitFor(() => expect(rowTitles(container).sort()).toEqual(["Solo", "Untitled"]));
  });
});

describe("a change that could not be stored", () => {
  const full = "No space left on device";
  it.each([
    ["create_space", "❌ Couldn't create the space “Clients”: No space left on device",
      async (rail: NotesRail) => {
        rail.startAddingSpace();
        await rail.createSpace("Clients");
      }],
    ["rename_note", "❌ Couldn't rename “Beta”: No space left on device",
      async (rail: NotesRail, root: AppController) => {
        rail.startRename("b");
        root.store.set({ renameText: "Budget" });
        await rail.commitRename();
      }],
    ["rename_note", "❌ Couldn't name “Beta” after its first line: No space left on device",
      async (rail: NotesRail) => rail.useFirstLineAsName("b")],
    ["set_note_space", "❌ Couldn't change the space of “Alpha”: No space left on device",
      async (rail: NotesRail) => rail.setOpenNoteSpace("sp-1")],
    ["restore_note", "❌ Couldn't restore “Beta”: No space left on device",
      async (rail: NotesRail) => {
        await rail.deleteNote("b");
        await rail.undoDelete();
      }],
  ])("%s says so on the status line: %s", async (cmd, text, act_) => {
    const { controller, fake } = await appWith();
    fake.overrides[cmd] = () => {
      throw full;
    };
    await act(async () => act_(controller.notesRail, controller));
    await waitFor(() => expect(controller.store.get().statusText).toBe(text));
    expect(fake.callsOf(cmd)).toHaveLength(1);
  });
});

describe("canvas head", () => {
  it("toggles Speak Assist; edits made while the editor is hidden are saved like typing", async () => {
    const { container, fake, controller, editor } = await appWith();
    const speak = button(container, "Speak Assist");
    expect(speak.title).toBe("Talk it through — then commit it to your transcript");
    fireEvent.click(speak);
    expect(speak.className).toBe("speak-cta active");
    expect(container.querySelector(".canvas .notebook.covered")).not.toBeNull();
    act(() => {
      editor.insertBlocks([para("added while hidden")], editor.document[0], "after");
    });
    await waitFor(() => expect(fake.callsOf("save_note")).toHaveLength(1), { timeout: 3000 });
    expect(JSON.stringify(fake.notes.get("a")!.blocks)).toContain("added while hidden");
    fireEvent.click(speak);
    expect(controller.store.get().assistantOpen).toBe(false);
    expect(speak.className).toBe("speak-cta");
  });

  it("copies the note as Markdown with unsaved edits, and says when the clipboard refuses", async () => {
    const { container, controller, editor } = await appWith();
    const writeText = vi.fn(async (_text: string) => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    act(() => {
      editor.insertBlocks([{ type: "heading", content: "Just typed" }], editor.document[0], "before");
    });
    fireEvent.click(button(container, "Export"));
    expect(container.querySelector(".export-menu")).not.toBeNull();
    fireEvent.click(button(container, "Copy as Markdown"));
    await waitFor(() => expect(controller.store.get().statusText).toBe("Copied the note as Markdown — paste it anywhere."));
    expect(writeText).toHaveBeenCalledWith("# Just typed\n\nAlpha\n");
    expect(container.querySelector(".export-menu")).toBeNull();

    writeText.mockRejectedValueOnce(new DOMException("denied", "NotAllowedError"));
    fireEvent.click(button(container, "Export"));
    fireEvent.click(button(container, "Copy as Markdown"));
    await waitFor(() => expect(controller.store.get().statusText).toBe("Couldn't copy — clipboard blocked."));
  });

  it("prints 60 ms after the menu closes; Export twice or the backdrop closes the menu without an action", async () => {
    const { container } = await appWith();
    const print = vi.spyOn(window, "print").mockImplementation(() => {});
    const exportButton = button(container, "Export");
    fireEvent.click(exportButton);
    fireEvent.click(exportButton);
    expect(container.querySelector(".export-menu")).toBeNull();
    fireEvent.click(exportButton);
    fireEvent.click(container.querySelector(".tmpl-backdrop")!);
    expect(container.querySelector(".export-menu")).toBeNull();
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    fireEvent.click(exportButton);
    fireEvent.click(button(container, "Save as PDF…"));
    expect(container.querySelector(".export-menu")).toBeNull();
    await vi.advanceTimersByTimeAsync(59);
    expect(print).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(print).toHaveBeenCalledTimes(1);
  });

  it("prints only once the window has the note's name, and once for a second activation meanwhile", async () => {
    const { container, fake } = await appWith();
    const print = vi.spyOn(window, "print").mockImplementation(() => {});
    let answer = () => {};
    fake.overrides["shell:print_title"] = () => new Promise<void>((resolve) => (answer = resolve));
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    for (let i = 0; i < 2; i++) {
      fireEvent.click(button(container, "Export"));
      fireEvent.click(button(container, "Save as PDF…"));
    }
    await vi.advanceTimersByTimeAsync(500);
    expect(print).not.toHaveBeenCalled();
    answer();
    await vi.advanceTimersByTimeAsync(0);
    expect(print).toHaveBeenCalledTimes(1);
    expect(fake.printNames).toEqual(["Alpha"]);
    expect(document.title).toBe("Alpha");
    window.dispatchEvent(new Event("afterprint"));
    // A name the window refuses: the print goes on with the page's title.
    fake.overrides["shell:print_title"] = () => Promise.reject("print_title needs a title");
    fireEvent.click(button(container, "Export"));
    fireEvent.click(button(container, "Save as PDF…"));
    await vi.advanceTimersByTimeAsync(60);
    expect(print).toHaveBeenCalledTimes(2);
  });

  // The open note: its first line as it stands (typed since its last save), or the name it was given.
  it.each([
    ["its first line", false, "Alpha, edited"],
    ["the name it was given", true, "Board pack"],
  ])("names the printed page after the note (%s) while it prints and gives the program's name back afterwards", async (_, renamed, expected) => {
    const { container, editor, fake } = await appWith((f) => {
      if (renamed) f.addNote({ id: "a", title: "Board pack", custom_title: true, blocks: [para("Alpha")], updated: Date.now(), created: Date.now() });
    });
    act(() => {
      editor.setTextCursorPosition(editor.document[0], "end");
      editor.insertInlineContent(", edited");
    });
    document.title = "Quorvane Brimnote";
    let titleWhilePrinting = "";
    vi.spyOn(window, "print").mockImplementation(() => {
      titleWhilePrinting = document.title;
    });
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    fireEvent.click(button(container, "Export"));
    fireEvent.click(button(container, "Save as PDF…"));
    await vi.advanceTimersByTimeAsync(60);
    expect(fake.printNames).toEqual([expected]);
    expect(titleWhilePrinting).toBe(expected);
    expect(document.title).toBe(expected);
    window.dispatchEvent(new Event("afterprint"));
    expect(document.title).toBe("Quorvane Brimnote");
  });
});

describe("a long list", () => {
  // Offsets of a list of rows 10 high: [0, 10, 20, ...].
  const even = (count: number) => Array.from({ length: count + 1 }, (_, i) => i * 10);

  it.each([
    ["no height: the first rows", even(500), 0, 0, [0, FIRST_ROWS]],
    ["no height, a short list: all of it", even(3), 0, 0, [0, 3]],
    ["at the top: the view and the screen below it", even(500), 0, 100, [0, 70]],
    ["in the middle: a screen above and below", even(500), 2000, 100, [140, 270]],
    ["at the end", even(500), 4900, 100, [430, 500]],
    ["past the end (a list that just shrank)", even(50), 9000, 100, [50, 50]],
    ["rows of different heights", [0, 27, 73, 119, 146, 192], 700, 50, [2, 5]],
  ])("%s", (_name, offsets, top, height, expected) => {
    expect(rowWindow(offsets, top, height)).toEqual(expected);
  });

  it("draws only the rows around the scrolled position, with spacers for the rest", async () => {
    const height = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("notes-list") ? 500 : 0;
    });
    const { container } = await appWith((f) => {
      for (let i = 0; i < 5000; i++) f.addNote({ id: `x${i}`, title: `Row ${i}`, updated: Date.now() - 60_000 - i });
    });
    const list = container.querySelector<HTMLElement>(".notes-list")!;
    const titles = () => rowTitles(container);
    const spacers = () => [...list.querySelectorAll<HTMLElement>(".notes-spacer")].map((e) => parseFloat(e.style.height));
    try {
      await waitFor(() => expect(titles().length).toBeLessThan(40));
      expect(titles()[0]).toBe("Alpha");
      // The drawn rows and the two spacers add up to the whole list.
      const drawn = container.querySelectorAll(".note-item").length * 46 + container.querySelectorAll(".notes-group").length * 27;
      expect(spacers()[0] + drawn + spacers()[1]).toBe(27 + 5002 * 46);

      list.scrollTop = 46 * 3000;
      fireEvent.scroll(list);
      await waitFor(() => expect(titles()).toContain("Row 2999"));
      expect(titles()).not.toContain("Row 0");
      expect(titles().length).toBeLessThan(40);
      // The list's Tab stop (the open note, at the top) keeps its element far out of view.
      expect(titles()[0]).toBe("Alpha");
      expect(spacers()[1]).toBeGreaterThan(46 * 2900);
      const drawnNow = container.querySelectorAll(".note-item").length * 46 + container.querySelectorAll(".notes-group").length * 27;
      expect(spacers().reduce((a, b) => a + b, 0) + drawnNow).toBe(27 + 5002 * 46);

    } finally {
      height.mockRestore();
    }
  });
});

describe("one activation at a time", () => {
  it("deletes one note for a double click on ×, and for a second click as the list moves", async () => {
    const { container, fake } = await appWith((f) => f.addNote({ id: "c", title: "Gamma", updated: Date.now() - 60_000 }));
    const hold = fake.hold("delete_note");
    const x = () => row(container, "Beta").querySelector<HTMLButtonElement>(".note-del")!;
    const first = x();
    fireEvent.click(first, { detail: 1 });
    fireEvent.click(first, { detail: 1 });
    fireEvent.click(first, { detail: 2 });
    await act(async () => hold());
    await waitFor(() => expect(rowTitles(container)).toEqual(["Alpha", "Gamma"]));
    // The next row has moved under the pointer: a click right after is the same gesture.
    fireEvent.click(row(container, "Gamma").querySelector(".note-del")!, { detail: 1 });
    await sleep(50);
    expect(fake.callsOf("delete_note")).toEqual([{ id: "b" }]);
    expect(rowTitles(container)).toEqual(["Alpha", "Gamma"]);
  });

  it("offers every note deleted while the toast shows for undo, and restores them once", async () => {
    const { container, fake, controller } = await appWith((f) => f.addNote({ id: "c", title: "Gamma", updated: Date.now() - 60_000 }));
    await act(async () => controller.notesRail.deleteNote("b"));
    await sleep(650);
    await act(async () => controller.notesRail.deleteNote("c"));
    expect(container.querySelector(".undo-toast-text")!.textContent).toBe("Deleted “Gamma” and 1 more");
    const undo = button(container, "Undo");
    fireEvent.click(undo);
    fireEvent.click(undo);
    await waitFor(() => expect(controller.store.get().statusText).toBe("2 notes restored."));
    expect(fake.callsOf("restore_note")).toEqual([{ id: "b" }, { id: "c" }]);
    await waitFor(() => expect(rowTitles(container)).toEqual(["Alpha", "Beta", "Gamma"]));
  });
});

describe("the keyboard in the notes list", () => {
  const focused = () => document.activeElement as HTMLElement;
  const key = (key: string, init: Record<string, unknown> = {}) => fireEvent.keyDown(focused(), { key, ...init });

  it("is one Tab stop with arrows between rows; Enter opens, F2 renames, Delete deletes", async () => {
    const { container, fake, controller } = await appWith((f) => f.addNote({ id: "c", title: "Gamma", updated: Date.now() - 60_000 }));
    const list = container.querySelector<HTMLElement>(".notes-list")!;
    expect(list.getAttribute("role")).toBe("listbox");
    const stops = [...list.querySelectorAll<HTMLElement>("[tabindex]")].filter((e) => e.tabIndex >= 0);
    // The open note's row is the stop; the × buttons are not.
    expect(stops).toEqual([row(container, "Alpha")]);
    stops[0].focus();
    key("ArrowDown");
    expect(focused()).toBe(row(container, "Beta"));
    key("End");
    expect(focused()).toBe(row(container, "Gamma"));
    key("ArrowUp");
    key("Enter");
    await waitFor(() => expect(controller.store.get().openNoteId).toBe("b"));
    expect(row(container, "Beta").getAttribute("aria-selected")).toBe("true");

    key("F2");
    const input = container.querySelector<HTMLInputElement>(".note-rename-input")!;
    expect(document.activeElement).toBe(input);
    fireEvent.change(input, { target: { value: "Renamed" } });
    fireEvent.keyDown(input, { key: "Enter" });
    await waitFor(() => expect(rowTitles(container)).toContain("Renamed"));
    await waitFor(() => expect(focused()).toBe(row(container, "Renamed")));

    key("Delete");
    await waitFor(() => expect(fake.callsOf("delete_note")).toEqual([{ id: "b" }]));
    await waitFor(() => expect(rowTitles(container)).not.toContain("Renamed"));
    // The focus stays in the list, on the row that took the deleted one's place.
    await waitFor(() => expect(focused().classList.contains("note-item")).toBe(true));
  });

  it.each([
    ["Escape", "Beta"],
    ["Enter", "Renamed"],
  ])("gives the focus back to the row after F2 and %s, and the keys go on from there", async (end, title) => {
    const { container, fake } = await appWith((f) => f.addNote({ id: "c", title: "Gamma", updated: Date.now() - 60_000 }));
    row(container, "Beta").focus();
    key("F2");
    const input = container.querySelector<HTMLInputElement>(".note-rename-input")!;
    expect(focused()).toBe(input);
    fireEvent.change(input, { target: { value: "Renamed" } });
    fireEvent.keyDown(input, { key: end });
    expect(container.querySelector(".note-rename-input")).toBeNull();
    expect(focused()).toBe(row(container, "Beta") ?? row(container, "Renamed"));
    await waitFor(() => expect(rowTitles(container)).toContain(title));
    expect(fake.callsOf("rename_note")).toEqual(end === "Enter" ? [{ id: "b", title: "Renamed" }] : []);
    expect(focused()).toBe(row(container, title));
    key("ArrowDown");
    expect(focused()).toBe(row(container, "Gamma"));
    key("ArrowUp");
    key("Delete");
    await waitFor(() => expect(fake.callsOf("delete_note")).toEqual([{ id: "b" }]));
  });

  it("moves a page of rows with Page Down and Page Up", async () => {
    const height = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("notes-list") ? 500 : 0;
    });
    try {
      const { container } = await appWith((f) => {
        for (let i = 0; i < 50; i++) f.addNote({ id: `x${i}`, title: `Row ${i}`, updated: Date.now() - 60_000 - i });
      });
      row(container, "Alpha").focus();
      // 500 px hold ten rows of 46: a page moves nine, so the row moved from stays in sight.
      key("PageDown");
      expect(focused().textContent).toContain("Row 7");
      key("PageDown");
      expect(focused().textContent).toContain("Row 16");
      key("PageUp");
      expect(focused().textContent).toContain("Row 7");
      key("End");
      expect(focused().textContent).toContain("Row 49");
      key("PageDown");
      expect(focused().textContent).toContain("Row 49");
    } finally {
      height.mockRestore();
    }
  });

  it("opens the note menu from the keyboard; Escape gives the focus back to the row", async () => {
    const { container } = await appWith();
    row(container, "Beta").focus();
    key("ContextMenu");
    const menu = container.querySelector<HTMLElement>(".note-ctx-menu")!;
    expect(focused().textContent).toBe("Rename");
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(focused().textContent).toBe("Delete");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(container.querySelector(".note-ctx-menu")).toBeNull();
    expect(focused()).toBe(row(container, "Beta"));
    key("F10", { shiftKey: true });
    expect(container.querySelector(".note-ctx-menu")).not.toBeNull();
  });

  it.each([
    ["template menu", "New from a template", ".tmpl-menu"],
    ["export menu", "Export / share this note", ".export-menu"],
  ])("Escape closes the %s and gives the focus back to its button", async (_name, title, menuCss) => {
    const { container } = await appWith();
    const opener = container.querySelector<HTMLButtonElement>(`button[title="${title}"]`)!;
    opener.focus();
    fireEvent.click(opener);
    expect(container.querySelector(menuCss)).not.toBeNull();
    container.querySelector<HTMLElement>(`${menuCss} button`)!.focus();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(container.querySelector(menuCss)).toBeNull();
    expect(document.activeElement).toBe(opener);
  });
});

describe("rows under the pointer", () => {
  const focused = () => document.activeElement as HTMLElement;
  const key = (key: string) => fireEvent.keyDown(focused(), { key });
  // Gamma and Delta were last changed long ago: opening Gamma saves it again 600 ms later, and the
  // list then puts it first, under Today.
  const appWithOld = () =>
    appWith((f) => {
      f.addNote({ id: "c", title: "Gamma", blocks: [para("Gamma")], updated: new Date(2020, 0, 3).getTime() });
      f.addNote({ id: "d", title: "Delta", blocks: [para("Delta")], updated: new Date(2020, 0, 2).getTime() });
    });
  const resaved = async (controller: { store: { get: () => { notes: { id: string }[] } } }, id: string) =>
    waitFor(() => expect(controller.store.get().notes[0]?.id).toBe(id), { timeout: 3000 });
  const before = ["[Today]", "Alpha", "Beta", "[Earlier]", "Gamma", "Delta"];

  it("keeps a re-saved row where it was while the pointer is over the list, so its × deletes that note", async () => {
    const { container, controller, fake } = await appWithOld();
    fireEvent.mouseOver(row(container, "Gamma"));
    fireEvent.click(row(container, "Gamma"));
    await resaved(controller, "c");
    expect(fake.callsOf("save_note").map((c) => c.id)).toEqual(["a", "c"]);
    expect(listed(container)).toEqual(before);
    // The row shows what the save changed (its time), in its place.
    expect(row(container, "Gamma").querySelector(".note-time")!.textContent).not.toBe("Jan 3");
    fireEvent.click(row(container, "Gamma").querySelector(".note-del")!, { detail: 1 });
    await waitFor(() => expect(fake.callsOf("delete_note")).toEqual([{ id: "c" }]));
    await waitFor(() => expect(listed(container)).toEqual(["[Today]", "Alpha", "Beta", "[Earlier]", "Delta"]));
  });

  it("takes the new order when the pointer leaves the list", async () => {
    const { container, controller } = await appWithOld();
    const list = container.querySelector<HTMLElement>(".notes-list")!;
    fireEvent.mouseOver(row(container, "Gamma"));
    fireEvent.click(row(container, "Gamma"));
    await resaved(controller, "c");
    expect(listed(container)).toEqual(before);
    fireEvent.mouseLeave(list);
    expect(listed(container)).toEqual(["[Today]", "Gamma", "Alpha", "Beta", "[Earlier]", "Delta"]);
  });

  it("moves from the row as shown on an arrow key, then takes the new order; Home goes to its top", async () => {
    const { container, controller } = await appWithOld();
    fireEvent.mouseOver(row(container, "Gamma"));
    row(container, "Gamma").focus();
    fireEvent.click(row(container, "Gamma"));
    await resaved(controller, "c");
    expect(listed(container)).toEqual(before);
    key("ArrowDown");
    expect(focused()).toBe(row(container, "Delta"));
    expect(listed(container)).toEqual(["[Today]", "Gamma", "Alpha", "Beta", "[Earlier]", "Delta"]);
    key("Home");
    expect(focused()).toBe(row(container, "Gamma"));
  });

  it("keeps the focus on a row that the new order moves out of the drawn rows; the keys go on from it", async () => {
    const height = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("notes-list") ? 500 : 0;
    });
    try {
      const { container, controller } = await appWith((f) => {
        for (let i = 0; i < 3000; i++)
          f.addNote({ id: `x${i}`, title: `Row ${i}`, blocks: [para(`Row ${i}`)], updated: new Date(2020, 0, 1).getTime() - i });
      });
      const list = container.querySelector<HTMLElement>(".notes-list")!;
      list.scrollTop = 46 * 2000;
      fireEvent.scroll(list);
      await waitFor(() => expect(rowTitles(container)).toContain("Row 1990"));
      const far = row(container, "Row 1990");
      far.focus();
      fireEvent.click(far);
      await resaved(controller, "x1990");
      // The row is first in the list now, far above the rows in view, and still has the focus.
      expect(rowTitles(container)[0]).toBe("Row 1990");
      expect(focused()).toBe(far);
      expect(far.isConnected).toBe(true);
      key("ArrowDown");
      expect(focused()).toBe(row(container, "Alpha"));
      key("End");
      expect(focused().textContent).toContain("Row 2999");
      key("Home");
      expect(focused()).toBe(row(container, "Row 1990"));
    } finally {
      height.mockRestore();
    }
  });
});

import { readFileSync } from "node:fs";
import { join } from "node:path";
import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { renderApp } from "../testing/renderApp";
import { tabStops } from "./Overlay";

const para = (text: string) => ({ type: "paragraph" as const, content: text });

async function app() {
  const view = await renderApp({
    setup: (f) => {
      const now = Date.now();
      f.addNote({ id: "b", title: "Beta", blocks: [para("Beta")], updated: now - 1000, created: now - 1000 });
      f.addNote({ id: "a", title: "Alpha", blocks: [para("Alpha")], updated: now, created: now });
    },
  });
  await waitFor(() => expect(view.container.querySelectorAll(".note-item")).toHaveLength(2));
  return view;
}

const byText = (root: ParentNode, css: string, text: string) =>
  [...root.querySelectorAll<HTMLElement>(css)].find((e) => e.textContent === text)!;
const rowOf = (root: ParentNode, title: string) => byText(root, ".note-title", title).closest<HTMLElement>(".note-item")!;

// Each popup menu: how it is opened, and the element that shows while it is open.
const MENUS: [string, (root: HTMLElement) => Promise<void>, string][] = [
  ["the template menu", (root) => userEvent.click(root.querySelector(".new-tmpl-toggle")!), ".tmpl-menu"],
  ["the export menu", (root) => userEvent.click(byText(root, ".canvas-head button", "Export")), ".export-menu"],
  ["the account menu", (root) => userEvent.click(root.querySelector(".acct-chip")!), ".acct-menu"],
  [
    "the note menu",
    async (root) => {
      fireEvent.contextMenu(rowOf(root, "Alpha"), { clientX: 20, clientY: 20 });
    },
    ".note-ctx-menu",
  ],
];

describe("a click outside an open menu", () => {
  // Where the pointer lands: a chip of the status bar, a note row, the editor, a rail tab.
  const TARGETS: [string, (root: HTMLElement) => HTMLElement][] = [
    ["the Shortcuts chip", (root) => byText(root, ".statusbar .hotkey-chip", "Shortcuts")],
    ["the Time chip", (root) => byText(root, ".statusbar .hotkey-chip", "Time")],
    ["another note's row", (root) => rowOf(root, "Beta")],
    ["the Extract tab", (root) => byText(root, ".rail-tabs button", "Extract")],
  ];

  it.each(MENUS.flatMap(([menu, open, css]) => TARGETS.map(([where, at]) => [menu, where, open, css, at] as const)))(
    "%s: on %s, only closes it",
    async (_menu, _where, open, css, at) => {
      const { container, controller } = await app();
      const before = controller.store.get();
      await open(container);
      expect(container.querySelector(css)).not.toBeNull();
      await userEvent.click(at(container));
      expect(container.querySelector(css)).toBeNull();
      const after = controller.store.get();
      expect([after.shortcutsOpen, after.timePanelOpen, after.openNoteId, after.railTab]).toEqual([
        before.shortcutsOpen,
        before.timePanelOpen,
        before.openNoteId,
        before.railTab,
      ]);
      // The next click acts as usual.
      await userEvent.click(byText(container, ".statusbar .hotkey-chip", "Shortcuts"));
      expect(controller.store.get().shortcutsOpen).toBe(true);
    },
  );

  it("lets a click inside the menu act, and a right-click on another row open that row's menu", async () => {
    const { container, controller } = await app();
    await userEvent.click(byText(container, ".canvas-head button", "Export"));
    await userEvent.click(byText(container, ".export-menu button", "Copy as Markdown"));
    await waitFor(() => expect(controller.store.get().statusText).toMatch(/clipboard|Copied/));
    fireEvent.contextMenu(rowOf(container, "Alpha"), { clientX: 20, clientY: 20 });
    expect(controller.store.get().contextMenu?.id).toBe("a");
    await userEvent.pointer({ keys: "[MouseRight]", target: rowOf(container, "Beta") });
    expect(controller.store.get().contextMenu?.id).toBe("b");
    // That menu too closes on an outside click, which does nothing else.
    await userEvent.click(byText(container, ".statusbar .hotkey-chip", "Shortcuts"));
    expect(controller.store.get().contextMenu).toBeNull();
    expect(controller.store.get().shortcutsOpen).toBe(false);
  });

  it("closes the editor's own menus too, and the click does nothing else", async () => {
    const { container, controller, editor } = await renderApp({
      setup: (f) => f.addNote({ id: "a", title: "Alpha", blocks: [para("Alpha"), para("Beta")], updated: Date.now(), created: Date.now() }),
    });
    await waitFor(() => expect(editor.document.map((b) => b.content)).toMatchObject([[{ text: "Alpha" }], [{ text: "Beta" }]]));
    // A selection over the text brings the formatting toolbar; its block type button opens a menu.
    act(() => {
      editor.focus();
      editor.setSelection(editor.document[0], editor.document[1]);
    });
    const popups = document.querySelector<HTMLElement>(".notebook-popups")!;
    const typeButton = await waitFor(() => byText(popups, ".bn-formatting-toolbar button", "Paragraph"));
    for (const [where, at] of [
      ["the Shortcuts chip", () => byText(container, ".statusbar .hotkey-chip", "Shortcuts")],
      ["another toolbar button", () => popups.querySelector<HTMLElement>(".bn-formatting-toolbar button[aria-label='Bold']")!],
    ] as const) {
      await userEvent.click(typeButton);
      await waitFor(() => expect(popups.querySelector("[role='menu']")).not.toBeNull());
      await userEvent.click(at());
      await waitFor(() => expect(popups.querySelector("[role='menu']"), where).toBeNull());
      expect(controller.store.get().shortcutsOpen, where).toBe(false);
      expect(editor.getActiveStyles().bold, where).toBeUndefined();
    }
    // Once closed, the next click acts.
    await userEvent.click(byText(container, ".statusbar .hotkey-chip", "Shortcuts"));
    expect(controller.store.get().shortcutsOpen).toBe(true);
  });

  it("keeps the status bar under the editor's menus, and both under the drop-down menus' backdrop", () => {
    const level = (file: string, selector: string) => {
      const text = readFileSync(join(__dirname, "..", file), "utf8");
      return Number(new RegExp(`\\${selector} \\{[^}]*z-index: (\\d+)`).exec(text)![1]);
    };
    const statusbar = level("styles/app.css", ".statusbar");
    const popups = level("notebook/editor.css", ".notebook-popups");
    const backdrop = level("styles/shared.css", ".tmpl-backdrop");
    expect(statusbar).toBeLessThan(popups);
    expect(popups).toBeLessThan(backdrop);
  });
});

describe("overlays", () => {
  async function openShortcuts() {
    await userEvent.click(screen.getByText("Shortcuts"));
    return screen.findByRole("dialog");
  }

  it("close only when the press and the release are both on the backdrop", async () => {
    const { container } = await app();
    const dialog = await openShortcuts();
    const backdrop = container.querySelector(".shortcuts-overlay")!;
    // A drag from the panel that ends on the backdrop: the click lands on the backdrop.
    fireEvent.mouseDown(dialog.querySelector("h3")!);
    fireEvent.mouseUp(backdrop);
    fireEvent.click(backdrop);
    expect(screen.queryByRole("dialog")).not.toBeNull();
    // A drag from the backdrop into the panel: the click lands on the backdrop too, the two ends'
    // common ancestor.
    fireEvent.mouseDown(backdrop);
    fireEvent.mouseUp(dialog);
    fireEvent.click(backdrop);
    expect(screen.queryByRole("dialog")).not.toBeNull();
    await userEvent.click(backdrop);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("keep the focus in the panel: Tab and Shift+Tab go round, and Tab from the page enters it", async () => {
    const { controller } = await app();
    act(() => controller.store.set({ saveTemplateOpen: true }));
    const dialog = await screen.findByRole("dialog", { name: "Save as template" });
    await waitFor(() => expect(dialog.querySelector(".save-tpl-name")).not.toBeNull());
    const stops = tabStops(dialog).map((e) => e.getAttribute("aria-label") || e.textContent || (e as HTMLInputElement).type);
    // The close button, the name, the chosen visibility (one stop for the two), Cancel and Save.
    expect(stops).toEqual(["Close", "Template name", "radio", "Cancel", "Save template"]);
    const last = byText(dialog, "button", "Save template");
    last.focus();
    await userEvent.tab();
    expect(document.activeElement).toBe(screen.getByLabelText("Close"));
    await userEvent.tab({ shift: true });
    expect(document.activeElement).toBe(last);
    // From the page itself (a control that went away), Tab enters the panel.
    act(() => (document.activeElement as HTMLElement).blur());
    await userEvent.tab();
    expect(document.activeElement).toBe(screen.getByLabelText("Close"));
  });
});

describe("the undo toast", () => {
  it("follows the notes list in the page, names its key and undoes with Alt+Z from anywhere", async () => {
    const { container, controller, fake } = await app();
    await act(async () => controller.notesRail.deleteNote("b"));
    const toast = container.querySelector<HTMLElement>(".undo-toast")!;
    expect(toast.previousElementSibling?.className).toBe("notesrail");
    expect(toast.textContent).toBe("Deleted “Beta”UndoAlt+Z");
    expect(byText(toast, "button", "Undo").getAttribute("aria-keyshortcuts")).toBe("Alt+Z");
    // Alt+Z in the editor (or anywhere) undoes; the key does not reach the editor.
    const editor = container.querySelector<HTMLElement>("[contenteditable='true']")!;
    const key = new KeyboardEvent("keydown", { key: "z", code: "KeyZ", altKey: true, bubbles: true, cancelable: true });
    act(() => {
      editor.dispatchEvent(key);
    });
    expect(key.defaultPrevented).toBe(true);
    await waitFor(() => expect(fake.callsOf("restore_note")).toEqual([{ id: "b" }]));
    expect(container.querySelector(".undo-toast")).toBeNull();
    // Without a toast Alt+Z is left alone.
    const later = new KeyboardEvent("keydown", { key: "z", code: "KeyZ", altKey: true, bubbles: true, cancelable: true });
    act(() => {
      editor.dispatchEvent(later);
    });
    expect(later.defaultPrevented).toBe(false);
  });

  it("gives the focus back to the notes list when it goes while its button has it", async () => {
    const { container, controller } = await app();
    await act(async () => controller.notesRail.deleteNote("b"));
    act(() => byText(container, ".undo-toast button", "Undo").focus());
    // The toast's time is up.
    act(() => controller.store.set({ deletedNotes: [] }));
    expect(container.querySelector(".undo-toast")).toBeNull();
    expect((document.activeElement as HTMLElement).classList.contains("note-item")).toBe(true);
  });
});

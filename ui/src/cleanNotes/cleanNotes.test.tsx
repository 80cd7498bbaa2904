import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { renderApp } from "../testing/renderApp";

const status = (container: HTMLElement) => container.querySelector(".status-text")!.textContent;
const tab = (label: string) => screen.getByText(label, { selector: ".rail-tabs button" });

async function app(fuse: { status?: number; reply?: unknown } = { reply: { notes: "## Summary\n- agreed" } }) {
  const view = await renderApp({
    setup: (f) => {
      f.service["/ai/fuse"] = fuse;
      f.addNote({ id: "a", blocks: [{ type: "paragraph", content: "scratch" }] });
    },
  });
  // The autosave that follows the load has run, so nothing changes the scratch text under a test.
  await waitFor(() => expect(view.controller.store.get().scratchMarkdown).toBe("scratch\n"), { timeout: 3000 });
  return view;
}

describe("fuse", () => {
  it("asks for something to fuse when transcript and scratch notes are blank", async () => {
    const { fake, container, controller } = await app();
    act(() => controller.store.set({ transcriptText: "   ", scratchMarkdown: " \n", railTab: "notes" }));
    await userEvent.click(screen.getByText("Fuse notes"));
    expect(status(container)).toBe(
      "Nothing to fuse yet — hit “Start listening” to capture a meeting, or jot some notes in the notebook first.",
    );
    expect(tab("Transcript").className).toBe("active");
    expect(fake.callsOf("fuse_notes")).toEqual([]);
  });

  it("sends the scratch Markdown and transcript untrimmed and shows the result in the Notes tab", async () => {
    const { fake, container, controller } = await app();
    act(() => controller.store.set({ transcriptText: " talk ", scratchMarkdown: "notes\n" }));
    await userEvent.click(screen.getByText("Fuse notes"));
    expect(fake.callsOf("fuse_notes")).toEqual([{ scratch: "notes\n", transcript: " talk " }]);
    expect(tab("Notes").className).toBe("active");
    expect(tab("Notes").querySelector(".rail-dot")).not.toBeNull();
    expect(container.querySelector(".out.sm.clean-notes")!.textContent).toBe("## Summary\n- agreed");
  });

  it("keeps a failure in the panel behind ❌ without moving the tab, and says it on the status line until the next fuse", async () => {
    const { fake, container, controller } = await app({ status: 500, reply: { error: "fuse is down" } });
    act(() => controller.store.set({ transcriptText: "talk" }));
    const before = status(container);
    await userEvent.click(screen.getByText("Fuse notes"));
    expect(controller.store.get().cleanNotes).toBe("❌ fuse is down");
    expect(tab("Transcript").className).toBe("active");
    expect(tab("Notes").querySelector(".rail-dot")).not.toBeNull();
    // Seen from the Transcript tab too, and said at once.
    expect(status(container)).toBe("❌ fuse: fuse is down");
    expect(screen.getByRole("alert").textContent!.trim()).toBe("❌ fuse: fuse is down");
    // The next fuse takes the failure away as it starts; the line shows what it showed before.
    const release = fake.hold("fuse_notes");
    fake.service["/ai/fuse"] = { reply: { notes: "- clean" } };
    await userEvent.click(screen.getByText("Fuse notes"));
    expect(status(container)).toBe(before);
    release();
    await waitFor(() => expect(controller.store.get().cleanNotes).toBe("- clean"));
    expect(status(container)).toBe(before);
    await userEvent.click(screen.getByText("Clear"));
    expect(tab("Notes").querySelector(".rail-dot")).toBeNull();
  });

  it("never puts the error of a failed fuse into the note, also over earlier clean notes", async () => {
    const { fake, container, controller, editor } = await app();
    act(() => controller.store.set({ transcriptText: "talk" }));
    await userEvent.click(screen.getByText("Fuse notes"));
    expect(screen.getByText("Add to note")).toBeTruthy();
    fake.service["/ai/fuse"] = { status: 502, reply: { error: "bad gateway" } };
    await userEvent.click(screen.getByText("Fuse notes"));
    expect(controller.store.get().cleanNotes).toBe("❌ bad gateway");
    expect(container.querySelector(".clean-notes")!.textContent).toBe("❌ bad gateway");
    // Only Clear is offered; the actions themselves refuse too (a shortcut or a stale click).
    expect(screen.queryByText("Add to note")).toBeNull();
    expect(screen.queryByText("Replace")).toBeNull();
    const before = JSON.stringify(editor.document);
    await act(async () => controller.cleanNotes.addToNote());
    await act(async () => controller.cleanNotes.replaceNote());
    expect(JSON.stringify(editor.document)).toBe(before);
    // A fuse that succeeds again offers them again.
    fake.service["/ai/fuse"] = { reply: { notes: "- second" } };
    await userEvent.click(screen.getByText("Fuse notes"));
    expect(screen.getByText("Replace")).toBeTruthy();
  });

  it("runs one fuse at a time from the button and the shortcut", async () => {
    const { fake, controller } = await app();
    act(() => controller.store.set({ transcriptText: "talk" }));
    const release = fake.hold("fuse_notes");
    fireEvent.click(screen.getByText("Fuse notes"));
    expect((screen.getByText("Fusing…") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(document.body, { key: "F", ctrlKey: true, shiftKey: true });
    await act(async () => controller.cleanNotes.runFuse());
    await act(async () => release());
    expect(fake.callsOf("fuse_notes")).toHaveLength(1);
    expect(screen.getByText("Fuse notes")).toBeTruthy();
  });

  it.each([
    ["a transcript", "talk", "", 1],
    ["scratch notes only", "", "notes", 0],
    ["a blank transcript", "  ", "", 0],
  ])("Ctrl+Shift+F with %s fuses %i time(s) and always suppresses the key", async (_n, transcript, scratch, calls) => {
    const { fake, container, controller } = await app();
    act(() => controller.store.set({ transcriptText: transcript, scratchMarkdown: scratch }));
    const event = new KeyboardEvent("keydown", { key: "f", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true });
    await act(async () => document.body.dispatchEvent(event));
    expect(event.defaultPrevented).toBe(true);
    expect(fake.callsOf("fuse_notes")).toHaveLength(calls);
    if (transcript === "  ") expect(status(container)).toMatch(/^Nothing to fuse yet/);
  });
});

describe("putting clean notes into the note", () => {
  async function withCleanNotes(text: string) {
    const view = await app();
    act(() => view.controller.store.set({ cleanNotes: text, railTab: "notes" }));
    return view;
  }

  it("appends a dated section after the last block each time", async () => {
    const { editor, container } = await withCleanNotes("- agreed");
    await userEvent.click(screen.getByText("Add to note"));
    await userEvent.click(screen.getByText("Add to note"));
    const markdown = editor.blocksToMarkdownLossy();
    expect(markdown.startsWith("scratch\n")).toBe(true);
    expect(markdown.match(/## Meeting notes — .+/g)).toHaveLength(2);
    expect(editor.document.filter((b) => b.type === "bulletListItem")).toHaveLength(2);
    expect(status(container)).toBe("Added the clean notes to your note.");
  });

  it("replaces the whole note", async () => {
    const { editor, container } = await withCleanNotes("# Fresh\n\nonly this");
    await userEvent.click(screen.getByText("Replace"));
    expect(editor.blocksToMarkdownLossy()).toBe("# Fresh\n\nonly this\n");
    expect(status(container)).toBe("Replaced the note with the clean notes.");
  });

  it("drops media blocks so nothing is fetched from addresses in the service's text", async () => {
    const { editor } = await withCleanNotes(
      "Intro\n\n![tracker](https://tracker.example/pixel.png)\n\n- item\n\n  ![nested](https://x.example/a.png)\n\nend",
    );
    await userEvent.click(screen.getByText("Replace"));
    const types = JSON.stringify(editor.document);
    expect(types).not.toContain('"image"');
    expect(types).not.toContain("tracker.example");
    expect(editor.blocksToMarkdownLossy()).toContain("end");
  });

  it.each(["Add to note", "Replace"])("%s puts markup from the service into the note as text", async (button) => {
    const payload = '<img src="https://x.example/i.png" onerror="window.__pwned=1">';
    const { editor, container } = await withCleanNotes(`- ${payload}\n  - <svg onload="window.__pwned=1">\n\n| <script>x</script> |\n|---|`);
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    await userEvent.click(screen.getByText(button));
    const view = container.querySelector(".notebook")!;
    expect(view.querySelector("img, svg, script")).toBeNull();
    expect(view.textContent).toContain(payload);
    expect(view.textContent).toContain("<script>x</script>");
    expect(editor.document.some((b) => b.type === "bulletListItem" && b.children[0]?.type === "bulletListItem")).toBe(true);
    expect(fetchSpy).not.toHaveBeenCalled();
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it("shows service text as text, never as markup", async () => {
    const { container } = await withCleanNotes('<img src="https://x.example/i.png" onerror="alert(1)"><b>bold</b>');
    const box = container.querySelector(".clean-notes")!;
    expect(box.querySelector("img, b")).toBeNull();
    expect(box.textContent).toBe('<img src="https://x.example/i.png" onerror="alert(1)"><b>bold</b>');
  });
});

describe("the clean notes belong to no note", () => {
  const menuItem = (container: HTMLElement, name: string) =>
    [...container.querySelectorAll<HTMLElement>(".acct-menu .acct-org")].find(
      (o) => o.querySelector(".acct-org-name")?.textContent === name,
    )!;

  it("keep through opening another note, creating one and switching workspace and account", async () => {
    const { container, controller, fake } = await renderApp({
      setup: (f) => {
        f.service["/ai/fuse"] = { reply: { notes: "## Summary\n- agreed" } };
        f.signIn("bob@example.com", [{ id: "org-9", name: "Globex", slug: "globex", role: "member" }]);
        f.signIn("ann@example.com", [
          { id: "org-1", name: "Acme", slug: "acme", role: "owner" },
          { id: "org-2", name: "Acme sales", slug: "acme-sales", role: "member" },
        ]);
        f.addNote({ id: "b", title: "Beta", blocks: [{ type: "paragraph", content: "beta" }], updated: 1 });
        f.addNote({ id: "a", title: "Alpha", blocks: [{ type: "paragraph", content: "scratch" }], updated: 2 });
      },
    });
    await waitFor(() => expect(controller.store.get().openNoteId).toBe("a"));
    act(() => controller.store.set({ transcriptText: "we agreed" }));
    await userEvent.click(screen.getByText("Fuse notes"));
    await waitFor(() => expect(controller.store.get().cleanNotes).toBe("## Summary\n- agreed"));
    const kept = () => {
      expect(controller.store.get().cleanNotes).toBe("## Summary\n- agreed");
      expect(tab("Notes").querySelector(".rail-dot")).not.toBeNull();
    };

    // Another note.
    fireEvent.click([...container.querySelectorAll<HTMLElement>(".note-item")].find((r) => r.textContent?.includes("Beta"))!);
    await waitFor(() => expect(controller.store.get().openNoteId).toBe("b"));
    kept();
    // A new note.
    await userEvent.click(screen.getByText("New note"));
    await waitFor(() => expect(controller.store.get().openNoteId).not.toBe("b"));
    kept();
    // Another workspace of the account, then another account, through the account menu.
    for (const [name, email, orgId] of [
      ["Acme sales", "ann@example.com", "org-2"],
      ["Globex", "bob@example.com", "org-9"],
    ]) {
      await userEvent.click(container.querySelector<HTMLElement>(".acct-chip")!);
      await userEvent.click(menuItem(container, name));
      await waitFor(() => expect(controller.store.get().authSummary).toMatchObject({ email, orgId }));
      kept();
    }
    expect(fake.callsOf("fuse_notes")).toHaveLength(1);
    await userEvent.click(tab("Notes"));
    expect(container.querySelector(".out.sm.clean-notes")!.textContent).toBe("## Summary\n- agreed");
  });
});

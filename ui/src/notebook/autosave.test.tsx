import { act, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { renderApp } from "../testing/renderApp";

const para = (text: string) => ({ type: "paragraph" as const, content: text });

async function openedApp() {
  const app = await renderApp({ setup: (f) => f.addNote({ id: "a", title: "A", blocks: [para("start")] }) });
  await waitFor(() => expect(app.controller.store.get().openNoteId).toBe("a"));
  // Let the save that follows the load go by.
  await act(async () => {
    await new Promise((r) => setTimeout(r, 650));
  });
  app.fake.calls.length = 0;
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  return app;
}

describe("autosave", () => {
  it("saves once after 600 ms without changes and refreshes the scratch Markdown with it", async () => {
    const { fake, editor, controller } = await openedApp();
    for (const word of ["one", "two", "three"]) {
      act(() => {
        editor.insertBlocks([para(word)], editor.document[editor.document.length - 1], "after");
      });
      await act(async () => vi.advanceTimersByTime(500));
    }
    expect(fake.callsOf("save_note")).toEqual([]);
    expect(controller.store.get().scratchMarkdown).toBe("start\n");
    await act(async () => vi.advanceTimersByTime(100));
    expect(fake.callsOf("save_note")).toHaveLength(1);
    expect(fake.callsOf("save_note")[0]).toMatchObject({ id: "a", title: "start" });
    expect(controller.store.get().scratchMarkdown).toBe(editor.blocksToMarkdownLossy());
    expect(controller.store.get().scratchMarkdown).toContain("three");
  });

  it("saves a pending autosave at once when the window closes, and only once", async () => {
    const { fake, editor } = await openedApp();
    act(() => {
      editor.insertBlocks([para("last words")], editor.document[0], "after");
    });
    await act(async () => vi.advanceTimersByTime(100));
    expect(fake.callsOf("save_note")).toEqual([]);
    await act(async () => window.__brimnoteBeforeClose!());
    expect(fake.callsOf("save_note")).toHaveLength(1);
    expect(fake.callsOf("save_note")[0].blocks).toContain("last words");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(fake.callsOf("save_note")).toHaveLength(1);
    // Nothing pending: closing saves nothing more.
    await act(async () => window.__brimnoteBeforeClose!());
    expect(fake.callsOf("save_note")).toHaveLength(1);
  });

  it("ends the autosave without saving when the Markdown export fails", async () => {
    const { fake, editor, controller } = await openedApp();
    vi.spyOn(editor, "blocksToMarkdownLossy").mockImplementation(() => {
      throw new Error("export failed");
    });
    act(() => {
      editor.insertBlocks([para("more")], editor.document[0], "after");
    });
    await act(async () => vi.advanceTimersByTime(700));
    expect(fake.callsOf("save_note")).toEqual([]);
    expect(controller.store.get().scratchMarkdown).toBe("start\n");
  });
});

describe("a note that did not load", () => {
  it.each([true, false])("is not saved over by the autosave after it opens (signed in: %s)", async (signedIn) => {
    const { fake, controller, editor } = await renderApp({
      signedIn,
      setup: (f) => {
        f.addNote({ id: "broken", title: "Keep me", blocks: [] });
        f.overrides.load_note = () => "{cut off";
      },
    });
    await waitFor(() => expect(controller.store.get().openNoteId).toBe("broken"));
    if (!signedIn) {
      fake.signIn();
      await act(async () => controller.signInDone());
    }
    await act(async () => {
      await new Promise((r) => setTimeout(r, 800));
    });
    expect(fake.callsOf("save_note")).toEqual([]);
    act(() => {
      editor.insertBlocks([para("typed")], editor.document[0], "after");
    });
    await waitFor(() => expect(fake.callsOf("save_note")).toHaveLength(1), { timeout: 3000 });
    expect(fake.callsOf("save_note")[0].id).toBe("broken");
  });
});

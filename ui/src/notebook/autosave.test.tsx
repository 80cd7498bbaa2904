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

import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { flush, renderApp } from "../testing/renderApp";
import type { FakeBridge } from "../testing/fakeBridge";
import { KEYS_SETTLE_MS } from "./search";

const EMPTY_NOTEBOOK = "You don't have any notes with content yet — capture a meeting and fuse it first.";
const para = (text: string) => ({ type: "paragraph" as const, content: [{ type: "text" as const, text, styles: {} }] });

function notes(f: FakeBridge) {
  f.addNote({ id: "a", title: "Alpha", blocks: [para("budget talk with Ann")] });
  f.addNote({ id: "b", title: "", blocks: [para("the budget is tight")] });
  // The newest note opens at start and is saved again, its title taken from its first line.
  f.addNote({ id: "c", title: "Gamma", blocks: [para("Gamma"), para("nothing here")] });
}

async function app(setup: (f: FakeBridge) => void = notes) {
  const rendered = await renderApp({ setup });
  await waitFor(() => expect(rendered.controller.store.get().openNoteId).not.toBeNull());
  await flush();
  rendered.fake.calls.length = 0;
  return rendered;
}

const box = () => screen.getByPlaceholderText("Search or ask your notes…") as HTMLInputElement;
const askButton = () => screen.getByRole("button", { name: "Ask" }) as HTMLButtonElement;
const type = (text: string) => fireEvent.change(box(), { target: { value: text } });
const wait = (ms: number) => act(async () => void (await new Promise((r) => setTimeout(r, ms))));
// Once the pause has passed and the search has been asked for, its answer is in place after a flush.
async function searchAnswered(fake: FakeBridge) {
  await waitFor(() => expect(fake.callsOf("search_notes")).toHaveLength(1));
  await flush();
}

afterEach(() => vi.useRealTimers());

describe("search as the user types", () => {
  it("searches once per pause, with the query trimmed, and lists the hits with their snippets", async () => {
    const { fake, container } = await app();
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const tick = (ms: number) => act(async () => void vi.advanceTimersByTime(ms));
    type("b");
    await tick(150);
    type("bu");
    await tick(150);
    type("  bud get ");
    await tick(199);
    expect(fake.callsOf("search_notes")).toEqual([]);
    await tick(1);
    expect(fake.callsOf("search_notes")).toEqual([{ query: "bud get" }]);
    type(" budget ");
    await tick(200);
    vi.useRealTimers();
    await flush();
    expect(fake.callsOf("search_notes")).toEqual([{ query: "bud get" }, { query: "budget" }]);
    const view = container.querySelector(".search-view")!;
    await waitFor(() => expect(view.querySelector(".notes-group")!.textContent).toBe("2 matches"));
    const titles = [...view.querySelectorAll(".note-title")].map((e) => e.textContent);
    expect(titles.sort()).toEqual(["Alpha", "Untitled"]);
    expect(view.querySelector(".note-snippet")!.textContent).toContain("budget");
  });

  it.each([
    ["Gamma", "1 match", false],
    ["zzz", "0 matches", true],
  ])("counts %s as %s", async (query, heading, noMatch) => {
    const { fake, container } = await app();
    type(query);
    await searchAnswered(fake);
    expect(container.querySelector(".search-view .notes-group")!.textContent).toBe(heading);
    expect(container.querySelector(".search-view .notes-empty")?.textContent ?? null).toBe(
      noMatch ? "No text matches — hit “Ask” to have AI answer from your notes." : null,
    );
  });

  it("does nothing for a box of blanks: no request, no search view, Ask disabled, Enter ignored", async () => {
    const { fake, container } = await app();
    type("   ");
    await wait(260);
    expect(container.querySelector(".search-view")).toBeNull();
    expect(askButton().disabled).toBe(true);
    fireEvent.keyDown(box(), { key: "Enter" });
    await flush();
    expect(fake.callsOf("search_notes")).toEqual([]);
    expect(fake.callsOf("ask_notes")).toEqual([]);
  });

  it("applies a reply only when it answers the latest request", async () => {
    const { fake, controller } = await app();
    const release = fake.hold("search_notes");
    type("Alpha");
    await waitFor(() => expect(fake.callsOf("search_notes")).toHaveLength(1));
    type("Gamma");
    await waitFor(() => expect(controller.store.get().searchHits.map((h) => h.id)).toEqual(["c"]));
    release();
    await flush();
    expect(controller.store.get().searchHits.map((h) => h.id)).toEqual(["c"]);
    // A reply that arrives after the box was emptied shows nothing either.
    const late = fake.hold("search_notes");
    type("Alpha");
    await waitFor(() => expect(fake.callsOf("search_notes")).toHaveLength(3));
    type("");
    late();
    await flush();
    expect(controller.store.get().searchHits).toEqual([]);
  });

  it("treats a failing search as no hits", async () => {
    const { fake, container } = await app();
    fake.overrides.search_notes = () => {
      throw "disk error";
    };
    type("Alpha");
    await searchAnswered(fake);
    expect(container.querySelector(".search-view .notes-group")!.textContent).toBe("0 matches");
  });

  it("opens a hit's note, saving the typing of the open note first, and empties the box", async () => {
    const { fake, controller, editor, container } = await app();
    expect(controller.store.get().openNoteId).toBe("c");
    act(() => {
      editor.insertBlocks([para("typed just now")], editor.document[0], "after");
    });
    type("with Ann");
    await searchAnswered(fake);
    fireEvent.click(container.querySelector(".search-view .note-item")!);
    expect(box().value).toBe("");
    expect(container.querySelector(".search-view")).toBeNull();
    await waitFor(() => expect(controller.store.get().openNoteId).toBe("a"));
    const saves = fake.callsOf("save_note");
    expect(saves[0].id).toBe("c");
    expect(String(saves[0].blocks)).toContain("typed just now");
    expect(JSON.stringify(editor.document)).toContain("budget talk with Ann");
  });
});

describe("ask", () => {
  it("shows the answer as plain text under Answer, and the button returns to Ask", async () => {
    const { fake, container } = await app((f) => {
      notes(f);
      f.service["/ai/ask"] = (body) => ({ reply: { answer: `<img src=x onerror=alert(1)>\nfor: ${body.question}` } });
    });
    type("  what budget? ");
    // The region that says the answer is there, empty, before it arrives.
    const region = container.querySelector(".search-view [role=status]")!;
    expect(region.textContent).toBe("");
    fireEvent.keyDown(box(), { key: "Enter" });
    await waitFor(() => expect(container.querySelector(".ask-answer")).not.toBeNull());
    expect(container.querySelector(".ask-answer")!.parentElement).toBe(region);
    expect(fake.callsOf("ask_notes")).toEqual([{ query: "what budget?" }]);
    expect(container.querySelector(".ask-answer-h")!.textContent).toBe("Answer");
    const body = container.querySelector(".ask-answer-body")!;
    expect(body.textContent).toBe("<img src=x onerror=alert(1)>\nfor: what budget?");
    expect(body.querySelector("img")).toBeNull();
    expect(askButton().disabled).toBe(false);
    // One more character removes the answer at once.
    type("  what budget?x");
    expect(container.querySelector(".ask-answer")).toBeNull();
  });

  it("says so on an empty notebook without contacting the service", async () => {
    const { fake, container } = await app(() => {});
    type("anything");
    fireEvent.click(askButton());
    await waitFor(() => expect(container.querySelector(".ask-answer-body")!.textContent).toBe(EMPTY_NOTEBOOK));
    expect(fake.requests.filter((r) => r.path === "/ai/ask")).toEqual([]);
  });

  it("runs one ask at a time, and drops an answer once the box holds another question", async () => {
    const { fake, controller, container } = await app((f) => {
      notes(f);
      f.service["/ai/ask"] = (body) => ({ reply: { answer: `about ${body.question}` } });
    });
    const release = fake.hold("ask_notes");
    type("first");
    fireEvent.click(askButton());
    await flush();
    expect(screen.getByRole("button", { name: "…" })).toHaveProperty("disabled", true);
    fireEvent.keyDown(box(), { key: "Enter" });
    type("second");
    release();
    await waitFor(() => expect(controller.store.get().asking).toBe(false));
    expect(fake.callsOf("ask_notes")).toEqual([{ query: "first" }]);
    expect(container.querySelector(".ask-answer")).toBeNull();
    // Back to the question asked while the answer is on its way: the answer shows.
    const again = fake.hold("ask_notes");
    fireEvent.click(askButton());
    await flush();
    type("second?");
    type("second");
    again();
    await waitFor(() => expect(container.querySelector(".ask-answer-body")?.textContent).toBe("about second"));
  });

  it("shows an empty answer as no box", async () => {
    const { controller, container } = await app((f) => {
      notes(f);
      f.service["/ai/ask"] = { reply: { answer: "" } };
    });
    type("budget");
    fireEvent.click(askButton());
    await waitFor(() => expect(controller.store.get().asking).toBe(false));
    expect(container.querySelector(".ask-answer")).toBeNull();
    expect(askButton().textContent).toBe("Ask");
  });
});

describe("the hits list", () => {
  const MANY = 300;
  const manyNotes = (f: FakeBridge) => {
    for (let i = 0; i < MANY; i++) f.addNote({ id: `n${i}`, title: `Budget ${i}`, blocks: [para(`budget line ${i}`)] });
  };
  const hitList = () => screen.getByRole("listbox", { name: "Matching notes" });
  const options = () => within(hitList()).getAllByRole("option");
  const focused = () => (document.activeElement as HTMLElement).dataset.hitIndex;
  const key = (name: string) => fireEvent.keyDown(document.activeElement!, { key: name });

  async function searched(query = "budget") {
    const rendered = await app(manyNotes);
    type(query);
    await waitFor(() => expect(rendered.container.querySelector(".search-view .notes-group")!.textContent).toBe(`${MANY} matches`));
    return rendered;
  }

  it("draws a window of the hits, with one Tab stop that the arrows, the page keys, Home and End move", async () => {
    // The notes list shows 500 px: seven rows of 66, so a page moves six and the row moved from stays in sight.
    const height = vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("notes-list") ? 500 : 0;
    });
    onTestFinished(() => height.mockRestore());
    await searched();
    const drawn = options();
    expect(drawn.length).toBeGreaterThan(0);
    expect(drawn.length).toBeLessThan(60);
    const stops = () => options().filter((o) => o.tabIndex === 0);
    expect(stops()).toHaveLength(1);
    expect(stops()[0].dataset.hitIndex).toBe("0");
    expect(stops()[0].getAttribute("aria-selected")).toBe("true");

    act(() => stops()[0].focus());
    // [key, hit focused after it]
    for (const [name, index] of [
      ["ArrowUp", "0"],
      ["ArrowDown", "1"],
      ["ArrowDown", "2"],
      ["ArrowUp", "1"],
      ["End", String(MANY - 1)],
      ["ArrowDown", String(MANY - 1)],
      ["ArrowUp", String(MANY - 2)],
      ["PageDown", String(MANY - 1)],
      ["PageUp", String(MANY - 7)],
      ["Home", "0"],
      ["PageUp", "0"],
      ["PageDown", "6"],
      ["PageDown", "12"],
      ["ArrowUp", "11"],
      ["PageUp", "5"],
      ["PageUp", "0"],
    ] as const) {
      act(() => void key(name));
      await waitFor(() => expect(focused()).toBe(index));
      expect(stops().map((o) => o.dataset.hitIndex)).toEqual([index]);
      expect(options().length).toBeLessThan(60);
    }
    // Modified keys are not the list's.
    act(() => void fireEvent.keyDown(document.activeElement!, { key: "ArrowDown", shiftKey: true }));
    expect(focused()).toBe("0");
  });

  it("keeps the row of the keyboard's place drawn far down the list, with its own hit", async () => {
    await searched();
    act(() => options()[0].focus());
    act(() => void key("End"));
    await waitFor(() => expect(focused()).toBe(String(MANY - 1)));
    const row = document.activeElement as HTMLElement;
    expect(row.querySelector(".note-title")!.textContent).toBe(`Budget ${MANY - 1}`);
    expect(options().filter((o) => o.dataset.hitIndex === String(MANY - 1))).toEqual([row]);
  });

  it("opens the hit under Enter, empties the box and gives it the keyboard", async () => {
    const { controller } = await searched();
    act(() => options()[0].focus());
    act(() => void key("ArrowDown"));
    act(() => void key("ArrowDown"));
    await waitFor(() => expect(focused()).toBe("2"));
    const title = (document.activeElement as HTMLElement).querySelector(".note-title")!.textContent;
    act(() => void key("Enter"));
    expect(box().value).toBe("");
    expect(document.activeElement).toBe(box());
    await waitFor(() => expect(controller.store.get().openNoteId).toBe(title!.replace("Budget ", "n")));
  });

  it("starts a new result at its first hit", async () => {
    await searched();
    act(() => options()[0].focus());
    act(() => void key("End"));
    await waitFor(() => expect(focused()).toBe(String(MANY - 1)));
    act(() => box().focus());
    type("budget line");
    await wait(260);
    await waitFor(() => expect(options().filter((o) => o.tabIndex === 0).map((o) => o.dataset.hitIndex)).toEqual(["0"]));
  });
});

describe("ask reads the box", () => {
  it("waits for keys typed before the click that are still arriving, and asks at once after a pause", async () => {
    const { fake, controller } = await app((f) => {
      notes(f);
      f.service["/ai/ask"] = (body) => ({ reply: { answer: `about ${body.question}` } });
    });
    const key = (text: string, event = new KeyboardEvent("keydown", { key: text.slice(-1), bubbles: true })) => {
      fireEvent(box(), event);
      type(text);
    };
    // The page is still taking keys when the click comes: keys typed before it arrive after it.
    key("where is");
    const late = ["where is the", "where is the offsite?"].map(
      (text) => [text, new KeyboardEvent("keydown", { key: text.slice(-1), bubbles: true })] as const,
    );
    fireEvent(askButton(), new MouseEvent("click", { bubbles: true }));
    for (const [text, event] of late) key(text, event);
    expect(fake.callsOf("ask_notes")).toEqual([]);
    await waitFor(() => expect(fake.callsOf("ask_notes")).toEqual([{ query: "where is the offsite?" }]));
    await waitFor(() => expect(controller.store.get().asking).toBe(false));

    // Clicked a while after the last key: no wait.
    key("where is the offsite? x");
    await wait(KEYS_SETTLE_MS + 50);
    fireEvent.click(askButton());
    await flush();
    expect(fake.callsOf("ask_notes")).toEqual([{ query: "where is the offsite?" }, { query: "where is the offsite? x" }]);
  });

  it("sends the text the input holds at the click, even when the state has not caught up", async () => {
    const { fake, controller } = await app((f) => {
      notes(f);
      f.service["/ai/ask"] = (body) => ({ reply: { answer: `about ${body.question}` } });
    });
    type("where is the offsite");
    // The input holds more than the state has seen (keys the page had not handled yet).
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(box(), "where is the offsite this year?");
    fireEvent.click(askButton());
    await waitFor(() => expect(controller.store.get().asking).toBe(false));
    expect(fake.callsOf("ask_notes")).toEqual([{ query: "where is the offsite this year?" }]);
    expect(controller.store.get().searchText).toBe("where is the offsite this year?");
    expect(screen.getByText("about where is the offsite this year?")).toBeTruthy();
  });
});

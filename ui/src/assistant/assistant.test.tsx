import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { jurisdictionByCode } from "../consent/jurisdiction";
import { flush, renderApp } from "../testing/renderApp";
import type { FakeBridge } from "../testing/fakeBridge";
import { COMMITTED_STATUS, entitySummaryText } from "./assistant";
import { NO_SPEECH_TO_TEXT_DICTATION } from "../capture/capture";

type View = Awaited<ReturnType<typeof app>>;

const ECHO = (body: Record<string, unknown>) => {
  const messages = body.messages as { role: string; content: string }[];
  return { reply: { reply: ` re: ${messages[messages.length - 1].content} ` } };
};

async function app(setup?: (f: FakeBridge) => void) {
  const view = await renderApp({
    setup: (f) => {
      f.service["/ai/assistant"] = ECHO;
      f.addNote({ id: "a", blocks: [{ type: "paragraph", content: "the note" }] });
      setup?.(f);
    },
  });
  await waitFor(() => expect(view.controller.store.get().openNoteId).toBe("a"));
  // One-party consent, so dictation is not held by the consent gate unless a test asks for it.
  act(() => view.controller.store.set({ jurisdiction: jurisdictionByCode("VIC") }));
  return view;
}

async function toggle(view: View) {
  act(() => view.controller.assistant.toggleOpen());
  await flush();
  if (view.controller.store.get().assistantOpen) await waitFor(() => expect(view.container.querySelector(".asst")).not.toBeNull());
}

const input = () => document.querySelector(".asst-input") as HTMLTextAreaElement;
const button = (cls: string) => document.querySelector(`.asst .${cls}`) as HTMLButtonElement | null;
const bubbles = () => [...document.querySelectorAll(".asst-msg")].map((m) => `${m.className}|${m.textContent}`);

async function say(text: string) {
  fireEvent.change(input(), { target: { value: text } });
  fireEvent.keyDown(input(), { key: "Enter" });
  await flush();
}

describe("entitySummaryText", () => {
  it("writes a line per non-empty list, in order", () => {
    expect(
      entitySummaryText({
        companies: [{ id: "c", name: "Acme" }, { id: "d", name: "Beta" }],
        people: [
          { id: "p", name: "Ann", title: "", company: "Acme", companyId: "c" },
          { id: "q", name: "Bob", title: "", company: "", companyId: "" },
        ],
        deals: [
          { id: "x", title: "Rollout", status: "open", contactId: "" },
          { id: "y", title: "Plan", status: "", contactId: "" },
        ],
        projects: [{ id: "r", title: "Internal", status: "", companyId: "", contactId: "" }],
      }),
    ).toBe("Companies: Acme, Beta\nPeople: Ann (Acme), Bob\nDeals: Rollout [open], Plan\nProjects: Internal");
    expect(entitySummaryText({ companies: [], people: [], deals: [], projects: [{ id: "r", title: "P", status: "", companyId: "", contactId: "" }] })).toBe("Projects: P");
    expect(entitySummaryText({ companies: [], people: [], deals: [], projects: [] })).toBe("");
  });
});

describe("the conversation", () => {
  it("shows the empty state, sends a turn with the note and the CRM summary, and stores the thread", async () => {
    const view = await app();
    act(() =>
      view.controller.store.set({
        crmEntities: { companies: [{ id: "c", name: "Acme" }], people: [], deals: [], projects: [] },
      }),
    );
    await toggle(view);
    expect(view.container.querySelector(".workspace")!.className).toBe("workspace assistant-active");
    expect(view.container.querySelector(".asst-empty")!.textContent).toBe(
      "Think out loud with me —talk it through however you like (type or hit Voice), then Commit to transcript and I'll drop it into your transcript. Tidy it, hit Fuse for clean notes, and any contacts, tasks and deals go to Quorvane.\"I just got off a call with Acme, let me think through it…\"\"Help me plan my week\"\"What did I commit to last week?\"\"Prep me for my meeting with [a contact]\"",
    );
    expect(input().placeholder).toBe("Think out loud, ask, or plan…");
    expect(button("asst-send")!.disabled).toBe(true);
    expect(button("asst-clear")).toBeNull();
    await say("  hello  ");
    expect(view.fake.callsOf("assistant_turn")).toEqual([
      { messages: [{ role: "user", content: "hello" }], note: "the note\n", entities: "Companies: Acme" },
    ]);
    expect(bubbles()).toEqual(["asst-msg user|hello", "asst-msg assistant|re: hello"]);
    expect(view.fake.threads.get("a")).toEqual([
      { role: "user", content: "hello" },
      { role: "assistant", content: "re: hello" },
    ]);
    expect(input().value).toBe("");
  });

  it("uses the scratch thread without a note, and each note's own thread", async () => {
    const view = await app((f) => {
      f.threads.set("a", [{ role: "user", content: "kept for a" }]);
      f.threads.set("__scratch__", [{ role: "assistant", content: "scratch talk" }]);
    });
    await toggle(view);
    await waitFor(() => expect(bubbles()).toEqual(["asst-msg user|kept for a"]));
    act(() => view.controller.store.set({ openNoteId: null }));
    await waitFor(() => expect(bubbles()).toEqual(["asst-msg assistant|scratch talk"]));
    expect(view.fake.callsOf("load_thread")).toEqual([{ noteId: "a" }, { noteId: "__scratch__" }]);
    expect(view.fake.callsOf("save_thread")).toEqual([]);
  });

  it("shows a stored value that is not a list as an empty thread; the first turn replaces it", async () => {
    const view = await app((f) => f.threads.set("a", { not: "a list" }));
    await toggle(view);
    expect(view.container.querySelector(".asst-empty")).not.toBeNull();
    await say("first");
    expect(view.fake.threads.get("a")).toEqual([
      { role: "user", content: "first" },
      { role: "assistant", content: "re: first" },
    ]);
  });

  it.each([
    ["an empty reply", { reply: { reply: "  " } }],
    ["no reply member", { reply: { other: 1 } }],
  ])("%s gives the answer “…”", async (_n, reply) => {
    const view = await app((f) => (f.service["/ai/assistant"] = reply));
    await toggle(view);
    await say("x");
    expect(bubbles()).toEqual(["asst-msg user|x", "asst-msg assistant|…"]);
  });

  it("keeps a failed turn's message, stored as unanswered, and sends it with the next turn", async () => {
    const view = await app((f) => (f.service["/ai/assistant"] = { status: 500, reply: { error: "assistant <b>down</b>" } }));
    await toggle(view);
    await say("one");
    expect(view.container.querySelector(".asst-error")!.textContent).toBe("assistant <b>down</b>");
    expect(view.container.querySelector(".asst-error b")).toBeNull();
    expect(bubbles()).toEqual(["asst-msg user|oneNot answered — sent again with your next message"]);
    expect(view.fake.threads.get("a")).toEqual([{ role: "user", content: "one", error: "assistant <b>down</b>" }]);
    view.fake.service["/ai/assistant"] = ECHO;
    await say("two");
    // The service gets the messages only, the earlier one no longer marked.
    expect(view.fake.callsOf("assistant_turn")[1].messages).toEqual([
      { role: "user", content: "one" },
      { role: "user", content: "two" },
    ]);
    expect(view.container.querySelector(".asst-error")).toBeNull();
    expect(bubbles()).toEqual(["asst-msg user|one", "asst-msg user|two", "asst-msg assistant|re: two"]);
    expect(view.fake.threads.get("a")).toEqual([
      { role: "user", content: "one" },
      { role: "user", content: "two" },
      { role: "assistant", content: "re: two" },
    ]);
  });

  it("cuts a long error line to a label and carries the whole text on hover", async () => {
    const error = "assistant down: " + "x".repeat(400);
    const view = await app((f) => (f.service["/ai/assistant"] = { status: 500, reply: { error } }));
    await toggle(view);
    await say("one");
    const line = view.container.querySelector<HTMLElement>(".asst-error")!;
    expect([...line.textContent!].length).toBe(300);
    expect(line.title).toBe(error);
  });

  it("shows the service's text as text, line breaks kept", async () => {
    const payload = '<img src="https://x.example/i.png" onerror="window.__pwned=1">\n**bold**';
    const view = await app((f) => (f.service["/ai/assistant"] = { reply: { reply: payload } }));
    const fetchSpy = vi.spyOn(globalThis, "fetch");
    await toggle(view);
    await say("x");
    const bubble = view.container.querySelectorAll(".asst-bubble")[1] as HTMLElement;
    expect(bubble.textContent).toBe(payload);
    expect(bubble.style.whiteSpace).toBe("pre-wrap");
    expect(view.container.querySelector(".asst img, .asst strong")).toBeNull();
    expect(fetchSpy).not.toHaveBeenCalled();
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
  });

  it("sends nothing with Shift+Enter, and nothing before the stored thread is on view", async () => {
    const view = await app((f) => f.threads.set("a", [{ role: "user", content: "stored" }]));
    const release = view.fake.hold("load_thread");
    await toggle(view);
    fireEvent.change(input(), { target: { value: "early" } });
    expect(button("asst-send")!.disabled).toBe(true);
    fireEvent.keyDown(input(), { key: "Enter" });
    await act(async () => release());
    await flush();
    expect(bubbles()).toEqual(["asst-msg user|stored"]);
    fireEvent.keyDown(input(), { key: "Enter", shiftKey: true });
    await flush();
    expect(view.fake.callsOf("assistant_turn")).toEqual([]);
    await say("later");
    expect(view.fake.callsOf("assistant_turn")[0].messages).toEqual([
      { role: "user", content: "stored" },
      { role: "user", content: "later" },
    ]);
  });
});

describe("one turn per thread", () => {
  it("shows the typing bubble and refuses another send while a reply is awaited", async () => {
    const view = await app();
    await toggle(view);
    const release = view.fake.hold("assistant_turn");
    await say("one");
    expect(bubbles()).toEqual(["asst-msg user|one", "asst-msg assistant|…"]);
    expect(view.container.querySelector(".asst-typing")).not.toBeNull();
    expect(input().disabled).toBe(true);
    expect(button("asst-send")!.disabled).toBe(true);
    expect(view.controller.assistant.sendTurn("a", [], "two")).toBe(false);
    await act(async () => release());
    await flush();
    expect(view.fake.callsOf("assistant_turn")).toHaveLength(1);
    expect(input().disabled).toBe(false);
  });

  it("keeps the awaited turn across closing and reopening: no second send, and the reply lands", async () => {
    const view = await app();
    await toggle(view);
    const release = view.fake.hold("assistant_turn");
    await say("one");
    await toggle(view);
    expect(view.container.querySelector(".asst")).toBeNull();
    await toggle(view);
    await waitFor(() => expect(bubbles()).toEqual(["asst-msg user|one", "asst-msg assistant|…"]));
    expect(button("asst-send")!.disabled).toBe(true);
    fireEvent.keyDown(input(), { key: "Enter" });
    await act(async () => release());
    await flush();
    expect(bubbles()).toEqual(["asst-msg user|one", "asst-msg assistant|re: one"]);
    expect(view.fake.callsOf("assistant_turn")).toHaveLength(1);
    await say("two");
    expect(view.fake.threads.get("a")).toEqual([
      { role: "user", content: "one" },
      { role: "assistant", content: "re: one" },
      { role: "user", content: "two" },
      { role: "assistant", content: "re: two" },
    ]);
  });

  it("stores a reply that arrives after the panel was closed", async () => {
    const view = await app();
    await toggle(view);
    const release = view.fake.hold("assistant_turn");
    await say("one");
    await toggle(view);
    await act(async () => release());
    await flush();
    expect(view.fake.threads.get("a")).toEqual([
      { role: "user", content: "one" },
      { role: "assistant", content: "re: one" },
    ]);
  });

  it("says on the status line when the conversation could not be stored, and keeps it on view", async () => {
    const view = await app();
    view.fake.overrides.save_thread = () => {
      throw "No space left on device";
    };
    await toggle(view);
    await say("one");
    await flush();
    expect(bubbles()).toEqual(["asst-msg user|one", "asst-msg assistant|re: one"]);
    expect(view.controller.store.get().statusText).toBe("❌ Couldn't save the conversation: No space left on device");
  });

  it("drops a reply that arrives after Clear conversation, so the thread stays cleared", async () => {
    const view = await app((f) => f.threads.set("a", [{ role: "user", content: "old" }]));
    await toggle(view);
    await waitFor(() => expect(bubbles()).toEqual(["asst-msg user|old"]));
    const release = view.fake.hold("assistant_turn");
    await say("one");
    await userEvent.click(screen.getByText("Clear conversation"));
    expect(view.container.querySelector(".asst-empty")).not.toBeNull();
    expect(view.container.querySelector(".asst-typing")).toBeNull();
    await act(async () => release());
    await flush();
    expect(view.fake.threads.get("a")).toEqual([]);
    expect(view.container.querySelector(".asst-empty")).not.toBeNull();
    expect(view.fake.callsOf("save_thread")).toEqual([{ noteId: "a", messages: [] }]);
  });
});

describe("commit to transcript", () => {
  const four = [
    { role: "user", content: "a" },
    { role: "assistant", content: "b" },
    { role: "user", content: "c" },
    { role: "assistant", content: "d" },
  ];

  it("shows the nudge from the fourth message on, and not while a reply is awaited", async () => {
    const view = await app((f) => f.threads.set("a", four.slice(0, 2)));
    await toggle(view);
    await waitFor(() => expect(bubbles()).toHaveLength(2));
    const release = view.fake.hold("assistant_turn");
    await say("c");
    expect(bubbles()).toHaveLength(4);
    expect(button("asst-nudge")).toBeNull();
    await act(async () => release());
    await flush();
    expect(button("asst-nudge")!.textContent).toBe("Done thinking? Commit this to your transcript →");
  });

  it.each([
    ["an empty transcript", "", "Me: a\n\nAssistant: b\n\nMe: c\n\nAssistant: d"],
    ["a transcript", "  earlier talk \n", "earlier talk\n\nMe: a\n\nAssistant: b\n\nMe: c\n\nAssistant: d"],
  ])("with %s: closes the assistant, opens the Transcript tab and keeps the thread", async (_n, before, after) => {
    const view = await app((f) => f.threads.set("a", four));
    act(() => view.controller.store.set({ transcriptText: before, railTab: "notes" }));
    await toggle(view);
    await waitFor(() => expect(bubbles()).toHaveLength(4));
    await userEvent.click(button("asst-nudge")!);
    expect(view.controller.store.get()).toMatchObject({ transcriptText: after, assistantOpen: false, railTab: "transcript" });
    expect(view.container.querySelector(".status-text")!.textContent).toBe(COMMITTED_STATUS);
    expect(view.container.querySelector(".notebook")).not.toBeNull();
    expect(view.fake.threads.get("a")).toEqual(four);
    await toggle(view);
    await waitFor(() => expect(bubbles()).toHaveLength(4));
  });

  it("is disabled while a meeting capture runs or finishes, since its stop would overwrite the transcript", async () => {
    const view = await app((f) => f.threads.set("a", four));
    await toggle(view);
    await waitFor(() => expect(bubbles()).toHaveLength(4));
    for (const state of [{ listening: true }, { listening: false, working: true }]) {
      act(() => view.controller.store.set(state));
      expect(button("asst-distil")!.disabled).toBe(true);
      expect(button("asst-nudge")!.disabled).toBe(true);
      fireEvent.click(button("asst-distil")!);
      await flush();
      expect(view.controller.store.get().assistantOpen).toBe(true);
    }
    act(() => view.controller.store.set({ working: false }));
    fireEvent.click(button("asst-distil")!);
    await flush();
    expect(view.controller.store.get().transcriptText).toContain("Me: a");
  });
});

describe("voice dictation", () => {
  it("gathers chunks while dictating, then the stop's transcript joins the typed text", async () => {
    const view = await app();
    await toggle(view);
    fireEvent.change(input(), { target: { value: "  typed  " } });
    await userEvent.click(screen.getByText("Voice", { selector: ".asst-mic" }));
    expect(view.fake.capturing).toBe(true);
    expect(view.controller.store.get()).toMatchObject({ dictating: true, dictationActive: true });
    expect(button("asst-mic")!.className).toBe("asst-mic on");
    act(() => view.fake.emit("transcript-chunk", "first part"));
    act(() => view.fake.emit("transcript-chunk", "second"));
    expect(view.controller.store.get().transcriptText).toBe("");
    expect(input().value).toBe("typed first part second");
    expect(input().readOnly).toBe(true);
    expect(input().placeholder).toBe("Listening…");
    expect(button("asst-send")!.disabled).toBe(true);
    fireEvent.keyDown(input(), { key: "Enter" });
    view.fake.stopResult = { ...view.fake.stopResult, transcript: "  the whole dictation  " };
    await userEvent.click(screen.getByText("● Stop"));
    expect(input().value).toBe("typed the whole dictation");
    expect(view.controller.store.get()).toMatchObject({ dictating: false, dictationActive: false, dictationBuffer: "" });
    expect(view.fake.callsOf("assistant_turn")).toEqual([]);
    expect(button("asst-send")!.disabled).toBe(false);
  });

  it("keeps the chunks when the stop brings no text, and keeps dictating while the assistant is closed", async () => {
    const view = await app();
    await toggle(view);
    await userEvent.click(screen.getByText("Voice", { selector: ".asst-mic" }));
    await toggle(view);
    act(() => view.fake.emit("transcript-chunk", "said while closed"));
    await toggle(view);
    expect(screen.getByText("● Stop")).toBeTruthy();
    expect(input().value).toBe("said while closed");
    await userEvent.click(screen.getByText("● Stop"));
    expect(input().value).toBe("said while closed");
    expect(view.container.querySelector(".status-text")!.textContent).not.toMatch(/❌|⚠️/);
  });

  it.each([
    ["no speech-to-text program (the recording came back)", { wav_base64: "UklGRg==", sample_count: 32000 }, [], true],
    ["a live capture that heard nothing", { wav_base64: "", sample_count: 0 }, [], false],
    ["no program, but chunks arrived", { wav_base64: "UklGRg==", sample_count: 32000 }, ["said"], false],
  ])("a stop without text, with %s, says why only when no program is set up", async (_case, stop, chunks, warned) => {
    const view = await app();
    await toggle(view);
    await userEvent.click(screen.getByText("Voice", { selector: ".asst-mic" }));
    for (const chunk of chunks) act(() => view.fake.emit("transcript-chunk", chunk));
    view.fake.stopResult = { ...view.fake.stopResult, transcript: "", seconds: 2, mic_active: true, ...stop };
    await userEvent.click(screen.getByText("● Stop"));
    const line = view.container.querySelector(".status-text")!.textContent;
    if (warned) expect(line).toBe(NO_SPEECH_TO_TEXT_DICTATION);
    else expect(line).not.toMatch(/speech-to-text/);
    expect(input().value).toBe(chunks.join(" "));
    expect(view.controller.store.get()).toMatchObject({ dictating: false, dictationActive: false });
  });

  it("is refused with the Start button's consent text where everyone must consent", async () => {
    const view = await app();
    act(() => view.controller.store.set({ jurisdiction: jurisdictionByCode("NSW"), consented: false }));
    await toggle(view);
    await userEvent.click(screen.getByText("Voice", { selector: ".asst-mic" }));
    const refusal = "⚠️ New South Wales needs everyone's consent — confirm the consent box above first.";
    expect(view.container.querySelector(".status-text")!.textContent).toBe(refusal);
    expect(view.fake.callsOf("start_capture")).toEqual([]);
    expect(view.controller.store.get()).toMatchObject({ dictating: false, dictationActive: false });
    // The same text as the meeting's Start.
    act(() => view.controller.setStatus(""));
    await act(async () => view.controller.capture.startListening());
    expect(view.container.querySelector(".status-text")!.textContent).toBe(refusal);
    act(() => view.controller.store.set({ consented: true }));
    await userEvent.click(screen.getByText("Voice", { selector: ".asst-mic" }));
    expect(view.fake.callsOf("start_capture")).toHaveLength(1);
  });

  it("clears its flags when the capture cannot start", async () => {
    const view = await app((f) => (f.captureStartError = "no capturable audio devices"));
    await toggle(view);
    await userEvent.click(screen.getByText("Voice", { selector: ".asst-mic" }));
    expect(screen.getByText("Voice", { selector: ".asst-mic" })).toBeTruthy();
    expect(view.controller.store.get()).toMatchObject({ dictating: false, dictationActive: false });
  });

  it("is disabled during a meeting capture, and a meeting cannot start during dictation", async () => {
    const view = await app();
    await toggle(view);
    act(() => view.controller.store.set({ listening: true }));
    expect(button("asst-mic")!.disabled).toBe(true);
    expect(button("asst-mic")!.title).toBe("Stop the meeting recorder to dictate");
    await act(async () => view.controller.assistant.toggleDictation());
    expect(view.fake.callsOf("start_capture")).toEqual([]);
    act(() => view.controller.store.set({ listening: false }));
    expect(button("asst-mic")!.title).toBe("Rather talk? Dictate — transcribed on-device");
    await userEvent.click(screen.getByText("Voice", { selector: ".asst-mic" }));
    act(() => view.fake.emit("toggle-listen"));
    await flush();
    expect(view.controller.store.get().listening).toBe(false);
    expect(view.container.querySelector(".status-text")!.textContent).toBe("Stop voice dictation in the Assistant first.");
    expect(view.fake.callsOf("start_capture")).toHaveLength(1);
  });

  it("does not start while a meeting capture is still starting", async () => {
    const view = await app();
    await toggle(view);
    const release = view.fake.hold("start_capture");
    const meeting = view.controller.capture.startListening();
    await act(async () => view.controller.assistant.toggleDictation());
    await act(async () => release());
    await act(async () => meeting);
    expect(view.fake.callsOf("start_capture")).toHaveLength(1);
    expect(view.controller.store.get()).toMatchObject({ listening: true, dictationActive: false });
  });
});

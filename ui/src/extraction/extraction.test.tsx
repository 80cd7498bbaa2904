import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { flush, renderApp } from "../testing/renderApp";
import type { FakeBridge, ServiceStub } from "../testing/fakeBridge";
import { createdText, entityLinks, foundText, NOTHING_TO_EXTRACT, OUT_OF_CREDITS, reviewAddress } from "./extraction";
import type { Contact } from "./state";

const status = (container: HTMLElement) => container.querySelector(".status-text")!.textContent;
const contact = (c: Partial<Contact>): Contact => ({ name: "", role: "", company: "", email: "", phone: "", context: "", ...c });

const FOUND = {
  contacts: [
    { name: "Ann Lee", role: "CTO", company: "Acme", email: "ann@acme.example", phone: "", context: "met at <b>expo</b>" },
    { name: "", company: "Beta", email: "x@beta.example" },
  ],
  tasks: [{ title: "Send pricing", owner: "me", due: "" }],
  deal_signals: [
    { summary: "Rollout", value: "$40k", stage: "" },
    { summary: "Support plan", value: "", stage: "proposal" },
  ],
};

async function app(service: Record<string, ServiceStub> = {}, setup?: (f: FakeBridge) => void) {
  const view = await renderApp({
    setup: (f) => {
      f.service["/ai/extract"] = { reply: FOUND };
      f.service["/crm/ingest"] = { reply: { created: { contacts: [{ id: "p1" }, { id: "p2" }] } } };
      f.service["/tollwick/draft"] = { reply: { reviewUrl: "https://quotes.example/review/q-1" } };
      f.service["/crm/entities"] = { reply: { companies: [], people: [], deals: [], projects: [] } };
      Object.assign(f.service, service);
      f.addNote({ id: "a", blocks: [{ type: "paragraph", content: "scratch" }] });
      setup?.(f);
    },
  });
  await waitFor(() => expect(view.controller.store.get().openNoteId).toBe("a"));
  // The autosave that follows the load has run, so nothing changes the scratch text under a test.
  await waitFor(() => expect(view.controller.store.get().scratchMarkdown).toBe("scratch\n"), { timeout: 3000 });
  return view;
}

async function extract(view: Awaited<ReturnType<typeof app>>, transcript = "we met Ann") {
  act(() => view.controller.store.set({ transcriptText: transcript }));
  await act(async () => view.controller.extraction.runExtraction());
  await flush();
}

describe("texts", () => {
  it.each([
    [[1, 1, 1], "Found 1 person, 1 to-do, 1 opportunity."],
    [[0, 2, 0], "Found 0 people, 2 to-dos, 0 opportunities."],
    [[3, 0, 2], "Found 3 people, 0 to-dos, 2 opportunities."],
  ])("counts %j", ([c, t, d], text) => {
    const list = (n: number) => Array.from({ length: n }, () => ({}) as never);
    expect(foundText({ contacts: list(c), tasks: list(t), deal_signals: list(d) })).toBe(text);
  });

  it("words the created count", () => {
    expect([0, 1, 2].map(createdText)).toEqual([
      "✓ Created 0 contacts in Quorvane (Brimnote Test).",
      "✓ Created 1 contact in Quorvane (Brimnote Test).",
      "✓ Created 2 contacts in Quorvane (Brimnote Test).",
    ]);
  });

  it.each([
    ["names first, then companies; trailing spaces merge, case does not", [contact({ name: "Ann", company: "Acme " }), contact({ name: "Bob", company: "Acme" }), contact({ company: "acme" })], ["Ann", "Bob", "Acme", "acme"]],
    ["a name equal to its company gives one entry", [contact({ name: "Solo", company: "Solo" })], ["Solo"]],
    ["blank names and companies give nothing", [contact({ name: "  ", company: "" })], []],
  ])("entity links: %s", (_n, contacts, links) => {
    expect(entityLinks(contacts)).toEqual(links);
  });

  it.each([
    ["https://q.example/r/1", true],
    ["http://127.0.0.1:5/review/q", true],
    ["HTTPS://Q.EXAMPLE/", true],
    ["javascript:alert(1)", false],
    ["file:///etc/passwd", false],
    ["//q.example/x", false],
    ["https://", false],
    [42, false],
  ])("review address %s allowed: %s", (value, ok) => {
    expect(reviewAddress(value) !== null).toBe(ok);
  });
});

describe("running an extraction", () => {
  it("asks for something first when transcript, clean notes and scratch notes are blank", async () => {
    const view = await app();
    act(() => view.controller.store.set({ transcriptText: " ", cleanNotes: "\n", scratchMarkdown: " ", scratchNoteId: "a" }));
    await userEvent.click(screen.getByText("→ Send to Quorvane"));
    expect(status(view.container)).toBe(NOTHING_TO_EXTRACT);
    expect(screen.getByText("Extract").className).toBe("active");
    expect(view.fake.callsOf("extract_entities")).toEqual([]);
    await waitFor(() => expect(view.container.querySelector(".rail-steps")).not.toBeNull());
    expect(view.container.querySelector(".rail-steps")!.textContent).toBe(
      "Nothing to extract yet. First:Start listening to capture a meeting (or type notes in the notebook)Fuse notes to clean it upthen Send to Quorvane — I’ll pull out the contacts, tasks & deals",
    );
  });

  it("shows the review, stores the links on the note and reloads the notes list", async () => {
    const view = await app();
    act(() => view.controller.store.set({ cleanNotes: " clean ", railTab: "send" }));
    await waitFor(() => expect(view.container.querySelector(".rail-body .rail-hint")).not.toBeNull());
    expect(view.container.querySelector(".rail-body .rail-hint")!.textContent).toBe(
      "Ready — hit “→ Send to Quorvane” (top right) to pull the contacts, tasks & deals out of this note.",
    );
    const scratch = view.controller.store.get().scratchMarkdown;
    await extract(view, " talk ");
    expect(view.fake.callsOf("extract_entities")).toEqual([{ scratch, transcript: " talk ", notes: " clean " }]);
    expect(view.fake.callsOf("save_note_entities")).toEqual([{ id: "a", entities: ["Ann Lee", "Acme", "Beta"] }]);
    expect(view.fake.notes.get("a")!.entities).toEqual(["Ann Lee", "Acme", "Beta"]);
    expect(view.controller.store.get().notes.find((n) => n.id === "a")!.entities).toEqual(["Ann Lee", "Acme", "Beta"]);
    const panel = view.container.querySelector(".rail-body .panel.qvpanel")!;
    expect(panel.querySelector(".found")!.textContent).toBe("Found 2 people, 1 to-do, 2 opportunities.");
    const groups = [...panel.querySelectorAll(".grp")].map((g) => [
      g.querySelector(".grp-h")!.textContent,
      ...[...g.querySelectorAll(".ent")].map((e) =>
        [...e.querySelectorAll(".tag, .ent-t, .ent-s, .ent-c, button")].map((x) => `${x.className}=${x.textContent}`).join("|"),
      ),
    ]);
    expect(groups).toEqual([
      [
        "Contacts",
        "tag ct=→ Contact|ent-t=Ann Lee|ent-s=CTO · Acme · ann@acme.example|ent-c=met at <b>expo</b>",
        "tag ct=→ Contact|ent-t=(unnamed)|ent-s=Beta · x@beta.example",
      ],
      ["Action items", "tag tk=→ Task|ent-t=Send pricing|ent-s=owner: me"],
      [
        "Opportunities",
        "ent-t=Rollout|ent-s=value: $40k|tag dl=→ Deal|btn ghost sm=Draft a quote",
        "ent-t=Support plan|ent-s=stage: proposal|tag dl=→ Deal|btn ghost sm=Draft a quote",
      ],
    ]);
    // Service text stays text.
    expect(panel.querySelector("b")).toBeNull();
    expect(screen.getByText("Extract").querySelector(".rail-dot")).not.toBeNull();
    expect(panel.lastElementChild!.textContent).toBe("Updates existing contacts — won't create duplicates if you re-send.");
  });

  it("reports a failure on the status line and keeps the hint", async () => {
    const view = await app({ "/ai/extract": { status: 500, reply: { error: "extract is down" } } });
    await extract(view);
    expect(status(view.container)).toBe("❌ extract: extract is down");
    expect(view.controller.store.get()).toMatchObject({ extraction: null, extracting: false, railTab: "send" });
    expect(view.fake.callsOf("save_note_entities")).toEqual([]);
  });

  it("shows the review even when storing the links fails, and says the links were not stored", async () => {
    const view = await app();
    view.fake.overrides.save_note_entities = () => {
      throw "disk full";
    };
    await extract(view);
    expect(view.container.querySelector(".found")).not.toBeNull();
    expect(view.fake.notes.get("a")!.entities).toEqual([]);
    expect(view.controller.store.get().statusText).toBe("❌ Couldn't link the contacts to the note: disk full");
  });

  it("stores the links on the note the scratch notes came from, not on a note opened since", async () => {
    const view = await app({}, (f) => f.addNote({ id: "b", updated: 1, blocks: [{ type: "paragraph", content: "other" }] }));
    // Typed into "a", then "b" opened before the autosave ran: the switch saves "a" first.
    act(() => view.editor.insertBlocks([{ type: "paragraph", content: "Ann" }], view.editor.document[0], "after"));
    await act(async () => void (await view.controller.notebook.switchToNote("b")));
    expect(view.controller.store.get()).toMatchObject({ openNoteId: "b", scratchNoteId: "a" });
    const release = view.fake.hold("extract_entities");
    act(() => view.controller.store.set({ transcriptText: "talk" }));
    const run = view.controller.extraction.runExtraction();
    await act(async () => release());
    await act(async () => run);
    expect(view.fake.callsOf("extract_entities")[0].scratch).toContain("Ann");
    expect(view.fake.callsOf("save_note_entities")).toEqual([{ id: "a", entities: ["Ann Lee", "Acme", "Beta"] }]);
    expect(view.fake.notes.get("b")!.entities).toEqual([]);
  });

  it("stores nothing when no note is open or the contacts give no links", async () => {
    const view = await app({ "/ai/extract": { reply: { contacts: [{ name: " " }], tasks: [{ title: "t" }] } } });
    await extract(view);
    expect(view.container.querySelector(".found")!.textContent).toBe("Found 1 person, 1 to-do, 0 opportunities.");
    act(() => view.controller.store.set({ openNoteId: null, scratchNoteId: null }));
    view.fake.service["/ai/extract"] = { reply: FOUND };
    await extract(view);
    expect(view.fake.callsOf("save_note_entities")).toEqual([]);
  });

  it.each([
    ["a transcript", { transcriptText: "t" }, 1],
    ["clean notes", { cleanNotes: "n" }, 1],
    ["scratch notes only", { scratchMarkdown: "typed" }, 0],
  ])("Ctrl+Shift+D with %s extracts %s time(s); the button extracts from scratch notes", async (_n, state, calls) => {
    const view = await app();
    act(() => view.controller.store.set({ transcriptText: "", cleanNotes: "", ...state }));
    const event = new KeyboardEvent("keydown", { key: "D", ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true });
    await act(async () => document.body.dispatchEvent(event));
    await flush();
    expect(event.defaultPrevented).toBe(true);
    expect(view.fake.callsOf("extract_entities")).toHaveLength(calls);
    if (calls === 0) {
      await userEvent.click(screen.getByText("→ Send to Quorvane"));
      await waitFor(() => expect(view.fake.callsOf("extract_entities")).toHaveLength(1));
    }
  });

  it("runs one extraction at a time and shows “Reading…” meanwhile", async () => {
    const view = await app();
    act(() => view.controller.store.set({ transcriptText: "t" }));
    const release = view.fake.hold("extract_entities");
    fireEvent.click(screen.getByText("→ Send to Quorvane"));
    const button = screen.getByText("Reading…") as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    fireEvent.keyDown(window, { key: "d", ctrlKey: true, shiftKey: true });
    await act(async () => view.controller.extraction.runExtraction());
    await act(async () => release());
    await flush();
    expect(view.fake.callsOf("extract_entities")).toHaveLength(1);
    expect(screen.getByText("→ Send to Quorvane")).toBeTruthy();
  });

  it("cuts long service texts to a label and carries the whole of each on hover", async () => {
    const long = (word: string) => `${word} ${"w".repeat(400)}`;
    const view = await app({
      "/ai/extract": {
        reply: {
          contacts: [{ name: long("name"), role: long("role"), context: long("context") }],
          tasks: [{ title: long("task"), owner: long("owner") }],
          deal_signals: [{ summary: long("deal"), value: long("value") }],
        },
      },
      "/crm/ingest": { status: 500, reply: { error: long("ingest failed") } },
      "/tollwick/draft": { status: 500, reply: { error: long("draft failed") } },
    });
    await extract(view);
    await userEvent.click(screen.getByText("Confirm & create"));
    await userEvent.click(screen.getByText("Draft a quote"));
    await waitFor(() => expect(view.container.querySelectorAll(".landed")).toHaveLength(2));
    const lines = [...view.container.querySelectorAll<HTMLElement>(".ent-t, .ent-s, .ent-c, .landed")];
    expect(lines).toHaveLength(9);
    for (const line of lines) {
      expect([...line.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join("").length).toBeLessThanOrEqual(300);
      expect(line.title.length).toBeGreaterThan(400);
      expect(line.textContent!.endsWith("…") || line.querySelector("a") !== null).toBe(true);
    }
  });

  it("Clear and Re-extract empty the review and its result lines", async () => {
    const view = await app();
    await extract(view);
    await userEvent.click(screen.getByText("Confirm & create"));
    await screen.findByText("✓ Created 2 contacts in Quorvane (Brimnote Test).");
    await userEvent.click(screen.getAllByText("Draft a quote")[0]);
    await screen.findByText("Review it →");
    const release = view.fake.hold("extract_entities");
    fireEvent.click(screen.getByText("Re-extract"));
    expect(view.controller.store.get()).toMatchObject({ extraction: null, sendResult: "", quoteResult: null });
    await act(async () => release());
    await flush();
    expect(view.container.querySelector(".found")).not.toBeNull();
    expect(screen.queryByText("Review it →")).toBeNull();
    await userEvent.click(screen.getByText("Clear"));
    expect(screen.getByText("Extract").querySelector(".rail-dot")).toBeNull();
    expect(view.container.querySelector(".rail-body .rail-hint")!.textContent).toMatch(/^Ready — hit/);
  });
});

describe("confirm & create", () => {
  it("sends the whole extraction, shows the count and reloads the CRM records", async () => {
    const view = await app();
    await extract(view);
    const entitiesCalls = view.fake.callsOf("qv_entities").length;
    await userEvent.click(screen.getByText("Confirm & create"));
    await screen.findByText("✓ Created 2 contacts in Quorvane (Brimnote Test).");
    expect(view.fake.callsOf("send_to_qv")).toEqual([{ entities: view.controller.store.get().extraction }]);
    expect(view.container.querySelector(".qvconfirm .landed")!.textContent).toBe(
      "✓ Created 2 contacts in Quorvane (Brimnote Test).",
    );
    await waitFor(() => expect(view.fake.callsOf("qv_entities").length).toBe(entitiesCalls + 1));
  });

  it.each([
    ["a reply without `created`", { reply: { ok: true } }, "✓ Created 0 contacts in Quorvane (Brimnote Test)."],
    ["one contact created", { reply: { created: { contacts: [{}] } } }, "✓ Created 1 contact in Quorvane (Brimnote Test)."],
    ["a failure", { status: 502, reply: { error: "CRM <i>down</i>" } }, "❌ CRM <i>down</i>"],
  ])("%s", async (_n, reply, line) => {
    const view = await app({ "/crm/ingest": reply });
    await extract(view);
    await userEvent.click(screen.getByText("Confirm & create"));
    await waitFor(() => expect(view.container.querySelector(".qvconfirm .landed")!.textContent).toBe(line));
    expect(view.container.querySelector(".qvconfirm i")).toBeNull();
    expect((screen.getByText("Confirm & create") as HTMLButtonElement).disabled).toBe(false);
  });

  it("stays disabled without contacts, and shows “Creating…” while sending", async () => {
    const view = await app({ "/ai/extract": { reply: { tasks: [{ title: "t" }], deal_signals: [{ summary: "d" }] } } });
    await extract(view);
    expect((screen.getByText("Confirm & create") as HTMLButtonElement).disabled).toBe(true);
    view.fake.service["/ai/extract"] = { reply: FOUND };
    await extract(view);
    const release = view.fake.hold("send_to_qv");
    fireEvent.click(screen.getByText("Confirm & create"));
    expect((screen.getByText("Creating…") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => release());
    await screen.findByText("✓ Created 2 contacts in Quorvane (Brimnote Test).");
  });

  it("drops a result that arrives after the review was cleared", async () => {
    const view = await app();
    await extract(view);
    const release = view.fake.hold("send_to_qv");
    fireEvent.click(screen.getByText("Confirm & create"));
    fireEvent.click(screen.getByText("Clear"));
    await extract(view);
    await act(async () => release());
    await flush();
    expect(view.controller.store.get().sendResult).toBe("");
    expect(view.container.querySelector(".qvconfirm .landed")).toBeNull();
  });
});

describe("draft a quote", () => {
  it("sends the first contact and the deal, and opens the review page only through the opener", async () => {
    const view = await app();
    await extract(view);
    act(() => view.controller.store.set({ cleanNotes: "clean" }));
    await userEvent.click(screen.getAllByText("Draft a quote")[1]);
    const link = (await screen.findByText("Review it →")) as HTMLAnchorElement;
    expect(view.fake.callsOf("draft_quote")).toEqual([
      {
        contact: { name: "Ann Lee", email: "ann@acme.example", phone: "", company: "Acme" },
        dealSignal: { summary: "Support plan", value: "", stage: "proposal" },
        notes: "clean",
        transcript: "we met Ann",
      },
    ]);
    // The result sits under the deal it was drafted for.
    const groups = view.container.querySelectorAll(".grp");
    const items = [...groups[groups.length - 1].children].map((e) => e.className);
    expect(items.slice(-2)).toEqual(["ent ent-deal", "landed"]);
    expect(link.parentElement!.textContent).toBe("✓ Draft quote ready in Quorvane Review it →");
    expect(link.getAttribute("href")).toBe("https://quotes.example/review/q-1");
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    act(() => void link.dispatchEvent(click));
    expect(click.defaultPrevented).toBe(true);
    await waitFor(() => expect(view.fake.opened).toEqual(["https://quotes.example/review/q-1"]));
  });

  it.each([
    ["out of credits", { status: 402, reply: { error: "out_of_credits: none left" } }, OUT_OF_CREDITS],
    ["another failure", { status: 500, reply: { error: "quote <b>failed</b>" } }, "❌ quote <b>failed</b>"],
    ["no review address", { reply: { quoteId: "q" } }, "✓ Draft quote ready in Quorvane"],
    ["a javascript: review address", { reply: { reviewUrl: "javascript:alert(1)" } }, "✓ Draft quote ready in Quorvane"],
    ["a file: review address", { reply: { reviewUrl: "file:///etc/passwd" } }, "✓ Draft quote ready in Quorvane"],
  ])("%s shows its line without a link", async (_n, reply, line) => {
    const view = await app({ "/tollwick/draft": reply });
    await extract(view);
    await userEvent.click(screen.getAllByText("Draft a quote")[0]);
    await waitFor(() => expect(view.container.querySelector(".grp .landed")!.textContent).toBe(line));
    expect(view.container.querySelector(".grp .landed a, .grp .landed b")).toBeNull();
    expect(screen.getAllByText("Draft a quote").every((b) => !(b as HTMLButtonElement).disabled)).toBe(true);
  });

  it("sends an empty contact without contacts, and disables every Draft button while drafting", async () => {
    const view = await app({
      "/ai/extract": { reply: { deal_signals: [{ summary: "Same" }, { summary: "Same" }, { summary: "Other" }] } },
    });
    await extract(view);
    const release = view.fake.hold("draft_quote");
    fireEvent.click(screen.getAllByText("Draft a quote")[0]);
    const buttons = [...view.container.querySelectorAll(".grp .btn")] as HTMLButtonElement[];
    expect(buttons.map((b) => `${b.textContent}:${b.disabled}`)).toEqual([
      "Drafting…:true",
      "Drafting…:true",
      "Draft a quote:true",
    ]);
    await act(async () => release());
    await flush();
    expect(view.fake.callsOf("draft_quote")[0].contact).toEqual({});
  });

  it("drops a quote result whose extraction was cleared or replaced meanwhile", async () => {
    const view = await app();
    await extract(view);
    const release = view.fake.hold("draft_quote");
    fireEvent.click(screen.getAllByText("Draft a quote")[0]);
    fireEvent.click(screen.getByText("Clear"));
    await extract(view);
    await act(async () => release());
    await flush();
    expect(view.controller.store.get()).toMatchObject({ quoteResult: null, draftingDeal: null });
    expect(view.container.querySelector(".grp .landed")).toBeNull();
    expect(screen.getAllByText("Draft a quote")).toHaveLength(2);
  });

  it("does not open an address that is not http or https", async () => {
    const view = await app();
    const spy = vi.spyOn(view.fake, "postMessage");
    act(() => view.controller.extraction.openReview("javascript:alert(1)"));
    expect(spy).not.toHaveBeenCalled();
  });
});

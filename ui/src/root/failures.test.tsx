// Failures of the service where the person is looking: the status line after a workspace switch,
// the Time panel and the template menu that load again when opened, and the assistant's failed
// turn that stays with its conversation.
import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import type { FakeBridge } from "../testing/fakeBridge";
import { flush, renderApp } from "../testing/renderApp";
import { jurisdictionByCode } from "../consent/jurisdiction";

const ORG = (id: string, name: string) => ({ id, name, slug: id, role: "member" });
const status = () => document.querySelector(".status-text")!.textContent;
const said = () => document.querySelector(".statusbar [role=status][aria-atomic=true]")!.textContent!.trim();

// The workspace's three loads answer with `reply` while the workspace is `failing`, else well.
function workspaceService(f: FakeBridge, failing: { orgId: string | null }) {
  const fails = (body: Record<string, unknown>) => body.orgId === failing.orgId;
  f.service["/crm/entities"] = (body) =>
    fails(body) ? { status: 500, reply: { error: "crm down" } } : { reply: { companies: [], people: [], deals: [], projects: [] } };
  f.service["/templates/list"] = (body) =>
    fails(body) ? { status: 500 } : { reply: { org: [{ id: `t-${body.orgId}`, name: "Weekly sync", body: "# Sync\n", uses: 2 }], community: [] } };
  f.service["/time/projects"] = (body) =>
    fails(body) ? { status: 500 } : { reply: { projects: [{ id: `p-${body.orgId}`, title: "Harbour rollout" }] } };
  f.service["/time/timer/current"] = { reply: { entry: null } };
}

async function twoWorkspaces(failing: { orgId: string | null }) {
  const view = await renderApp({
    signedIn: false,
    setup: (f) => {
      f.signIn("ann@example.com", [ORG("a-1", "Acme"), ORG("a-2", "Globex")]);
      workspaceService(f, failing);
    },
  });
  await waitFor(() => expect(view.controller.store.get().timeProjects).toHaveLength(1));
  return view;
}

async function switchTo(name: string) {
  await userEvent.click(document.querySelector(".acct-chip") as HTMLElement);
  await userEvent.click(screen.getByRole("menuitemradio", { name: new RegExp(name) }));
}

describe("the status line through failures and later successes", () => {
  it("keeps an extraction's failure through a fuse, drops it as the next send starts, and never shows a stale word again", async () => {
    const view = await renderApp({
      setup: (f) => {
        f.service["/ai/extract"] = { status: 500 };
        f.service["/ai/fuse"] = { status: 500, reply: { error: "fuse down" } };
      },
    });
    const idle = status();
    // A refusal, then a failed fuse over it, then a fuse that works: the refusal does not come back.
    await userEvent.click(screen.getByText("Fuse notes"));
    expect(status()).toMatch(/^Nothing to fuse yet/);
    act(() => view.controller.store.set({ transcriptText: "talk" }));
    await userEvent.click(screen.getByText("Fuse notes"));
    await waitFor(() => expect(status()).toBe("❌ fuse: fuse down"));
    view.fake.service["/ai/fuse"] = { reply: { notes: "- agreed" } };
    await userEvent.click(screen.getByText("Fuse notes"));
    await waitFor(() => expect(view.controller.store.get().cleanNotes).toBe("- agreed"));
    expect(status()).toBe(idle);

    // A failed send stays through a fuse that works; the next send takes it away as it starts.
    await userEvent.click(screen.getByText("→ Send to Quorvane"));
    await waitFor(() => expect(status()).toBe("❌ extract: 500 Internal Server Error"));
    await userEvent.click(screen.getByText("Fuse notes"));
    await waitFor(() => expect(view.controller.store.get().fusing).toBe(false));
    expect(status()).toBe("❌ extract: 500 Internal Server Error");
    view.fake.service["/ai/extract"] = { reply: { contacts: [], tasks: [], deal_signals: [] } };
    const release = view.fake.hold("extract_entities");
    await userEvent.click(screen.getByText("→ Send to Quorvane"));
    expect(screen.getByText("Reading…")).toBeTruthy();
    expect(status()).toBe(idle);
    release();
    await waitFor(() => expect(view.controller.store.get().extracting).toBe(false));
    expect(status()).toBe(idle);
  });
});

describe("a workspace switch whose loads fail", () => {
  it("says so on the status line, and a later load that succeeds takes it away", async () => {
    const failing = { orgId: "a-2" as string | null };
    const { controller } = await twoWorkspaces(failing);
    const before = status();
    await switchTo("Globex");
    await waitFor(() =>
      expect(status()).toBe("❌ Couldn't load this workspace's CRM records, templates and time projects: crm down"),
    );
    expect(controller.store.get().statusFailed).toBe(true);
    // The service is back: the next focus of the window loads everything, and the line goes back.
    failing.orgId = null;
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(status()).toBe(before));
  });

  it("names only what still fails once part of it has loaded", async () => {
    const failing = { orgId: "a-2" as string | null };
    const { controller, fake } = await twoWorkspaces(failing);
    await switchTo("Globex");
    await waitFor(() => expect(controller.store.get().statusFailed).toBe(true));
    fake.service["/templates/list"] = { reply: { org: [], community: [] } };
    await act(async () => controller.templates.loadTemplates());
    expect(status()).toBe("❌ Couldn't load this workspace's CRM records and time projects: crm down");
  });

  it("stays silent at start-up, and a newer failure of another kind is not taken away with it", async () => {
    const failing = { orgId: "a-1" as string | null };
    const view = await renderApp({
      signedIn: false,
      setup: (f) => {
        f.signIn("ann@example.com", [ORG("a-1", "Acme"), ORG("a-2", "Globex")]);
        workspaceService(f, failing);
        f.service["/ai/fuse"] = { status: 500, reply: { error: "fuse down" } };
      },
    });
    await waitFor(() => expect(view.controller.store.get().timeLoadError).not.toBe(""));
    expect(view.controller.store.get().statusFailed).toBe(false);
    await switchTo("Globex");
    await waitFor(() => expect(view.controller.store.get().timeProjects).toHaveLength(1));
    expect(view.controller.store.get().statusFailed).toBe(false);
    // Back to the failing workspace; then a fuse fails after it.
    await switchTo("Acme");
    await waitFor(() => expect(status()).toMatch(/^❌ Couldn't load this workspace's/));
    act(() => view.controller.store.set({ transcriptText: "talk" }));
    await userEvent.click(screen.getByText("Fuse notes"));
    await waitFor(() => expect(status()).toBe("❌ fuse: fuse down"));
    failing.orgId = null;
    act(() => void window.dispatchEvent(new Event("focus")));
    await waitFor(() => expect(view.controller.store.get().timeLoadError).toBe(""));
    expect(status()).toBe("❌ fuse: fuse down");
  });

  it("says nothing once the last account is signed out", async () => {
    const view = await renderApp({ signedIn: false, setup: (f) => f.signIn("ann@example.com", [ORG("a-1", "Acme")]) });
    await userEvent.click(document.querySelector(".acct-chip") as HTMLElement);
    await userEvent.click(screen.getByRole("menuitem", { name: "Sign out ann@example.com" }));
    await waitFor(() => expect(document.querySelector(".login-input")).not.toBeNull());
    await waitFor(() => expect(view.controller.store.get().crmLoadError).toBe("Not signed in."));
    await flush();
    expect(view.controller.store.get().statusFailed).toBe(false);
  });
});

describe("the Time panel", () => {
  it("says Loading… while the projects load, and loads them again when opened after a failure", async () => {
    const view = await renderApp({
      setup: (f) => {
        f.service["/time/projects"] = { status: 500 };
        f.service["/time/timer/current"] = { reply: { entry: null } };
      },
    });
    await waitFor(() => expect(view.controller.store.get().timeLoadError).toBe("500 Internal Server Error"));
    view.fake.service["/time/projects"] = { reply: { projects: [{ id: "p", title: "Harbour rollout" }] } };
    const release = view.fake.hold("time_projects");
    await userEvent.click(screen.getByTitle("Log time against a project"));
    const panel = await waitFor(() => screen.getByRole("dialog", { name: "Time" }));
    await waitFor(() => expect(within(panel).getByText("Loading…")).toBeTruthy());
    expect(within(panel).queryByText(/No projects yet/)).toBeNull();
    release();
    await waitFor(() => expect(within(panel).getByRole("combobox")).toBeTruthy());
    expect(within(panel).getByText("Harbour rollout")).toBeTruthy();
  });
});

describe("the template menu", () => {
  it("says it is loading, why it could not, and loads again when opened", async () => {
    const view = await renderApp({ setup: (f) => (f.service["/templates/list"] = { status: 502 }) });
    await waitFor(() => expect(view.controller.store.get().templatesLoadError).toBe("502 Bad Gateway"));
    const release = view.fake.hold("list_templates");
    const toggle = screen.getByTitle("New from a template");
    await userEvent.click(toggle);
    const menu = () => screen.getByRole("menu");
    await waitFor(() => expect(within(menu()).getByText("Loading shared templates…")).toBeTruthy());
    release();
    await waitFor(() =>
      expect(within(menu()).getByText("❌ Shared templates could not be loaded: 502 Bad Gateway")).toBeTruthy(),
    );
    // The note is an entry the keyboard reaches but nobody can choose.
    expect(within(menu()).getByText(/could not be loaded/).getAttribute("aria-disabled")).toBe("true");
    await userEvent.click(toggle);
    view.fake.service["/templates/list"] = { reply: { org: [{ id: "t1", name: "Weekly sync", body: "# Sync\n", uses: 0 }], community: [] } };
    await userEvent.click(toggle);
    await waitFor(() => expect(within(menu()).getByRole("menuitem", { name: "Weekly sync" })).toBeTruthy());
    expect(within(menu()).queryByText(/could not be loaded/)).toBeNull();
    // Opened after a successful load, it loads nothing.
    const loads = view.fake.callsOf("list_templates").length;
    await userEvent.click(toggle);
    await userEvent.click(toggle);
    expect(view.fake.callsOf("list_templates")).toHaveLength(loads);
  });
});

describe("the assistant's failed turn", () => {
  async function assistantApp() {
    const view = await renderApp({
      setup: (f) => {
        f.service["/ai/assistant"] = { status: 500, reply: { error: "assistant down" } };
        f.addNote({ id: "a", blocks: [{ type: "paragraph", content: "the note" }] });
      },
    });
    await waitFor(() => expect(view.controller.store.get().openNoteId).toBe("a"));
    act(() => view.controller.store.set({ jurisdiction: jurisdictionByCode("VIC") }));
    return view;
  }

  async function toggle(view: Awaited<ReturnType<typeof assistantApp>>) {
    act(() => view.controller.assistant.toggleOpen());
    await flush();
    if (view.controller.store.get().assistantOpen) await waitFor(() => expect(document.querySelector(".asst-input")).not.toBeNull());
  }

  const composer = () => document.querySelector(".asst-input") as HTMLTextAreaElement;

  it("stays with the conversation through closing and reopening the panel, and after a restart", async () => {
    const view = await assistantApp();
    await toggle(view);
    const release = view.fake.hold("assistant_turn");
    fireEvent.change(composer(), { target: { value: "plan my week" } });
    fireEvent.keyDown(composer(), { key: "Enter" });
    await flush();
    // Closed while the turn is awaited; the failure arrives with nobody looking.
    await toggle(view);
    release();
    await waitFor(() => expect(view.fake.threads.get("a")).toEqual([{ role: "user", content: "plan my week", error: "assistant down" }]));
    await toggle(view);
    await waitFor(() => expect(document.querySelector(".asst-error")?.textContent).toBe("assistant down"));
    expect(document.querySelector(".asst-msg.user .asst-unanswered")).not.toBeNull();
    view.unmount();

    // A new page reads the stored thread as it went.
    const again = await renderApp({
      setup: (f) => {
        f.addNote({ id: "a", blocks: [{ type: "paragraph", content: "the note" }] });
        f.threads.set("a", view.fake.threads.get("a"));
      },
    });
    await waitFor(() => expect(again.controller.store.get().openNoteId).toBe("a"));
    act(() => again.controller.assistant.toggleOpen());
    await waitFor(() => expect(document.querySelector(".asst-error")?.textContent).toBe("assistant down"));
  });

  it("gives the focus back to the composer and says the outcome, answered or not", async () => {
    const view = await assistantApp();
    await toggle(view);
    act(() => composer().focus());
    const release = view.fake.hold("assistant_turn");
    await userEvent.keyboard("plan my week{Enter}");
    expect(composer().disabled).toBe(true);
    release();
    await waitFor(() => expect(composer().disabled).toBe(false));
    expect(document.activeElement).toBe(composer());
    expect(said()).toBe("The assistant did not answer: assistant down");
    // Sent with the button, the answer brings the focus to the composer too.
    view.fake.service["/ai/assistant"] = { reply: { reply: "Monday: the harbour" } };
    await userEvent.type(composer(), "again");
    await userEvent.click(screen.getByRole("button", { name: "Send" }));
    await waitFor(() => expect(said()).toMatch(/^Assistant: Monday: the harbour/));
    expect(document.activeElement).toBe(composer());
  });
});

describe("the focus after an action that disables its control", () => {
  it("comes back to Fuse notes and to Ask once they are usable again", async () => {
    const view = await renderApp({
      setup: (f) => {
        f.service["/ai/fuse"] = { reply: { notes: "- agreed" } };
        f.service["/ai/ask"] = { status: 500 };
        f.addNote({ id: "a", blocks: [{ type: "paragraph", content: "the note" }] });
      },
    });
    act(() => view.controller.store.set({ transcriptText: "talk" }));
    const fuse = screen.getByText("Fuse notes").closest("button")!;
    act(() => fuse.focus());
    const releaseFuse = view.fake.hold("fuse_notes");
    await userEvent.keyboard("{Enter}");
    expect(fuse.disabled).toBe(true);
    releaseFuse();
    await waitFor(() => expect(fuse.disabled).toBe(false));
    expect(document.activeElement).toBe(fuse);
    expect(said()).toBe("Clean notes are ready in the Notes tab.");

    await userEvent.type(screen.getByRole("textbox", { name: "Search or ask your notes" }), "what did we agree");
    const ask = screen.getByTitle("Ask a question across all your notes") as HTMLButtonElement;
    act(() => ask.focus());
    const releaseAsk = view.fake.hold("ask_notes");
    await userEvent.keyboard("{Enter}");
    // Ask waits for the keys typed before it, then asks.
    await waitFor(() => expect(ask.disabled).toBe(true));
    releaseAsk();
    await waitFor(() => expect(ask.disabled).toBe(false));
    expect(document.activeElement).toBe(ask);
  });

  // Every other control that is disabled while its request runs, failing or not.
  const EXTRACTED = { contacts: [{ name: "Ann Lee", company: "Harbour" }], tasks: [], deal_signals: [{ summary: "Cranes", value: "", stage: "" }] };
  it.each<[string, Record<string, unknown>, string, (v: Awaited<ReturnType<typeof renderApp>>) => Promise<HTMLElement>, string | null]>([
    [
      "Confirm & create, failing",
      { "/ai/extract": { reply: EXTRACTED }, "/crm/ingest": { status: 500 } },
      "send_to_qv",
      async (v) => {
        act(() => v.controller.store.set({ transcriptText: "talk" }));
        await userEvent.click(screen.getByText("→ Send to Quorvane"));
        return waitFor(() => screen.getByText("Confirm & create"));
      },
      null,
    ],
    [
      "Draft a quote, failing",
      { "/ai/extract": { reply: EXTRACTED }, "/tollwick/draft": { status: 500 } },
      "draft_quote",
      async (v) => {
        act(() => v.controller.store.set({ transcriptText: "talk" }));
        await userEvent.click(screen.getByText("→ Send to Quorvane"));
        return waitFor(() => screen.getByText("Draft a quote"));
      },
      null,
    ],
    [
      "the timer's button, starting it",
      { "/time/projects": { reply: { projects: [{ id: "p", title: "Harbour" }] } }, "/time/timer/start": { reply: { entry: { id: "e" } } } },
      "timer_start",
      async (v) => {
        await waitFor(() => expect(v.controller.store.get().timeProjects).toHaveLength(1));
        await userEvent.click(screen.getByTitle("Log time against a project"));
        return waitFor(() => screen.getByText("Start timer"));
      },
      null,
    ],
    [
      "Log, whose field the success empties: the field takes it",
      { "/time/projects": { reply: { projects: [{ id: "p", title: "Harbour" }] } }, "/time/log": { reply: {} } },
      "time_log",
      async (v) => {
        await waitFor(() => expect(v.controller.store.get().timeProjects).toHaveLength(1));
        await userEvent.click(screen.getByTitle("Log time against a project"));
        await userEvent.type(await waitFor(() => screen.getByRole("spinbutton", { name: "Hours" })), "1.5");
        return screen.getByText("Log");
      },
      ".time-hours",
    ],
  ])("comes back to %s", async (_, service, command, reach, after) => {
    const view = await renderApp({ setup: (f) => Object.assign(f.service, service) });
    const control = await reach(view);
    act(() => control.focus());
    const release = view.fake.hold(command);
    await userEvent.keyboard("{Enter}");
    await waitFor(() => expect((control as HTMLButtonElement).disabled).toBe(true));
    release();
    await waitFor(() => expect(document.activeElement).not.toBe(document.body));
    expect(document.activeElement).toBe(after === null ? control : document.querySelector(after));
  });

  it("comes back to Continue after a failed sign-in step", async () => {
    const view = await renderApp({ signedIn: false, setup: (f) => (f.service["/auth/send-code"] = { status: 500 }) });
    await userEvent.type(await waitFor(() => screen.getByRole("textbox", { name: "Email address" })), "kai@pier.example");
    const next = screen.getByText("Continue");
    act(() => next.focus());
    const release = view.fake.hold("brimnote_send_code");
    await userEvent.keyboard("{Enter}");
    expect((next as HTMLButtonElement).disabled).toBe(true);
    release();
    await waitFor(() => expect(document.querySelector(".login-error")).not.toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(next));
  });

  it("goes back to the template menu's button when the save-template dialog closes", async () => {
    const view = await renderApp({ setup: (f) => (f.service["/templates/create"] = { reply: {} }) });
    act(() => view.editor.insertBlocks([{ type: "paragraph", content: "agenda" }], view.editor.document[0], "after"));
    await userEvent.click(screen.getByTitle("New from a template"));
    await userEvent.click(screen.getByText("+ Save this note as a template…"));
    await waitFor(() => expect(document.querySelector(".save-tpl-name")).not.toBeNull());
    await userEvent.click(screen.getByText("Save template"));
    await waitFor(() => expect(document.querySelector(".save-tpl-panel")).toBeNull());
    expect(document.activeElement).toBe(screen.getByTitle("New from a template"));
  });

  it("stays where the person moved it meanwhile", async () => {
    const view = await renderApp({ setup: (f) => (f.service["/ai/fuse"] = { reply: { notes: "- agreed" } }) });
    act(() => view.controller.store.set({ transcriptText: "talk" }));
    const fuse = screen.getByText("Fuse notes").closest("button")!;
    act(() => fuse.focus());
    const release = view.fake.hold("fuse_notes");
    await userEvent.keyboard("{Enter}");
    const search = screen.getByRole("textbox", { name: "Search or ask your notes" });
    act(() => search.focus());
    release();
    await waitFor(() => expect(fuse.disabled).toBe(false));
    expect(document.activeElement).toBe(search);
  });
});

describe("results that land away from the focus", () => {
  it("are said: the extraction, and the CRM send through a region that was there before it", async () => {
    const view = await renderApp({
      setup: (f) => {
        f.service["/ai/extract"] = { reply: { contacts: [{ name: "Ann Lee", company: "Harbour" }], tasks: [], deal_signals: [] } };
        f.service["/crm/ingest"] = { status: 500, reply: { error: "crm down" } };
        f.service["/crm/entities"] = { reply: { companies: [], people: [], deals: [], projects: [] } };
      },
    });
    act(() => view.controller.store.set({ transcriptText: "talk" }));
    await userEvent.click(screen.getByText("→ Send to Quorvane"));
    await waitFor(() => expect(said()).toBe("Found 1 person, 0 to-dos, 0 opportunities. Review it in the Extract tab."));
    await waitFor(() => expect(document.querySelector(".qvconfirm [role=status]")).not.toBeNull());
    const region = document.querySelector(".qvconfirm [role=status]")!;
    expect(region.textContent).toBe("");
    await userEvent.click(screen.getByText("Confirm & create"));
    await waitFor(() => expect(region.textContent).toBe("❌ crm down"));
    expect(document.querySelector(".qvconfirm [role=status]")).toBe(region);
  });
});

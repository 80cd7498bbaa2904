import { act, render, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { listen } from "../shell";
import { installFakeBridge, type FakeBridge } from "../testing/fakeBridge";
import { flush } from "../testing/renderApp";
import { AppRoot } from "./AppRoot";
import { AppController, type Listen } from "./controller";

// The whole UI over the in-memory bridge, with each event subscription written into the bridge's
// call log as "listen:<event>", so calls and subscriptions read as one sequence.
async function start(setup: (fake: FakeBridge) => void) {
  const fake = installFakeBridge();
  setup(fake);
  const logged: Listen = (event, handler) => {
    fake.calls.push({ cmd: `listen:${event}`, args: {} });
    return listen(event, handler);
  };
  const controller = new AppController({ listen: logged });
  const view = render(<AppRoot controller={controller} />);
  await act(async () => controller.editor.ready);
  await waitFor(() => expect(controller.store.get().openNoteId).not.toBeNull());
  await flush();
  return { fake, controller, ...view };
}

const FIRST = [
  "get_auth",
  "list_spaces",
  "listen:transcript-chunk",
  "get_hotkey",
  "listen:toggle-listen",
  "plugin:updater|check",
  "listen:whisper-download",
  "listen:whisper-ready",
];

const signedIn = (f: FakeBridge) => {
  f.signIn();
  f.service["/auth/session"] = { reply: { orgs: [{ id: "org-1", name: "Acme", slug: "acme", role: "owner" }] } };
  f.addNote({ id: "newest", updated: 20, blocks: [{ type: "paragraph", content: "newest" }] });
  f.addNote({ id: "older", updated: 10, blocks: [] });
};

describe("start-up", () => {
  it.each([
    // name, setup, the screen shown, the note step after list_notes
    ["signed in with notes", signedIn, ".topbar", { cmd: "load_note", args: { id: "newest" } }],
    ["on the sign-in screen with an empty notebook", () => {}, ".login-card", { cmd: "save_note", title: "Untitled" }],
    [
      "with a failing refresh_session",
      (f: FakeBridge) => {
        signedIn(f);
        f.service["/auth/session"] = { status: 502 };
      },
      ".topbar",
      { cmd: "load_note", args: { id: "newest" } },
    ],
  ])("%s: calls in order", async (_name, setup, screenSelector, noteStep) => {
    const { fake, container } = await start(setup);
    // The shell tells the native side once per page that it listens; that is transport, not start-up.
    const cmds = fake.calls.map((c) => c.cmd).filter((c) => c !== "plugin:event|listen");
    expect(cmds.slice(0, FIRST.length)).toEqual(FIRST);
    const at = (cmd: string, nth = 0) => cmds.indexOf(cmd, nth === 0 ? 0 : cmds.indexOf(cmd) + 1);
    // The account sequence: get_auth, refresh_session, get_auth, whatever refresh_session gave.
    expect(at("refresh_session")).toBeGreaterThan(at("get_auth"));
    expect(at("get_auth", 1)).toBeGreaterThan(at("refresh_session"));
    // The data sequence: the service data after the spaces, then the notes, then the note.
    const data = ["list_spaces", "qv_entities", "list_templates", "time_projects", "list_notes"].map((c) => at(c));
    expect([...data].sort((a, b) => a - b)).toEqual(data);
    expect(at("timer_current")).toBeGreaterThan(at("time_projects"));
    expect(at(noteStep.cmd)).toBeGreaterThan(at("list_notes"));
    const step = fake.calls.filter((c) => c.cmd !== "plugin:event|listen")[at(noteStep.cmd)];
    if ("args" in noteStep) expect(step.args).toEqual(noteStep.args);
    else expect(step.args.title).toBe(noteStep.title);
    // Nothing else was called, and nothing twice.
    expect([...cmds].sort()).toEqual(
      [...FIRST, "refresh_session", "get_auth", "qv_entities", "list_templates", "time_projects", "timer_current", "list_notes", noteStep.cmd]
        .concat(noteStep.cmd === "save_note" ? ["list_notes"] : [])
        .sort(),
    );
    expect(container.querySelector(screenSelector)).not.toBeNull();
  });

  it("never waits for the service: the notebook opens and saves while every service call hangs", async () => {
    const hang = () => new Promise<never>(() => {});
    const { fake, controller, container } = await start((f) => {
      signedIn(f);
      for (const path of ["/auth/session", "/crm/entities", "/templates/list", "/time/projects", "/time/timer/current"])
        f.service[path] = hang;
    });
    expect(container.querySelector(".topbar")).not.toBeNull();
    expect(controller.store.get().openNoteId).toBe("newest");
    const editor = controller.editor.current!;
    act(() => editor.insertBlocks([{ type: "paragraph", content: "typed" }], editor.document[0], "after"));
    await waitFor(() => expect(fake.callsOf("save_note")).toHaveLength(1), { timeout: 3000 });
    expect(fake.callsOf("get_auth")).toHaveLength(1);
  });

  it("reloads the service data on every window focus, not the account state or the notes", async () => {
    const { fake } = await start(signedIn);
    const count = () => ["qv_entities", "list_templates", "time_projects", "get_auth", "list_notes"].map((c) => fake.callsOf(c).length);
    const before = count();
    act(() => void window.dispatchEvent(new FocusEvent("focus")));
    await flush();
    expect(count()).toEqual([before[0] + 1, before[1] + 1, before[2] + 1, before[3], before[4]]);
  });

  it("coalesces focus reloads: one in flight at most, and the next focus after it reloads again", async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    let holding = false;
    const { fake } = await start((f) => {
      signedIn(f);
      // The timer read is the last of a reload; while it is held, the reload is in flight.
      f.service["/time/timer/current"] = async () => {
        if (holding) await held;
        return { reply: { entry: null } };
      };
    });
    const loads = ["qv_entities", "list_templates", "time_projects", "timer_current"];
    const count = () => loads.map((c) => fake.callsOf(c).length);
    const before = count();
    holding = true;
    // The web view delivers one focus of the window as two events.
    act(() => {
      window.dispatchEvent(new FocusEvent("focus"));
      window.dispatchEvent(new FocusEvent("focus"));
    });
    await flush();
    expect(count()).toEqual(before.map((n) => n + 1));
    act(() => void window.dispatchEvent(new FocusEvent("focus")));
    await flush();
    expect(count()).toEqual(before.map((n) => n + 1));
    holding = false;
    await act(async () => release());
    await flush();
    act(() => void window.dispatchEvent(new FocusEvent("focus")));
    await flush();
    expect(count()).toEqual(before.map((n) => n + 2));
  });

  it("with more notes than a screen shows: the newest first, then the whole list once they are drawn", async () => {
    const { fake, controller } = await start((f) => {
      signedIn(f);
      for (let i = 0; i < 150; ++i) f.addNote({ id: `n-${i}`, updated: 100 + i, blocks: [] });
    });
    await waitFor(() => expect(controller.store.get().notes).toHaveLength(152));
    expect(fake.callsOf("list_notes")).toEqual([{ first: 100 }, {}]);
    const updated = controller.store.get().notes.map((n) => n.updated);
    expect(updated).toEqual([...updated].sort((a, b) => b - a));
    expect(controller.store.get().openNoteId).toBe("n-149");
  });

  it("a list asked for earlier and answered later never replaces a newer one", async () => {
    const { fake, controller } = await start(signedIn);
    const release = fake.hold("list_notes");
    const firstOnly = controller.notebook.reloadNotes(1);
    await act(async () => void (await controller.notebook.reloadNotes()));
    release();
    await act(async () => void (await firstOnly));
    expect(controller.store.get().notes.map((n) => n.id)).toEqual(["newest", "older"]);
  });
});

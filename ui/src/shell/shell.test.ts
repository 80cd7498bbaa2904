import { describe, expect, it, vi } from "vitest";
import { invoke, listen, openUrl, type NativeBridge } from ".";

type Message = Parameters<NativeBridge["postMessage"]>[0];

// Installs a native side that answers each message with `answer`; returns the messages posted.
function fakeBridge(answer: NativeBridge["postMessage"]): Message[] {
  const posted: Message[] = [];
  window.webkit = {
    messageHandlers: {
      brimnote: {
        postMessage: (message) => {
          posted.push(message);
          return answer(message);
        },
      },
    },
  };
  return posted;
}

describe("invoke", () => {
  it("posts the command and its arguments and resolves with the parsed value", async () => {
    const posted = fakeBridge(async () => ({ ok: true, value: '{"a":[1,"x"]}' }));
    await expect(invoke("load_thread", { noteId: "n-1" })).resolves.toEqual({ a: [1, "x"] });
    await invoke("list_notes");
    expect(posted).toEqual([
      { cmd: "load_thread", args: { noteId: "n-1" } },
      { cmd: "list_notes", args: {} },
    ]);
  });

  it.each([
    ["an error envelope", async () => ({ ok: false as const, error: "Not signed in." }), "Not signed in."],
    ["a rejected post", async () => Promise.reject(new Error("bridge gone")), "bridge gone"],
    ["a reply that is not JSON", async () => ({ ok: true as const, value: "{" }), /^malformed reply to cmd/],
  ])("rejects with a bare text for %s", async (_name, postMessage, text) => {
    fakeBridge(postMessage);
    const error = await invoke("cmd").catch((e: unknown) => e);
    expect(typeof error).toBe("string");
    if (typeof text === "string") expect(error).toBe(text);
    else expect(error).toMatch(text);
  });

  it("rejects with a text when no bridge is installed", async () => {
    await expect(invoke("get_auth")).rejects.toBeTypeOf("string");
  });
});

describe("events", () => {
  it("delivers a parsed payload to every handler of the name until unlistened", async () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const stopA = await listen("transcript-chunk", (p) => a.push(p));
    const stopB = await listen("transcript-chunk", (p) => b.push(p));
    const other = await listen("whisper-ready", (p) => a.push(["ready", p]));
    window.__brimnoteEmit!("transcript-chunk", '"hello"');
    stopA();
    stopA();
    window.__brimnoteEmit!("transcript-chunk", '"again"');
    window.__brimnoteEmit!("whisper-ready", "null");
    expect(a).toEqual(["hello", ["ready", null]]);
    expect(b).toEqual(["hello", "again"]);
    stopB();
    other();
  });

  it("keeps delivering to the other handlers when one throws", async () => {
    const seen: unknown[] = [];
    const error = console.error;
    console.error = () => {};
    const stop1 = await listen("toggle-listen", () => {
      throw new Error("boom");
    });
    const stop2 = await listen("toggle-listen", (p) => seen.push(p));
    window.__brimnoteEmit!("toggle-listen", "null");
    console.error = error;
    expect(seen).toEqual([null]);
    stop1();
    stop2();
  });
});

describe("openUrl", () => {
  // The scope is the shell's (mailto:, tel:, http://, https://, checked natively and end to end):
  // the page hands every address over and passes the shell's refusal on in the shell's words.
  it("asks the shell's opener for every address and rejects with the shell's refusal", async () => {
    const posted = fakeBridge(async (message) => {
      const url = String(message.args.url);
      return url.startsWith("https://") ? { ok: true, value: "null" } : { ok: false, error: `not allowed to open ${url}` };
    });
    await expect(openUrl("https://quorvane.example/legal/privacy-policy")).resolves.toBeNull();
    await expect(openUrl("file:///etc/passwd")).rejects.toBe("not allowed to open file:///etc/passwd");
    expect(posted).toEqual([
      { cmd: "plugin:opener|open_url", args: { url: "https://quorvane.example/legal/privacy-policy" } },
      { cmd: "plugin:opener|open_url", args: { url: "file:///etc/passwd" } },
    ]);
  });
});

// A fresh shell module for each case: whether the page announced its listening is module state.
async function freshShell() {
  vi.resetModules();
  return import(".");
}

describe("listening", () => {
  it("tells the native side once, after the first turn's subscriptions, and gets the kept events in order", async () => {
    const kept = [
      ["whisper-download", '{"phase":"start"}'],
      ["whisper-download", '{"message":"offline","phase":"error"}'],
      ["whisper-ready", "null"],
    ];
    // As the native side does: the kept events go out when the page says it listens.
    const messages = fakeBridge(async ({ cmd }) => {
      if (cmd === "plugin:event|listen") for (const [name, payload] of kept.splice(0)) window.__brimnoteEmit!(name, payload);
      return { ok: true, value: "null" };
    });
    const posted = () => messages.map((m) => m.cmd);
    const shell = await freshShell();
    const seen: unknown[] = [];
    void shell.listen("whisper-download", (p) => seen.push(["download", p]));
    void shell.listen("whisper-ready", (p) => seen.push(["ready", p]));
    expect(posted()).toEqual([]);
    await new Promise((r) => setTimeout(r, 0));
    expect(posted()).toEqual(["plugin:event|listen"]);
    expect(seen).toEqual([
      ["download", { phase: "start" }],
      ["download", { message: "offline", phase: "error" }],
      ["ready", null],
    ]);
    await shell.listen("toggle-listen", () => {});
    await new Promise((r) => setTimeout(r, 0));
    expect(posted()).toEqual(["plugin:event|listen"]);
  });
});

describe("onBeforeClose", () => {
  it("lets the closing window wait for every registered handler, also when one fails", async () => {
    const shell = await freshShell();
    const done: string[] = [];
    let finishSlow!: () => void;
    shell.onBeforeClose(() => new Promise<void>((resolve) => (finishSlow = resolve)).then(() => void done.push("slow")));
    shell.onBeforeClose(async () => {
      throw new Error("save failed");
    });
    const removed = shell.onBeforeClose(async () => void done.push("removed"));
    removed();
    let closed = false;
    const closing = window.__brimnoteBeforeClose!().then(() => (closed = true));
    await new Promise((r) => setTimeout(r, 10));
    expect(closed).toBe(false);
    finishSlow();
    await closing;
    expect(done).toEqual(["slow"]);
  });
});

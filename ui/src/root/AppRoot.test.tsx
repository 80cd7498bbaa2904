import { StrictMode } from "react";
import { act, render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { AppRoot } from "./AppRoot";
import { installFakeBridge } from "../testing/fakeBridge";
import { flush, renderApp } from "../testing/renderApp";
import { useTimeZone } from "../testing/timeZone";

describe("start-up and the sign-in gate", () => {
  it("shows the loading screen until the first account check settles", async () => {
    const fake = installFakeBridge();
    const release = fake.hold("get_auth");
    const { container } = render(<AppRoot />);
    expect(screen.getByText("Loading…")).toBeTruthy();
    release();
    await waitFor(() => expect(container.querySelector(".login-card h2")?.textContent).toBe("Welcome"));
    await flush();
    // refresh_session failed ("Not signed in.") and was ignored; the second get_auth followed it.
    expect(fake.calls.filter((c) => ["get_auth", "refresh_session"].includes(c.cmd)).map((c) => c.cmd)).toEqual([
      "get_auth",
      "refresh_session",
      "get_auth",
    ]);
  });

  it.each([
    ["no stored account", () => {}],
    ["a token without a workspace", (f: ReturnType<typeof installFakeBridge>) => f.signIn("a@example.com", [])],
    [
      "a failing get_auth",
      (f: ReturnType<typeof installFakeBridge>) => {
        f.signIn();
        f.overrides.get_auth = () => {
          throw "boom";
        };
      },
    ],
  ])("shows the sign-in screen at its first step with %s", async (_name, setup) => {
    const { container } = await renderApp({ signedIn: false, setup });
    await waitFor(() => expect(container.querySelector(".login-card h2")?.textContent).toBe("Welcome"));
    expect(container.querySelector(".topbar")).toBeNull();
  });

  it("opens the most recently updated note and shows the main layout", async () => {
    const { fake, container } = await renderApp({
      setup: (f) => {
        f.addNote({ id: "old", title: "Old", updated: 10, blocks: [{ type: "paragraph", content: "old text" }] });
        f.addNote({ id: "new", title: "New", updated: 20, blocks: [{ type: "paragraph", content: "newest text" }] });
      },
    });
    await waitFor(() => expect(container.querySelector(".notebook")?.textContent).toContain("newest text"));
    expect(fake.callsOf("load_note")).toEqual([{ id: "new" }]);
    expect(fake.callsOf("list_notes").length).toBeGreaterThanOrEqual(1);
  });

  it("creates an Untitled note for an empty notebook while the sign-in screen shows", async () => {
    const { fake } = await renderApp({ signedIn: false });
    await waitFor(() => expect(fake.callsOf("save_note")).toHaveLength(1));
    const [save] = fake.callsOf("save_note");
    expect(save.title).toBe("Untitled");
    expect(JSON.parse(save.blocks as string)).toHaveLength(1);
    expect(fake.notes.has(save.id as string)).toBe(true);
  });

  it("runs start-up once under StrictMode and still receives events", async () => {
    const fake = installFakeBridge();
    fake.signIn();
    render(
      <StrictMode>
        <AppRoot />
      </StrictMode>,
    );
    await waitFor(() => expect(screen.getByText("Start listening")).toBeTruthy());
    await flush();
    expect(fake.callsOf("refresh_session")).toHaveLength(1);
    expect(fake.callsOf("list_notes").length).toBe(fake.callsOf("save_note").length + 1);
    act(() => fake.emit("transcript-chunk", "hello"));
    expect((screen.getByRole("textbox", { name: "Transcript" }) as HTMLTextAreaElement).value).toBe("hello");
  });

  it("shows the saved hotkey with CmdOrCtrl written as Ctrl once get_hotkey answers", async () => {
    const fake = installFakeBridge();
    fake.signIn();
    fake.hotkey = "CmdOrCtrl+Shift+K";
    const release = fake.hold("get_hotkey");
    render(<AppRoot />);
    await waitFor(() => expect(screen.getByText("Listen: Ctrl+Alt+L")).toBeTruthy());
    release();
    await waitFor(() => expect(screen.getByText("Listen: Ctrl+Shift+K")).toBeTruthy());
  });
});

describe("native events", () => {
  it("appends transcript chunks with exactly one space between them", async () => {
    const { fake } = await renderApp();
    act(() => fake.emit("transcript-chunk", "first words"));
    act(() => fake.emit("transcript-chunk", "second"));
    act(() => fake.emit("transcript-chunk", "third"));
    expect((screen.getByRole("textbox", { name: "Transcript" }) as HTMLTextAreaElement).value).toBe("first words second third");
  });

  it.each([
    [{ phase: "start" }, "Downloading speech model… 0%"],
    [{ phase: "progress", pct: 37 }, "Downloading speech model… 37%"],
    [{ phase: "extract" }, "Setting up speech model…"],
    [{ phase: "done" }, null],
    [{ phase: "error", message: "download HTTP 500" }, null],
  ])("shows the speech-model download for %j", async (payload, text) => {
    const { fake, container } = await renderApp();
    act(() => fake.emit("whisper-download", payload));
    expect(container.querySelector(".speech-download")?.textContent ?? null).toBe(text);
    if (text) {
      act(() => fake.emit("whisper-ready", null));
      expect(container.querySelector(".speech-download")).toBeNull();
    }
  });

  it("starts and stops a capture from the hotkey while the sign-in screen shows", async () => {
    useTimeZone("Australia/Melbourne");
    const { fake, container } = await renderApp({ signedIn: false });
    await act(async () => fake.emit("toggle-listen", null));
    expect(fake.capturing).toBe(true);
    expect(container.querySelector(".login-card")).not.toBeNull();
    fake.stopResult = { transcript: " said in a meeting ", wav_base64: "", seconds: 0, sample_count: 20, mic_active: true };
    await act(async () => fake.emit("toggle-listen", null));
    expect(fake.capturing).toBe(false);
    expect(fake.calls.map((c) => c.cmd).filter((c) => c.endsWith("_capture"))).toEqual(["start_capture", "stop_capture"]);
  });
});

import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { renderApp } from "../testing/renderApp";
import { useTimeZone } from "../testing/timeZone";
import { clockText, comboFromKey } from "./hotkey";

const status = (container: HTMLElement) => container.querySelector(".status-text")!.textContent;
const transcript = () => (screen.getByRole("textbox", { name: "Transcript" }) as HTMLTextAreaElement).value;

async function listeningApp() {
  useTimeZone("Australia/Melbourne");
  const app = await renderApp();
  await userEvent.click(screen.getByText("Start listening"));
  await waitFor(() => expect(screen.getByText("Stop listening")).toBeTruthy());
  return app;
}

describe("starting and stopping", () => {
  it("starts a capture, clears the transcript and streams chunks into it", async () => {
    useTimeZone("Australia/Melbourne");
    const { fake, container } = await renderApp();
    act(() => fake.emit("transcript-chunk", "left over"));
    await userEvent.click(screen.getByText("Start listening"));
    expect(fake.capturing).toBe(true);
    expect(status(container)).toBe("🎙️ Capturing — the transcript streams in live as you go. Talk / play audio, then Stop.");
    expect(transcript()).toBe("");
    expect(screen.getByText("Live transcript")).toBeTruthy();
    expect((screen.getByRole("textbox", { name: "Transcript" }) as HTMLTextAreaElement).readOnly).toBe(true);
    act(() => fake.emit("transcript-chunk", "hello"));
    expect(transcript()).toBe("hello");
  });

  it("reports a refused start and stays idle", async () => {
    useTimeZone("Australia/Melbourne");
    const { fake, container } = await renderApp({ setup: (f) => (f.captureStartError = "no capturable audio devices") });
    await userEvent.click(screen.getByText("Start listening"));
    expect(status(container)).toBe("❌ no capturable audio devices");
    expect(screen.getByText("Start listening")).toBeTruthy();
    expect(fake.capturing).toBe(false);
  });

  it.each([
    [{ transcript: "  the whole meeting \n", sample_count: 19, mic_active: true }, "✅ mic + system · native on-device Whisper, streamed live. Nothing left this machine.", "the whole meeting"],
    [{ transcript: "kept", sample_count: 4, mic_active: false }, "✅ system only (no mic) · native on-device Whisper, streamed live. Nothing left this machine.", "kept"],
    [{ transcript: "  ", sample_count: 999, mic_active: true }, "⚠️ Almost no audio captured — was anything playing / were you speaking?", "chunk so far"],
    [{ transcript: "", sample_count: 0, mic_active: true }, "⚠️ Almost no audio captured — was anything playing / were you speaking?", "chunk so far"],
    [{ transcript: "", sample_count: 1000, mic_active: true }, "❌ the recording is empty", "chunk so far"],
  ])("stop with %j", async (result, text, after) => {
    const { fake, container } = await listeningApp();
    act(() => fake.emit("transcript-chunk", "chunk so far"));
    fake.stopResult = { wav_base64: "", seconds: 0, ...result };
    await userEvent.click(screen.getByText("Stop listening"));
    expect(status(container)).toBe(text);
    expect(transcript()).toBe(after);
    await waitFor(() => expect((screen.getByText("Start listening") as HTMLButtonElement).disabled).toBe(false));
  });

  it("hands the focus to the transcript when Stop turns into a disabled Working…", async () => {
    const { fake } = await listeningApp();
    const release = fake.hold("stop_capture");
    screen.getByText("Stop listening").focus();
    await userEvent.keyboard("{Enter}");
    expect((screen.getByText("Working…") as HTMLButtonElement).disabled).toBe(true);
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Transcript" }));
    await act(async () => release());
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "Transcript" }));
  });

  it("keeps the chunks and ends the stop step when stop_capture fails", async () => {
    const { fake, container } = await listeningApp();
    act(() => fake.emit("transcript-chunk", "partial"));
    fake.overrides.stop_capture = () => {
      throw "wav encoder failed";
    };
    await userEvent.click(screen.getByText("Stop listening"));
    expect(status(container)).toBe("❌ wav encoder failed");
    expect(transcript()).toBe("partial");
    await waitFor(() => expect((screen.getByText("Start listening") as HTMLButtonElement).disabled).toBe(false));
  });

  it("refuses a new capture while the previous stop is still running", async () => {
    const { fake, container } = await listeningApp();
    const release = fake.hold("stop_capture");
    await act(async () => fake.emit("toggle-listen", null));
    expect(screen.getByText("Working…")).toBeTruthy();
    expect((screen.getByText("Working…") as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fake.emit("toggle-listen", null));
    expect(status(container)).toBe("⚠️ Still finishing the last capture — try again in a moment.");
    expect(fake.callsOf("start_capture")).toHaveLength(1);
    await act(async () => release());
    await waitFor(() => expect(screen.getByText("Start listening")).toBeTruthy());
    await act(async () => fake.emit("toggle-listen", null));
    expect(fake.callsOf("start_capture")).toHaveLength(2);
  });

  it("starts nothing from a double click on Stop, and keeps Start disabled while the stop settles", async () => {
    const { fake } = await listeningApp();
    fake.stopResult = { transcript: "the meeting", wav_base64: "", seconds: 0, sample_count: 11, mic_active: true };
    const button = () => document.querySelector<HTMLButtonElement>(".capture-controls .btn")!;
    await act(async () => fireEvent.click(button(), { detail: 1 }));
    expect(button().textContent).toBe("Start listening");
    // The second click of the double click, and a slower click where Stop was.
    await act(async () => fireEvent.click(button(), { detail: 2 }));
    expect(button().disabled).toBe(true);
    await act(async () => fireEvent.click(button(), { detail: 1 }));
    expect(fake.callsOf("start_capture")).toHaveLength(1);
    expect(transcript()).toBe("the meeting");
    await waitFor(() => expect(button().disabled).toBe(false));
    // Even enabled, the second click of a double click starts nothing; a single click does.
    await act(async () => fireEvent.click(button(), { detail: 2 }));
    expect(fake.callsOf("start_capture")).toHaveLength(1);
    await act(async () => fireEvent.click(button(), { detail: 1 }));
    expect(fake.callsOf("start_capture")).toHaveLength(2);
    // And the second click of a double click on Start is no stop.
    await act(async () => fireEvent.click(button(), { detail: 2 }));
    expect(screen.getByText("Stop listening")).toBeTruthy();
    expect(fake.callsOf("stop_capture")).toHaveLength(1);
  });

  it("clears the transcript while listening, and lets the user edit it afterwards", async () => {
    const { fake } = await listeningApp();
    act(() => fake.emit("transcript-chunk", "one"));
    await userEvent.click(screen.getByText("Clear"));
    act(() => fake.emit("transcript-chunk", "two"));
    expect(transcript()).toBe("two");
    fake.stopResult = { transcript: "", wav_base64: "", seconds: 0, sample_count: 0, mic_active: true };
    await userEvent.click(screen.getByText("Stop listening"));
    await userEvent.type(screen.getByRole("textbox", { name: "Transcript" }), " edited");
    expect(transcript()).toBe("two edited");
  });
});

describe("consent lock", () => {
  it.each([
    ["Australia/Melbourne", false, true],
    ["Europe/London", false, false],
    ["Europe/London", true, true],
    ["Australia/Perth", true, true],
  ])("time zone %s with the box ticked %s: the hotkey starts a capture: %s", async (zone, tick, starts) => {
    useTimeZone(zone);
    const { fake, container } = await renderApp();
    if (tick) await userEvent.click(screen.getByRole("checkbox"));
    await act(async () => fake.emit("toggle-listen", null));
    expect(fake.callsOf("start_capture").length).toBe(starts ? 1 : 0);
    if (!starts) {
      expect(status(container)).toBe(
        "⚠️ New South Wales needs everyone's consent — confirm the consent box above first.",
      );
    }
  });

  it("clears the consent warning once the box is ticked, and leaves a status said since", async () => {
    useTimeZone("Australia/Sydney");
    const { fake, container, controller } = await renderApp();
    const idle = status(container);
    await act(async () => fake.emit("toggle-listen", null));
    expect(status(container)).toBe("⚠️ New South Wales needs everyone's consent — confirm the consent box above first.");
    await userEvent.click(screen.getByRole("checkbox"));
    expect(status(container)).toBe(idle);
    // Refused again, then something else is said before the box is ticked: that stays.
    await userEvent.click(screen.getByText("change"));
    await act(async () => fake.emit("toggle-listen", null));
    act(() => controller.setStatus("Note restored."));
    await userEvent.click(screen.getByRole("checkbox"));
    expect(status(container)).toBe("Note restored.");
    // A switch to a one-party place satisfies the gate as well.
    await userEvent.click(screen.getByText("change"));
    await act(async () => fake.emit("toggle-listen", null));
    fireEvent.change(container.querySelector(".consent-select")!, { target: { value: "VIC" } });
    expect(status(container)).toBe("Note restored.");
  });

  it("locks the Start button with a tooltip and a hint until consent is ticked, and again after change", async () => {
    useTimeZone("Australia/Sydney");
    const { fake, container } = await renderApp();
    const start = screen.getByText("Start listening") as HTMLButtonElement;
    expect(start.disabled).toBe(true);
    expect(start.title).toBe("New South Wales requires everyone's consent — tick consent");
    expect(container.querySelector(".lock-hint")!.textContent).toBe("🔒 confirm consent below to start");
    await userEvent.click(screen.getByRole("checkbox"));
    expect(start.disabled).toBe(false);
    expect(start.title).toBe("Start listening (Ctrl+Alt+L)");
    await userEvent.click(screen.getByText("change"));
    await act(async () => fake.emit("toggle-listen", null));
    expect(fake.callsOf("start_capture")).toHaveLength(0);
  });
});

describe("clock", () => {
  it.each([
    [0, "00:00"],
    [75, "01:15"],
    [3599, "59:59"],
    [3600, "60:00"],
    [6000, "100:00"],
  ])("%i s reads %s", (seconds, text) => {
    expect(clockText(seconds)).toBe(text);
  });

  it("follows the start time even when timer ticks are late or missed", async () => {
    useTimeZone("Australia/Melbourne");
    const { container } = await renderApp();
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    await userEvent.click(screen.getByText("Start listening"), { advanceTimers: vi.advanceTimersByTime });
    await waitFor(() => expect(container.querySelector(".timer")!.textContent).toBe(" 00:00"));
    await act(async () => vi.advanceTimersByTime(75_000));
    expect(container.querySelector(".timer")!.textContent).toBe(" 01:15");
    // The page was asleep: the clock moves an hour although no tick ran in between.
    vi.setSystemTime(Date.now() + 3600_000);
    await act(async () => vi.advanceTimersByTime(250));
    expect(container.querySelector(".timer")!.textContent).toBe(" 61:15");
  });
});

describe("clock after a stop", () => {
  it("starts again at 00:00 on the next start, however long the last capture ran", async () => {
    useTimeZone("Australia/Melbourne");
    const { fake, container } = await renderApp({
      setup: (f) => (f.stopResult = { ...f.stopResult, transcript: "We agreed on Friday.", seconds: 75 }),
    });
    const clock = () => container.querySelector(".timer")?.textContent ?? null;
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
    await userEvent.click(screen.getByText("Start listening"), { advanceTimers: vi.advanceTimersByTime });
    await waitFor(() => expect(clock()).toBe(" 00:00"));
    await act(async () => vi.advanceTimersByTime(75_000));
    expect(clock()).toBe(" 01:15");

    await userEvent.click(container.querySelector(".capture-controls .btn.stop")!, { advanceTimers: vi.advanceTimersByTime });
    await waitFor(() => expect(fake.callsOf("stop_capture")).toHaveLength(1));
    await waitFor(() => expect((screen.getByText("Start listening") as HTMLButtonElement).disabled).toBe(false));
    expect(clock()).toBeNull();
    // Time passes between the two captures; none of it is counted.
    await act(async () => vi.advanceTimersByTime(30_000));

    await userEvent.click(screen.getByText("Start listening"), { advanceTimers: vi.advanceTimersByTime });
    await waitFor(() => expect(fake.callsOf("start_capture")).toHaveLength(2));
    await waitFor(() => expect(clock()).toBe(" 00:00"));
    await act(async () => vi.advanceTimersByTime(3_000));
    expect(clock()).toBe(" 00:03");
  });
});

describe("hotkey", () => {
  it.each([
    [{ key: "Shift", shiftKey: true }, null],
    [{ key: "k", shiftKey: true, metaKey: true }, "Shift+Super+K"],
    [{ key: "F9", ctrlKey: true, altKey: true }, "Ctrl+Alt+F9"],
    [{ key: "q" }, "Q"],
    [{ key: " ", ctrlKey: true }, "Ctrl+Space"],
    [{ key: "Escape" }, "Escape"],
    [{ key: "Super", shiftKey: true }, null],
    [{ key: "OS" }, null],
    [{ key: "Hyper" }, null],
    [{ key: "Meta", metaKey: true }, null],
    [{ key: "AltGraph" }, null],
    [{ key: "K", shiftKey: true, superDown: true }, "Shift+Super+K"],
    [{ key: "k", ctrlKey: true, modifierState: "OS" }, "Ctrl+Super+K"],
  ])("%j gives %s", ({ superDown, modifierState, ...event }: Record<string, unknown>, combo) => {
    const press = {
      ctrlKey: false,
      altKey: false,
      shiftKey: false,
      metaKey: false,
      getModifierState: (name: string) => name === modifierState,
      ...event,
    } as Parameters<typeof comboFromKey>[0];
    expect(comboFromKey(press, superDown === true)).toBe(combo);
  });

  it("records Super from its own key press when the web view leaves the Meta flag unset", async () => {
    const { fake, container } = await renderApp();
    await userEvent.click(screen.getByText("Listen: Ctrl+Alt+L"));
    // Super pressed and released again is no part of the next combination.
    fireEvent.keyDown(window, { key: "Super" });
    fireEvent.keyUp(window, { key: "Super" });
    fireEvent.keyDown(window, { key: "Shift", shiftKey: true });
    fireEvent.keyDown(window, { key: "Super", shiftKey: true });
    expect(screen.getByText("press a key combo…")).toBeTruthy();
    await act(async () => fireEvent.keyDown(window, { key: "K", shiftKey: true }));
    expect(fake.callsOf("set_hotkey")).toEqual([{ shortcut: "Shift+Super+K" }]);
    expect(status(container)).toBe("Global hotkey set to Shift+Super+K");
    // The next time the chip waits, nothing of the earlier presses is held.
    await userEvent.click(screen.getByText("Listen: Shift+Super+K"));
    await act(async () => fireEvent.keyDown(window, { key: "k", ctrlKey: true, altKey: true }));
    expect(fake.callsOf("set_hotkey")[1]).toEqual({ shortcut: "Ctrl+Alt+K" });
  });

  it("takes the next combination as the new hotkey, ignoring modifiers alone and keeping it from the page", async () => {
    useTimeZone("Australia/Melbourne");
    const { fake, container } = await renderApp();
    act(() => fake.emit("transcript-chunk", "some words"));
    await userEvent.click(screen.getByText("Listen: Ctrl+Alt+L"));
    expect(screen.getByText("press a key combo…")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Shift", shiftKey: true });
    expect(screen.getByText("press a key combo…")).toBeTruthy();
    // Ctrl+Shift+F goes to the chip, not to the fuse.
    await act(async () => fireEvent.keyDown(document.body, { key: "F", ctrlKey: true, shiftKey: true }));
    expect(fake.callsOf("fuse_notes")).toEqual([]);
    expect(fake.callsOf("set_hotkey")).toEqual([{ shortcut: "Ctrl+Shift+F" }]);
    expect(status(container)).toBe("Global hotkey set to Ctrl+Shift+F");
    expect(screen.getByText("Listen: Ctrl+Shift+F")).toBeTruthy();
    expect((screen.getByText("Start listening") as HTMLButtonElement).title).toBe("Start listening (Ctrl+Shift+F)");
  });

  it("shows none for a saved bare key, which the native side never registers", async () => {
    useTimeZone("Australia/Melbourne");
    await renderApp({ setup: (f) => (f.hotkey = "Escape") });
    await waitFor(() => expect(screen.getByText("Listen: none")).toBeTruthy());
    expect((screen.getByText("Start listening") as HTMLButtonElement).title).toBe("Start listening (none)");
  });

  it("puts the previous hotkey back and shows the error when a new one is refused", async () => {
    const { fake, container } = await renderApp({
      setup: (f) => {
        f.hotkey = "CmdOrCtrl+Alt+J";
        f.registeredHotkey = "CmdOrCtrl+Alt+J";
        f.refuseHotkey = (s) => (s === "Ctrl+Alt+K" ? "already taken" : null);
      },
    });
    await waitFor(() => expect(screen.getByText("Listen: Ctrl+Alt+J")).toBeTruthy());
    await userEvent.click(screen.getByText("Listen: Ctrl+Alt+J"));
    await act(async () => fireEvent.keyDown(window, { key: "k", ctrlKey: true, altKey: true }));
    await waitFor(() => expect(fake.callsOf("set_hotkey")).toHaveLength(2));
    expect(status(container)).toBe("❌ hotkey: couldn't register Ctrl+Alt+K: already taken");
    expect(fake.callsOf("set_hotkey")).toEqual([{ shortcut: "Ctrl+Alt+K" }, { shortcut: "CmdOrCtrl+Alt+J" }]);
    expect(fake.registeredHotkey).toBe("CmdOrCtrl+Alt+J");
    expect(screen.getByText("Listen: Ctrl+Alt+J")).toBeTruthy();
  });
});

describe("what a stop hands to other features", () => {
  it("hands the capture's seconds to the time offer, before it looks at the transcript", async () => {
    const { fake, controller } = await listeningApp();
    const offer = vi.spyOn(controller.time, "offerAfterCapture");
    act(() => controller.store.set({ timeProjects: [{ id: "p", title: "P" }] }));
    fake.stopResult = { transcript: "", wav_base64: "", seconds: 149.9, sample_count: 0, mic_active: true };
    await userEvent.click(screen.getByText("Stop listening"));
    expect(offer).toHaveBeenCalledWith(149.9);
    expect(controller.store.get().timeLogOffer).toEqual({ minutes: 2 });
  });

  it("never lets a fallback result land on a newer capture; only the latest stop ends the work", async () => {
    const { fake, controller } = await listeningApp();
    let finishFirst: () => void = () => {};
    const jobs: { capture: number; isCurrent(): boolean }[] = [];
    vi.spyOn(controller.fallback, "transcribe").mockImplementation(async (job) => {
      jobs.push(job);
      if (jobs.length === 1) await new Promise<void>((resolve) => (finishFirst = resolve));
    });
    fake.stopResult = { transcript: "", wav_base64: "UklGRg==", seconds: 3, sample_count: 48000, mic_active: true };
    await userEvent.click(screen.getByText("Stop listening"));
    await waitFor(() => expect(jobs).toHaveLength(1));
    expect(jobs[0]).toMatchObject({ wavBase64: "UklGRg==", seconds: 3, mode: "mic + system" });
    expect(jobs[0].isCurrent()).toBe(true);
    // The hotkey starts a new capture while the first recording is still being transcribed.
    await act(async () => fake.emit("toggle-listen", null));
    expect(controller.store.get().listening).toBe(true);
    expect(jobs[0].isCurrent()).toBe(false);
    await act(async () => finishFirst());
    expect(controller.store.get().working).toBe(true);
    await act(async () => fake.emit("toggle-listen", null));
    await waitFor(() => expect(jobs).toHaveLength(2));
    expect(jobs[1].capture).toBe(jobs[0].capture + 1);
    await waitFor(() => expect(controller.store.get().working).toBe(false));
  });
});

describe("recording dot without a GPU", () => {
  it("pulses on a timer in the animation's period and stops with the capture", async () => {
    document.documentElement.classList.add("software-rendering");
    try {
      await listeningApp();
      const dot = document.querySelector(".timer .dot")!;
      expect(dot.classList.contains("dim")).toBe(false);
      await act(async () => new Promise((resolve) => setTimeout(resolve, 700)));
      expect(dot.classList.contains("dim")).toBe(true);
      await act(async () => new Promise((resolve) => setTimeout(resolve, 600)));
      expect(dot.classList.contains("dim")).toBe(false);
      await userEvent.click(screen.getByText("Stop listening"));
      expect(document.querySelector(".dot")).toBeNull();
    } finally {
      document.documentElement.classList.remove("software-rendering");
    }
  });
});

import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { renderApp } from "../testing/renderApp";
import { useTimeZone } from "../testing/timeZone";
import {
  BASE_MODEL,
  SMALL_MODEL,
  loadRecogniser,
  modelLoadFailure,
  progressText,
  type AsrLibrary,
  type PipelineOptions,
} from "./asr";
import { makeWav, toBase64, useReadableBlob } from "./testWav";

useReadableBlob();

// A stand-in for the speech library: records its calls, reports loading progress, and answers
// each recognition with the next of `texts` (an Error rejects).
class FakeLibrary implements AsrLibrary {
  env = { allowLocalModels: true };
  webgpu = false;
  loads: { model: string; device?: string }[] = [];
  runs: { samples: Float32Array; options: unknown }[] = [];
  loadErrors: (Error | null)[] = [];
  texts: (unknown | Error)[] = [];
  heldRun: Promise<void> | null = null;

  async hasWebGpu() {
    return this.webgpu;
  }

  pipeline = async (_task: string, model: string, options: PipelineOptions) => {
    this.loads.push({ model, device: options.device });
    options.progress_callback({ status: "initiate" });
    options.progress_callback({ status: "progress", progress: 41.6, total: 1000 });
    options.progress_callback({ status: "progress", progress: 99, total: 0 });
    const error = this.loadErrors.shift();
    if (error) throw error;
    return async (samples: Float32Array, runOptions: unknown) => {
      this.runs.push({ samples, options: runOptions });
      if (this.heldRun) await this.heldRun;
      const answer = this.texts.shift();
      if (answer instanceof Error) throw answer;
      return typeof answer === "string" ? { text: answer } : answer;
    };
  };
}

const samples = Array.from({ length: 1600 }, (_, i) => Math.round(8000 * Math.sin(i / 5)));
const WAV = toBase64(makeWav({ samples }));
const status = (container: HTMLElement) => container.querySelector(".status-text")!.textContent;
const transcript = () => (screen.getByRole("textbox", { name: "Transcript" }) as HTMLTextAreaElement).value;

async function appWith(lib: FakeLibrary) {
  useTimeZone("Australia/Melbourne");
  const app = await renderApp({
    controller: { fallback: { loadRecogniser: (onStatus) => loadRecogniser(lib, onStatus) } },
  });
  const statuses: string[] = [];
  let last = app.controller.store.get().statusText;
  app.controller.store.subscribe(() => {
    const text = app.controller.store.get().statusText;
    if (text !== last) statuses.push(text);
    last = text;
  });
  return { ...app, statuses };
}

async function captureAndStop(app: Awaited<ReturnType<typeof appWith>>, seconds = 47.26, mic = true) {
  await userEvent.click(screen.getByText("Start listening"));
  await waitFor(() => expect(screen.getByText("Stop listening")).toBeTruthy());
  act(() => app.fake.emit("transcript-chunk", "chunk so far"));
  app.fake.stopResult = { transcript: "", wav_base64: WAV, seconds, sample_count: samples.length, mic_active: mic };
  app.statuses.length = 0;
  await userEvent.click(screen.getByText("Stop listening"));
  await waitFor(() => expect(app.controller.store.get().working).toBe(false));
  await waitFor(() => expect(app.controller.store.get().stopSettling).toBe(false));
}

describe("on-device transcription of a recording without a transcript", () => {
  it("goes through every status without WebGPU, and loads the model once", async () => {
    const lib = new FakeLibrary();
    lib.texts = ["  We ship on Friday. ", "Second meeting."];
    const app = await appWith(lib);
    await captureAndStop(app);
    expect(app.statuses).toEqual([
      "Finalising — transcribing the last chunk…",
      "Captured 47.3s (mic + system). Transcribing (WebGPU)…",
      "Loading Whisper (small · WebGPU)…",
      "WebGPU unavailable — loading Whisper (base · CPU)…",
      "Loading Whisper… 42%",
      "🧠 Transcribing on-device…",
      expect.stringMatching(/^✅ 47\.3s · mic \+ system · on-device Whisper in \d+\.\ds\. Nothing left this machine\.$/),
    ]);
    expect(transcript()).toBe("We ship on Friday.");
    expect(lib.env.allowLocalModels).toBe(false);
    expect(lib.loads).toEqual([{ model: BASE_MODEL, device: undefined }]);
    expect(lib.runs[0].options).toEqual({ chunk_length_s: 30, stride_length_s: 5 });
    expect(lib.runs[0].samples.length).toBe(samples.length);
    expect(lib.runs[0].samples[3]).toBeCloseTo(samples[3] / 32768, 6);
    await waitFor(() => expect((screen.getByText("Start listening") as HTMLButtonElement).disabled).toBe(false));

    await captureAndStop(app, 3, false);
    expect(app.statuses).toEqual([
      "Finalising — transcribing the last chunk…",
      "Captured 3.0s (system only (no mic)). Transcribing (WebGPU)…",
      "🧠 Transcribing on-device…",
      expect.stringMatching(/^✅ 3\.0s · system only \(no mic\) · on-device Whisper in \d+\.\ds\./),
    ]);
    expect(transcript()).toBe("Second meeting.");
    expect(lib.loads).toHaveLength(1);
  }, 60000);

  it("uses the small model on WebGPU where there is one", async () => {
    const lib = new FakeLibrary();
    lib.webgpu = true;
    lib.texts = ["fast"];
    const app = await appWith(lib);
    await captureAndStop(app);
    expect(lib.loads).toEqual([{ model: SMALL_MODEL, device: "webgpu" }]);
    expect(app.statuses).not.toContain("WebGPU unavailable — loading Whisper (base · CPU)…");
    expect(transcript()).toBe("fast");
  });

  it.each([["   "], [undefined], [{ chunks: [] }]])("writes (silence) for the result %j", async (text) => {
    const lib = new FakeLibrary();
    lib.texts = [text === undefined ? {} : typeof text === "string" ? { text } : text];
    const app = await appWith(lib);
    await captureAndStop(app);
    expect(transcript()).toBe("(silence)");
    expect(status(app.container)).toMatch(/^✅ /);
  });
});

describe("a failed transcription", () => {
  it("keeps the transcript and the recording; the retry and a later fallback load the model again", async () => {
    const lib = new FakeLibrary();
    lib.webgpu = true;
    lib.loadErrors = [new Error("gpu lost"), new Error("Failed to fetch")];
    const app = await appWith(lib);
    await captureAndStop(app);
    expect(status(app.container)).toBe("❌ Couldn't download the speech model (offline?) — Failed to fetch");
    expect(transcript()).toBe("chunk so far");
    await waitFor(() => expect((screen.getByText("Start listening") as HTMLButtonElement).disabled).toBe(false));
    const retry = screen.getByText("Retry on-device transcription") as HTMLButtonElement;
    expect(retry.disabled).toBe(false);

    lib.texts = ["recovered words"];
    app.statuses.length = 0;
    await userEvent.click(retry);
    await waitFor(() => expect(transcript()).toBe("recovered words"));
    expect(app.statuses).toEqual([
      "Loading Whisper (small · WebGPU)…",
      "Loading Whisper… 42%",
      "🧠 Transcribing on-device…",
      expect.stringMatching(/^✅ 47\.3s · mic \+ system · /),
    ]);
    expect(screen.queryByText("Retry on-device transcription")).toBeNull();
    expect(app.controller.store.get().working).toBe(false);
  });

  it("a recognition that fails keeps the recording and loads the model afresh next time", async () => {
    const lib = new FakeLibrary();
    lib.texts = [new Error("out of memory")];
    const app = await appWith(lib);
    await captureAndStop(app);
    expect(status(app.container)).toBe("❌ out of memory");
    expect(transcript()).toBe("chunk so far");
    lib.texts = ["second try"];
    await userEvent.click(screen.getByText("Retry on-device transcription"));
    await waitFor(() => expect(transcript()).toBe("second try"));
    expect(lib.loads).toHaveLength(2);
  });

  it("a recording that is not base64 says so and offers nothing to retry", async () => {
    const lib = new FakeLibrary();
    const app = await appWith(lib);
    await userEvent.click(screen.getByText("Start listening"));
    app.fake.stopResult = { transcript: "", wav_base64: "%%%%", seconds: 2, sample_count: 32000, mic_active: true };
    await userEvent.click(screen.getByText("Stop listening"));
    await waitFor(() => expect(status(app.container)).toMatch(/^❌ /));
    expect(screen.queryByText("Retry on-device transcription")).toBeNull();
    expect(lib.loads).toHaveLength(0);
  });
});

describe("what failed when the model could not be loaded", () => {
  it.each([
    [new TypeError("Load failed"), "Couldn't download the speech model (offline?) — Load failed"],
    [new Error("NetworkError when attempting to fetch resource."), "Couldn't download the speech model (offline?) — NetworkError when attempting to fetch resource."],
    [
      new Error('Could not locate file: "https://hub.example/Xenova/whisper-base.en/resolve/main/config.json".'),
      'Couldn\'t download the speech model — Could not locate file: "https://hub.example/Xenova/whisper-base.en/resolve/main/config.json".',
    ],
    [new Error("protobuf parsing failed."), "Couldn't load the speech model — protobuf parsing failed."],
    // A fault inside the library is no download failure, though it is a TypeError too.
    [new TypeError("undefined is not an object (evaluating 'e.type')"), "Couldn't load the speech model — undefined is not an object (evaluating 'e.type')"],
  ])("%s", (error, text) => {
    expect(modelLoadFailure(error)).toBe(text);
  });
});

// A failed transcription, then what may happen to the transcript before the retry's text arrives.
async function failedOnce(lib: FakeLibrary) {
  lib.loadErrors = [new TypeError("Load failed")];
  const app = await appWith(lib);
  await captureAndStop(app);
  expect(status(app.container)).toBe("❌ Couldn't download the speech model (offline?) — Load failed");
  expect(screen.getByText("Retry on-device transcription")).toBeTruthy();
  return app;
}

describe("the retry belongs to its capture", () => {
  it("goes when a newer capture starts, and stays gone after that capture", async () => {
    const lib = new FakeLibrary();
    const app = await failedOnce(lib);
    await userEvent.click(screen.getByText("Start listening"));
    await waitFor(() => expect(screen.getByText("Stop listening")).toBeTruthy());
    expect(screen.queryByText("Retry on-device transcription")).toBeNull();
    app.fake.stopResult = { transcript: " the new meeting ", wav_base64: "", seconds: 0, sample_count: 15, mic_active: true };
    await userEvent.click(screen.getByText("Stop listening"));
    await waitFor(() => expect(transcript()).toBe("the new meeting"));
    expect(screen.queryByText("Retry on-device transcription")).toBeNull();
    expect(app.controller.store.get().fallbackRetry).toBeNull();
  });

  it("a retry whose text arrives after a newer capture started changes nothing", async () => {
    const lib = new FakeLibrary();
    const app = await failedOnce(lib);
    let release: () => void = () => {};
    lib.heldRun = new Promise<void>((resolve) => (release = resolve));
    lib.texts = ["the old recording"];
    await userEvent.click(screen.getByText("Retry on-device transcription"));
    await waitFor(() => expect(lib.runs).toHaveLength(1));
    await act(async () => app.fake.emit("toggle-listen", null));
    await waitFor(() => expect(app.controller.store.get().listening).toBe(true));
    act(() => app.fake.emit("transcript-chunk", "new words"));
    const capturing = status(app.container);
    await act(async () => release());
    await act(async () => {});
    expect(transcript()).toBe("new words");
    expect(status(app.container)).toBe(capturing);
    expect(screen.queryByText("Retry on-device transcription")).toBeNull();
  });

  it("a retry that fails after a newer capture started offers nothing", async () => {
    const lib = new FakeLibrary();
    const app = await failedOnce(lib);
    let release: () => void = () => {};
    lib.heldRun = new Promise<void>((resolve) => (release = resolve));
    lib.loadErrors = [];
    lib.texts = [new Error("out of memory")];
    await userEvent.click(screen.getByText("Retry on-device transcription"));
    await waitFor(() => expect(lib.runs).toHaveLength(1));
    await act(async () => app.fake.emit("toggle-listen", null));
    await waitFor(() => expect(app.controller.store.get().listening).toBe(true));
    await act(async () => release());
    await act(async () => {});
    expect(app.controller.store.get().fallbackRetry).toBeNull();
  });

  it("is no longer offered once the assistant's conversation went into the transcript", async () => {
    const lib = new FakeLibrary();
    const app = await failedOnce(lib);
    await act(async () => app.controller.assistant.commitConversation("Me: plan the week"));
    expect(transcript()).toBe("chunk so far\n\nMe: plan the week");
    expect(screen.queryByText("Retry on-device transcription")).toBeNull();
    // Cleared, the transcript is the capture's again.
    await userEvent.click(screen.getByText("Clear"));
    expect(screen.getByText("Retry on-device transcription")).toBeTruthy();
  });

  it("leaves text typed during the retry alone, and keeps the recording", async () => {
    const lib = new FakeLibrary();
    const app = await failedOnce(lib);
    let release: () => void = () => {};
    lib.heldRun = new Promise<void>((resolve) => (release = resolve));
    lib.texts = ["the recording"];
    await userEvent.click(screen.getByText("Retry on-device transcription"));
    await waitFor(() => expect(lib.runs).toHaveLength(1));
    await userEvent.type(screen.getByRole("textbox", { name: "Transcript" }), " and my note");
    await act(async () => release());
    await waitFor(() => expect(app.controller.store.get().working).toBe(false));
    expect(transcript()).toBe("chunk so far and my note");
    expect(status(app.container)).toMatch(/^⚠️ The transcript was edited while the recording was transcribed/);
    expect(screen.queryByText("Retry on-device transcription")).toBeNull();
    await userEvent.click(screen.getByText("Clear"));
    lib.texts = ["the recording"];
    await userEvent.click(screen.getByText("Retry on-device transcription"));
    await waitFor(() => expect(transcript()).toBe("the recording"));
  });
});

describe("a late result", () => {
  it("never lands on a newer capture, and does not end that capture's work", async () => {
    const lib = new FakeLibrary();
    let release: () => void = () => {};
    lib.heldRun = new Promise<void>((resolve) => (release = resolve));
    lib.texts = ["old meeting"];
    const app = await appWith(lib);
    await userEvent.click(screen.getByText("Start listening"));
    app.fake.stopResult = { transcript: "", wav_base64: WAV, seconds: 5, sample_count: 1600, mic_active: true };
    await userEvent.click(screen.getByText("Stop listening"));
    await waitFor(() => expect(lib.runs).toHaveLength(1));
    // The hotkey starts a new capture while the old recording is being recognised.
    await act(async () => app.fake.emit("toggle-listen", null));
    await waitFor(() => expect(app.controller.store.get().listening).toBe(true));
    act(() => app.fake.emit("transcript-chunk", "new words"));
    const capturing = status(app.container);
    await act(async () => release());
    await act(async () => {});
    expect(transcript()).toBe("new words");
    expect(status(app.container)).toBe(capturing);
    expect(app.controller.store.get().listening).toBe(true);
  });
});

describe("progress reports", () => {
  it.each([
    [{ status: "progress", progress: 37.5, total: 10 }, "Loading Whisper… 38%"],
    [{ status: "progress", total: 10 }, "Loading Whisper… 0%"],
    [{ status: "progress", progress: 50, total: 0 }, null],
    [{ status: "progress", progress: 50 }, null],
    [{ status: "done", progress: 100, total: 10 }, null],
  ])("%j gives %j", (report, text) => {
    expect(progressText(report)).toBe(text);
  });
});

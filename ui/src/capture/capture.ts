// Starting and stopping captures, the live transcript, the clock and the global hotkey.
import { invoke } from "../shell";
import type { Root } from "../root/context";
import type { CaptureStatus } from "../types";
import { consentLocked, consentRefusal } from "../consent/jurisdiction";
import type { FallbackJob } from "../fallback/fallback";
import { comboFromKey, hotkeyDisplay, isSuperKey } from "./hotkey";

const CLOCK_TICK_MS = 250;
const ALMOST_SILENT_SAMPLES = 1000;
// How long Start stays disabled after a stop: longer than the second click of a double click
// takes to arrive where Stop was.
export const STOP_SETTLE_MS = 500;

// A stop that returned the recording itself ran in batch mode: no speech-to-text program was set
// up when the capture started.
export function recordedWithoutSpeechToText(status: unknown): boolean {
  if (status === null || typeof status !== "object") return false;
  const wav = (status as { wav_base64?: unknown }).wav_base64;
  return typeof wav === "string" && wav !== "";
}

export const NO_SPEECH_TO_TEXT_DICTATION =
  "⚠️ Dictation got no text: no speech-to-text program is set up (whisper-cli and a ggml model in qv-brimnote/whisper/, or BRIMNOTE_WHISPER_CLI and BRIMNOTE_WHISPER_MODEL)";

export function appendText(current: string, chunk: string): string {
  return current === "" ? chunk : `${current} ${chunk}`;
}

// What a stop hands to other features.
export interface CaptureHooks {
  // The length of the capture, as soon as stop_capture has answered (the time-log offer).
  offerTime(seconds: number): void;
  // A recording with audio but no transcript; settles when the transcription is over.
  transcribeFallback(job: FallbackJob): Promise<void>;
  // A new meeting capture runs; `capture` is its number.
  captureStarted?(capture: number): void;
}

export class Capture {
  // Captures are numbered as they start, so a result that arrives late can tell whether a newer
  // capture has begun since.
  private captureNumber = 0;
  private starting = false;
  private stopping = false;
  private clock: ReturnType<typeof setInterval> | null = null;
  private startedAt = 0;
  private savedHotkey: string | null = null;
  private settingHotkey = false;
  // While the chip waits: a Super-like key is down (the web view may not flag it on the next press).
  private superDown = false;
  private settleTimer: ReturnType<typeof setTimeout> | null = null;
  // The consent warning a refused start showed, and the status it replaced.
  private consentWarning: { shown: string; before: string } | null = null;

  constructor(
    private readonly root: Root,
    private readonly hooks: CaptureHooks,
  ) {}

  // A start or stop is on its way: the native capture is not free for another use.
  busy = (): boolean => this.starting || this.stopping;

  // The number of the latest capture started (0 before the first).
  latestCapture = (): number => this.captureNumber;

  private get state() {
    return this.root.store.get();
  }

  startListening = async (): Promise<void> => {
    const { store, setStatus } = this.root;
    const state = this.state;
    if (state.dictationActive) {
      setStatus("Stop voice dictation in the Assistant first.");
      return;
    }
    if (consentLocked(state.jurisdiction, state.consented)) {
      const warning = consentRefusal(state.jurisdiction);
      const earlier = this.consentWarning;
      const before = earlier !== null && state.statusText === earlier.shown ? earlier.before : state.statusText;
      this.consentWarning = { shown: warning, before };
      setStatus(warning);
      return;
    }
    if (this.stopping) {
      setStatus("⚠️ Still finishing the last capture — try again in a moment.");
      return;
    }
    if (this.starting || state.listening) return;
    this.starting = true;
    try {
      await invoke("start_capture");
    } catch (error) {
      setStatus(`❌ ${error}`);
      return;
    } finally {
      this.starting = false;
    }
    this.captureNumber += 1;
    store.set({ transcriptText: "", railTab: "transcript", listening: true });
    this.hooks.captureStarted?.(this.captureNumber);
    setStatus("🎙️ Capturing — the transcript streams in live as you go. Talk / play audio, then Stop.", "lasting");
    this.startClock();
    void this.refreshHotkey();
  };

  // The consent box was ticked or the location changed: once the gate lets a capture start, the
  // warning of a refused start goes, and the status line shows again what it showed before it
  // (unless something else has been said since).
  consentGateChanged = (): void => {
    const warning = this.consentWarning;
    const state = this.state;
    if (warning === null || consentLocked(state.jurisdiction, state.consented)) return;
    this.consentWarning = null;
    if (state.statusText === warning.shown) this.root.setStatus(warning.before);
  };

  // The Start button: not while a stop settles, and never from the second click of a double
  // click (the first one may have been on Stop, which Start replaced under the pointer).
  startFromButton = (clicks = 1): void => {
    if (clicks > 1 || this.state.stopSettling) return;
    void this.startListening();
  };

  // Start stays disabled until STOP_SETTLE_MS after the stop began and after it ended.
  private settle(): void {
    if (this.settleTimer !== null) clearTimeout(this.settleTimer);
    this.root.store.set({ stopSettling: true });
    this.settleTimer = setTimeout(() => {
      this.settleTimer = null;
      this.root.store.set({ stopSettling: false });
    }, STOP_SETTLE_MS);
  }

  stopListening = async (): Promise<void> => {
    const { store, setStatus } = this.root;
    if (!this.state.listening || this.stopping) return;
    const capture = this.captureNumber;
    // Only the stop of the latest capture ends `working`.
    const finish = () => {
      if (capture !== this.captureNumber) return;
      store.set({ working: false });
      this.settle();
    };
    this.stopping = true;
    this.settle();
    store.set({ listening: false, working: true });
    this.stopClock();
    void this.refreshHotkey();
    setStatus("Finalising — transcribing the last chunk…", "lasting");
    let status: CaptureStatus;
    try {
      status = await invoke<CaptureStatus>("stop_capture");
    } catch (error) {
      setStatus(`❌ ${error}`);
      finish();
      return;
    } finally {
      this.stopping = false;
    }
    const record: Partial<CaptureStatus> = status && typeof status === "object" ? status : ({} as Partial<CaptureStatus>);
    const seconds = typeof record.seconds === "number" ? record.seconds : 0;
    this.hooks.offerTime(seconds);
    const mode = record.mic_active === true ? "mic + system" : "system only (no mic)";
    const transcript = typeof record.transcript === "string" ? record.transcript : "";
    if (transcript.trim() !== "") {
      store.set({ transcriptText: transcript.trim() });
      finish();
      setStatus(`✅ ${mode} · native on-device Whisper, streamed live. Nothing left this machine.`);
      return;
    }
    if (!(typeof record.sample_count === "number" && record.sample_count >= ALMOST_SILENT_SAMPLES)) {
      setStatus("⚠️ Almost no audio captured — was anything playing / were you speaking?");
      finish();
      return;
    }
    // The recording holds audio but the native side had no speech-to-text program for it. The
    // job holds the only reference to its text (no variable of this step keeps it while the
    // fallback runs), which the fallback drops once read: an hour of it is 150 MB, and the samples
    // need twice the recording's size again.
    const job: FallbackJob = {
      wavBase64: typeof record.wav_base64 === "string" ? record.wav_base64 : "",
      seconds,
      mode,
      capture,
      isCurrent: () => capture === this.captureNumber,
    };
    delete record.wav_base64;
    try {
      await this.hooks.transcribeFallback(job);
    } catch (error) {
      if (capture === this.captureNumber) setStatus(`❌ ${error}`);
    } finally {
      finish();
    }
  };

  toggle = (): void => {
    if (this.state.listening) void this.stopListening();
    else void this.startListening();
  };

  appendChunk = (chunk: unknown): void => {
    if (typeof chunk !== "string") return;
    const { store } = this.root;
    if (this.state.dictationActive) store.set((s) => ({ dictationBuffer: appendText(s.dictationBuffer, chunk) }));
    else store.set((s) => ({ transcriptText: appendText(s.transcriptText, chunk) }));
  };

  // The clock is derived from the start time, so a late or skipped tick never makes it drift.
  private startClock(): void {
    this.stopClock();
    this.startedAt = Date.now();
    this.root.store.set({ elapsedSeconds: 0 });
    this.clock = setInterval(() => {
      const seconds = Math.max(0, Math.floor((Date.now() - this.startedAt) / 1000));
      if (seconds !== this.state.elapsedSeconds) this.root.store.set({ elapsedSeconds: seconds });
    }, CLOCK_TICK_MS);
  }

  private stopClock(): void {
    if (this.clock !== null) clearInterval(this.clock);
    this.clock = null;
    this.root.store.set({ elapsedSeconds: 0 });
  }

  refreshHotkey = async (): Promise<void> => {
    try {
      const accelerator = await invoke<string>("get_hotkey");
      if (typeof accelerator !== "string") return;
      this.savedHotkey = accelerator;
      this.root.store.set({ hotkeyText: hotkeyDisplay(accelerator) });
    } catch {
      // The chip keeps what it shows.
    }
  };

  beginHotkeyCapture = (): void => {
    if (this.state.capturingHotkey || this.settingHotkey) return;
    this.superDown = false;
    window.addEventListener("keyup", this.onKeyUpCapture, true);
    window.addEventListener("blur", this.forgetModifiers);
    this.root.store.set({ capturingHotkey: true });
  };

  private endHotkeyCapture(): void {
    window.removeEventListener("keyup", this.onKeyUpCapture, true);
    window.removeEventListener("blur", this.forgetModifiers);
    this.superDown = false;
    this.root.store.set({ capturingHotkey: false });
  }

  private forgetModifiers = (): void => {
    this.superDown = false;
  };

  private onKeyUpCapture = (event: KeyboardEvent): void => {
    if (isSuperKey(event.key)) this.superDown = false;
  };

  // Window key listener in the capturing phase: while the chip waits, every press is its.
  onKeyCapture = (event: KeyboardEvent): void => {
    if (!this.state.capturingHotkey) return;
    event.preventDefault();
    event.stopPropagation();
    event.stopImmediatePropagation();
    if (isSuperKey(event.key)) this.superDown = true;
    const combo = comboFromKey(event, this.superDown);
    if (combo === null) return;
    this.endHotkeyCapture();
    void this.setHotkey(combo);
  };

  private async setHotkey(combo: string): Promise<void> {
    const { store, setStatus } = this.root;
    this.settingHotkey = true;
    try {
      await invoke("set_hotkey", { shortcut: combo });
      this.savedHotkey = combo;
      store.set({ hotkeyText: combo });
      setStatus(`Global hotkey set to ${combo}`);
    } catch (error) {
      setStatus(`❌ hotkey: ${error}`);
      await this.restoreHotkey();
    } finally {
      this.settingHotkey = false;
    }
  }

  // A refused accelerator leaves no hotkey registered; the saved one is unchanged, so register
  // it again.
  private async restoreHotkey(): Promise<void> {
    let previous = this.savedHotkey;
    if (previous === null) {
      try {
        previous = await invoke<string>("get_hotkey");
      } catch {
        return;
      }
    }
    try {
      await invoke("set_hotkey", { shortcut: previous });
    } catch {
      // The refusal stays on the status line.
    }
  }

  dispose(): void {
    if (this.clock !== null) clearInterval(this.clock);
    this.clock = null;
    if (this.settleTimer !== null) clearTimeout(this.settleTimer);
    this.settleTimer = null;
    window.removeEventListener("keyup", this.onKeyUpCapture, true);
    window.removeEventListener("blur", this.forgetModifiers);
  }
}

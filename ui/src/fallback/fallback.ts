// On-device transcription of a recording that the native side returned without a transcript.
import type { Root } from "../root/context";
import type { StatusHow } from "../root/status";
import { errorText, type Recogniser } from "./asr";
import { decodeBase64Wav, decodeTo16kMono } from "./wav";
import { loadInWorker, type RecogniserLoader } from "./worker";

// One stop's recording, handed over by the capture's stop step.
export interface FallbackJob {
  wavBase64: string;
  seconds: number;
  // "mic + system" or "system only (no mic)".
  mode: string;
  // The number of the capture this recording belongs to.
  capture: number;
  // False once a newer capture has started: the result must not land on it.
  isCurrent(): boolean;
}

export interface FallbackOptions {
  loadRecogniser?: RecogniserLoader;
  decode?: (blob: Blob) => Promise<Float32Array>;
}

export interface FallbackHooks {
  // The number of the latest capture started.
  latestCapture(): number;
}

interface Recording {
  blob: Blob;
  seconds: number;
  mode: string;
  // The capture it was made by.
  capture: number;
}

// A recording whose transcription failed, with the transcript as that failure left it: the
// transcript is still the capture's while it holds that text (or was cleared).
interface Kept {
  recording: Recording;
  transcript: string;
}

const oneDecimal = (value: number) => (Number.isFinite(value) ? value : 0).toFixed(1);

export class Fallback {
  // The one load of the recogniser for the whole UI: pending or loaded. A failed load empties it,
  // so a later fallback tries again instead of failing until the program restarts.
  private slot: Promise<Recogniser> | null = null;
  // Loading reports go to whichever fallback asked last.
  private onLoadStatus: ((text: string) => void) | null = null;
  // The recording of the last failed transcription (its bytes live in a blob, outside the
  // script heap).
  private kept: Kept | null = null;
  private readonly loadRecogniser: RecogniserLoader;
  private readonly decode: (blob: Blob) => Promise<Float32Array>;

  constructor(
    private readonly root: Root,
    private readonly hooks: FallbackHooks,
    options: FallbackOptions = {},
  ) {
    this.loadRecogniser = options.loadRecogniser ?? loadInWorker;
    this.decode = options.decode ?? decodeTo16kMono;
  }

  loadBrowserAsr = (setStatus: (text: string) => void): Promise<Recogniser> => {
    this.onLoadStatus = setStatus;
    if (this.slot) return this.slot;
    const load = this.loadRecogniser((text) => this.onLoadStatus?.(text));
    this.slot = load;
    load.catch(() => {
      if (this.slot === load) this.slot = null;
    });
    return load;
  };

  // Settles when the job is over, whatever its outcome; the capture then ends its stop step.
  transcribe = async (job: FallbackJob): Promise<void> => {
    const say = (text: string, how?: StatusHow) => {
      if (job.isCurrent()) this.root.setStatus(text, how);
    };
    say(`Captured ${oneDecimal(job.seconds)}s (${job.mode}). Transcribing (WebGPU)…`, "progress");
    let decoded: { blob: Blob; samples: Float32Array | null };
    try {
      decoded = await decodeBase64Wav(job.wavBase64, "audio/wav");
    } catch (error) {
      say(`❌ ${errorText(error)}`);
      return;
    }
    // The text is not needed any more; an hour of it is 150 MB.
    job.wavBase64 = "";
    const recording = { blob: decoded.blob, seconds: job.seconds, mode: job.mode, capture: job.capture };
    await this.run(recording, job.isCurrent, say, undefined, decoded.samples);
  };

  // A newer capture owns the transcript: the older recording is no longer offered.
  captureStarted = (capture: number): void => {
    if (this.kept && this.kept.recording.capture !== capture) this.keep(null);
  };

  // Whether the transcript still belongs to the kept recording's capture.
  private ownsTranscript(kept: Kept): boolean {
    const { transcriptText } = this.root.store.get();
    return (
      kept.recording.capture === this.hooks.latestCapture() && (transcriptText === kept.transcript || transcriptText === "")
    );
  }

  // Transcribes the kept recording again, as a stop step of its own. Its text fills the transcript
  // only while that still belongs to the recording's capture.
  retry = async (): Promise<void> => {
    const kept = this.kept;
    const { store, setStatus } = this.root;
    const state = store.get();
    if (!kept || state.listening || state.working) return;
    if (!this.ownsTranscript(kept)) {
      this.keep(null);
      return;
    }
    const { capture } = kept.recording;
    const isCurrent = () => capture === this.hooks.latestCapture();
    const owns = () => isCurrent() && this.ownsTranscript(kept);
    store.set({ working: true });
    try {
      const say = (text: string, how?: StatusHow) => {
        if (isCurrent()) setStatus(text, how);
      };
      const outcome = await this.run(kept.recording, owns, say, kept.transcript);
      if (outcome === "not-current" && isCurrent()) {
        // The user wrote into the transcript meanwhile: their text stays, and so does the recording.
        this.keep(kept.recording, kept.transcript);
        setStatus("⚠️ The transcript was edited while the recording was transcribed, so it was left as it is — clear it, then retry.");
      }
    } finally {
      if (isCurrent()) store.set({ working: false });
    }
  };

  // `transcript` is what the transcript held when this recording's transcription first failed;
  // `decoded`, the recording's samples where they were decoded together with its blob.
  private async run(
    recording: Recording,
    isCurrent: () => boolean,
    say: (text: string, how?: StatusHow) => void,
    transcript?: string,
    decoded: Float32Array | null = null,
  ): Promise<"filled" | "not-current" | "failed"> {
    let recogniser: Recogniser | null = null;
    try {
      const samples = decoded ?? (await this.decode(recording.blob));
      // Steps of the work go under a failure on view; its outcome covers it.
      recogniser = await this.loadBrowserAsr((text) => say(text, "progress"));
      say("🧠 Transcribing on-device…", "progress");
      const started = performance.now();
      const text = await recogniser.transcribe(samples);
      const elapsed = (performance.now() - started) / 1000;
      if (this.kept?.recording === recording) this.keep(null);
      // A newer capture, or the user, owns the transcript now.
      if (!isCurrent()) return "not-current";
      const trimmed = (text ?? "").trim();
      this.root.store.set({ transcriptText: trimmed === "" ? "(silence)" : trimmed });
      say(`✅ ${oneDecimal(recording.seconds)}s · ${recording.mode} · on-device Whisper in ${oneDecimal(elapsed)}s. Nothing left this machine.`);
      return "filled";
    } catch (error) {
      // A recogniser that failed while recognising is loaded afresh next time.
      if (recogniser && this.slot) {
        const failed = recogniser;
        this.slot = null;
        failed.dispose?.();
      }
      // The recording of an older capture is not offered over a newer one.
      if (recording.capture === this.hooks.latestCapture()) this.keep(recording, transcript);
      say(`❌ ${errorText(error)}`);
      return "failed";
    }
  }

  private keep(recording: Recording | null, transcript = this.root.store.get().transcriptText): void {
    this.kept = recording ? { recording, transcript } : null;
    this.root.store.set({
      fallbackRetry: recording ? { seconds: recording.seconds, mode: recording.mode, transcript } : null,
    });
  }
}

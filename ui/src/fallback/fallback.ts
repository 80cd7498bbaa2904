// On-device transcription of a recording that the native side returned without a transcript.
import type { Root } from "../root/context";
import { errorText, type Recogniser } from "./asr";
import { base64ToBlob, decodeTo16kMono } from "./wav";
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
  private kept: Recording | null = null;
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
    const say = (text: string) => {
      if (job.isCurrent()) this.root.setStatus(text);
    };
    say(`Captured ${oneDecimal(job.seconds)}s (${job.mode}). Transcribing (WebGPU)…`);
    let blob: Blob;
    try {
      blob = base64ToBlob(job.wavBase64, "audio/wav");
    } catch (error) {
      say(`❌ ${errorText(error)}`);
      return;
    }
    // The text is not needed any more; an hour of it is 150 MB.
    job.wavBase64 = "";
    await this.run({ blob, seconds: job.seconds, mode: job.mode }, job.isCurrent, say);
  };

  // Transcribes the kept recording again, as a stop step of its own.
  retry = async (): Promise<void> => {
    const recording = this.kept;
    const { store, setStatus } = this.root;
    const state = store.get();
    if (!recording || state.listening || state.working) return;
    const capture = this.hooks.latestCapture();
    const isCurrent = () => capture === this.hooks.latestCapture();
    store.set({ working: true });
    try {
      await this.run(recording, isCurrent, (text) => {
        if (isCurrent()) setStatus(text);
      });
    } finally {
      if (isCurrent()) store.set({ working: false });
    }
  };

  private async run(recording: Recording, isCurrent: () => boolean, say: (text: string) => void): Promise<void> {
    let recogniser: Recogniser | null = null;
    try {
      const samples = await this.decode(recording.blob);
      recogniser = await this.loadBrowserAsr(say);
      say("🧠 Transcribing on-device…");
      const started = performance.now();
      const text = await recogniser.transcribe(samples);
      const elapsed = (performance.now() - started) / 1000;
      if (this.kept === recording) this.keep(null);
      // A newer capture owns the transcript now.
      if (!isCurrent()) return;
      const trimmed = (text ?? "").trim();
      this.root.store.set({ transcriptText: trimmed === "" ? "(silence)" : trimmed });
      say(`✅ ${oneDecimal(recording.seconds)}s · ${recording.mode} · on-device Whisper in ${oneDecimal(elapsed)}s. Nothing left this machine.`);
    } catch (error) {
      // A recogniser that failed while recognising is loaded afresh next time.
      if (recogniser && this.slot) {
        const failed = recogniser;
        this.slot = null;
        failed.dispose?.();
      }
      this.keep(recording);
      say(`❌ ${errorText(error)}`);
    }
  }

  private keep(recording: Recording | null): void {
    this.kept = recording;
    this.root.store.set({ fallbackRetry: recording ? { seconds: recording.seconds, mode: recording.mode } : null });
  }
}

// Loading the speech-recognition pipeline and running it. The library is handed in, so the same
// steps run in the worker with the real library and in tests with a stand-in.

export const SMALL_MODEL = "onnx-community/whisper-small.en";
export const BASE_MODEL = "Xenova/whisper-base.en";

export interface ProgressReport {
  status?: unknown;
  progress?: unknown;
  total?: unknown;
}

export interface PipelineOptions {
  device?: string;
  progress_callback: (report: ProgressReport) => void;
}

export type AsrPipeline = (
  samples: Float32Array,
  options: { chunk_length_s: number; stride_length_s: number },
) => Promise<unknown>;

// What of the library these steps use.
export interface AsrLibrary {
  env: { allowLocalModels: boolean };
  pipeline(task: "automatic-speech-recognition", model: string, options: PipelineOptions): Promise<AsrPipeline>;
  // Whether a WebGPU adapter can be had; asking first spares the download of a model that
  // could not run.
  hasWebGpu(): Promise<boolean>;
}

export interface Recogniser {
  // The recognised text, or null when the result has none.
  transcribe(samples: Float32Array): Promise<string | null>;
  // Lets go of the model and its thread.
  dispose?(): void;
}

export function progressText(report: ProgressReport): string | null {
  if (!report || report.status !== "progress") return null;
  if (typeof report.total !== "number" || report.total === 0) return null;
  const progress = typeof report.progress === "number" && Number.isFinite(report.progress) ? report.progress : 0;
  return `Loading Whisper… ${Math.round(progress)}%`;
}

export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message || error.name;
  if (error && typeof error === "object" && typeof (error as { message?: unknown }).message === "string") {
    return (error as { message: string }).message;
  }
  return String(error);
}

// The library reports a download that failed as the fetch's own error ("Load failed", "Failed to
// fetch", "NetworkError …": no answer at all) or as an HTTP failure "… while trying to load file: …".
const NO_ANSWER = /^(load failed|failed to fetch|networkerror|network error)/i;
const HTTP_FAILURE = /trying to load file|could not locate file/i;

// What failed, for a model that could not be loaded: the download, or the model itself.
export function modelLoadFailure(error: unknown): string {
  const text = errorText(error);
  if (NO_ANSWER.test(text)) return `Couldn't download the speech model (offline?) — ${text}`;
  if (HTTP_FAILURE.test(text)) return `Couldn't download the speech model — ${text}`;
  return `Couldn't load the speech model — ${text}`;
}

export async function loadRecogniser(lib: AsrLibrary, onStatus: (text: string) => void): Promise<Recogniser> {
  lib.env.allowLocalModels = false;
  const progress_callback = (report: ProgressReport) => {
    const text = progressText(report);
    if (text !== null) onStatus(text);
  };
  onStatus("Loading Whisper (small · WebGPU)…");
  let asr: AsrPipeline;
  try {
    if (!(await lib.hasWebGpu())) throw new Error("WebGPU is not available");
    asr = await lib.pipeline("automatic-speech-recognition", SMALL_MODEL, { device: "webgpu", progress_callback });
  } catch {
    onStatus("WebGPU unavailable — loading Whisper (base · CPU)…");
    try {
      asr = await lib.pipeline("automatic-speech-recognition", BASE_MODEL, { progress_callback });
    } catch (error) {
      throw new Error(modelLoadFailure(error));
    }
  }
  return {
    async transcribe(samples) {
      const result = await asr(samples, { chunk_length_s: 30, stride_length_s: 5 });
      const text = result && typeof result === "object" ? (result as { text?: unknown }).text : undefined;
      return typeof text === "string" ? text : null;
    },
  };
}

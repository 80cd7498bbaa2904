// The window's side of the recogniser's worker.
import type { Recogniser } from "./asr";
import { decodeBase64Wav, decodeTo16kMono } from "./wav";
import type { FromWorker, ToWorker } from "./protocol";

export type RecogniserLoader = (onStatus: (text: string) => void) => Promise<Recogniser>;

// Tests of the real window point the model downloads at a loopback server. The address is
// honoured only in a window driven by automation, which the program allows only when started so.
export function modelHostOverride(): string | null {
  if (typeof navigator === "undefined" || navigator.webdriver !== true) return null;
  const value = new URLSearchParams(location.search).get("modelHost");
  if (!value) return null;
  try {
    const url = new URL(value);
    return url.protocol === "http:" && (url.hostname === "127.0.0.1" || url.hostname === "localhost") ? url.href : null;
  } catch {
    return null;
  }
}

// Starts a worker and loads the model in it; a worker whose load failed is ended, so the next
// attempt starts afresh.
export const loadInWorker: RecogniserLoader = (onStatus) =>
  new Promise<Recogniser>((resolve, reject) => {
    const worker = speechWorker();
    const pending = new Map<number, { resolve(text: string | null): void; reject(error: Error): void }>();
    let nextId = 1;
    let loaded = false;
    let broken: Error | null = null;
    const fail = (error: Error) => {
      broken = error;
      worker.terminate();
      for (const job of pending.values()) job.reject(error);
      pending.clear();
      if (!loaded) reject(error);
    };
    const post = (message: ToWorker, transfer: Transferable[] = []) => worker.postMessage(message, transfer);
    worker.onerror = (event) => {
      event.preventDefault();
      fail(new Error(event.message || "the speech recogniser stopped"));
    };
    worker.onmessage = (event: MessageEvent<FromWorker>) => {
      const message = event.data;
      if (message.type === "status") {
        onStatus(message.text);
      } else if (message.type === "failed") {
        fail(new Error(message.message));
      } else if (message.type === "loaded") {
        loaded = true;
        resolve({
          transcribe(samples) {
            if (broken) return Promise.reject(broken);
            const id = nextId++;
            return new Promise<string | null>((resolveRun, rejectRun) => {
              pending.set(id, { resolve: resolveRun, reject: rejectRun });
              // The samples move to the worker rather than being copied.
              post({ type: "run", id, samples }, [samples.buffer]);
            });
          },
          dispose: () => fail(new Error("the speech recogniser was closed")),
        });
      } else if (message.type === "result") {
        const job = pending.get(message.id);
        pending.delete(message.id);
        if (!job) return;
        if (message.error !== undefined) job.reject(new Error(message.error));
        else job.resolve(message.text ?? null);
      }
    };
    post({ type: "load", modelHost: modelHostOverride() });
  });

function speechWorker(): Worker {
  return new Worker(new URL("./asr.worker.ts", import.meta.url), { type: "module", name: "speech" });
}

// Runs a model from the loopback model host in a fresh recogniser thread: the output, what that
// thread fetched and what was blocked.
function probeRuntime(modelHost: string, path: string, inputs: Record<string, number[]>) {
  return new Promise<Omit<Extract<FromWorker, { type: "probed" }>, "type" | "error">>((resolve, reject) => {
    const worker = speechWorker();
    worker.onerror = (event) => {
      event.preventDefault();
      worker.terminate();
      reject(new Error(event.message || "the speech recogniser stopped"));
    };
    worker.onmessage = (event: MessageEvent<FromWorker>) => {
      const message = event.data;
      if (message.type !== "probed") return;
      worker.terminate();
      if (message.error !== undefined) reject(new Error(message.error));
      else resolve({ output: message.output, fetched: message.fetched, blocked: message.blocked, resources: message.resources });
    };
    worker.postMessage({ type: "probe", modelHost, path, inputs } satisfies ToWorker);
  });
}

// A recording fetched as base64 text, held the way a capture's recording arrives until it is
// decoded; decoding takes it, so the text can go once it has been read.
let heldRecording: string | null = null;

async function fetchRecording(modelHost: string, path: string) {
  heldRecording = await (await fetch(new URL(path, modelHost))).text();
  return heldRecording.length;
}

async function decodeHeld() {
  if (heldRecording === null) throw new Error("no recording was fetched");
  const started = performance.now();
  const { blob, samples: decoded } = await decodeBase64Wav(heldRecording, "audio/wav");
  heldRecording = null;
  const samples = decoded ?? (await decodeTo16kMono(blob));
  return { samples: samples.length, ms: performance.now() - started };
}

// Tests and benchmarks of the real window reach the runtime and the decoder through these; only
// a window driven by automation with a loopback model host offers them.
{
  const host = modelHostOverride();
  if (host !== null && typeof window !== "undefined") {
    Object.assign(window, {
      brimnoteAutomation: {
        probeRuntime: (path: string, inputs: Record<string, number[]>) => probeRuntime(host, path, inputs),
        fetchRecording: (path: string) => fetchRecording(host, path),
        decodeHeld,
      },
    });
  }
}

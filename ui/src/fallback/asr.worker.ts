// The speech recogniser's own thread: the library, its WebAssembly runtime and the model live
// here, so the window stays responsive while a model loads or an hour of audio is recognised.
import { env, pipeline } from "@huggingface/transformers";
// The runtime is served from the program's own assets; the library would fetch it from a public
// CDN otherwise.
import runtimeModule from "../../node_modules/@huggingface/transformers/dist/ort-wasm-simd-threaded.jsep.mjs?url";
import runtimeBinary from "../../node_modules/@huggingface/transformers/dist/ort-wasm-simd-threaded.jsep.wasm?url";
import { errorText, loadRecogniser, type AsrLibrary, type Recogniser } from "./asr";
import type { FromWorker, ToWorker } from "./protocol";

const scope = self as unknown as {
  postMessage(message: FromWorker, transfer?: Transferable[]): void;
  onmessage: ((event: MessageEvent<ToWorker>) => void) | null;
  location: Location;
  navigator: Navigator & { gpu?: { requestAdapter(): Promise<unknown> } };
};

function configureRuntime(modelHost: string | null): void {
  const onnx = env.backends.onnx as { wasm?: Record<string, unknown> };
  if (onnx.wasm) {
    onnx.wasm.wasmPaths = {
      mjs: new URL(runtimeModule, scope.location.href).href,
      wasm: new URL(runtimeBinary, scope.location.href).href,
    };
    // Threads would need a cross-origin isolated page; one thread in this worker is enough.
    onnx.wasm.numThreads = 1;
    onnx.wasm.proxy = false;
  }
  if (modelHost) env.remoteHost = modelHost.endsWith("/") ? modelHost : `${modelHost}/`;
}

const library: AsrLibrary = {
  env,
  pipeline: pipeline as unknown as AsrLibrary["pipeline"],
  async hasWebGpu() {
    try {
      return !!(await scope.navigator.gpu?.requestAdapter());
    } catch {
      return false;
    }
  },
};

let recogniser: Recogniser | null = null;

scope.onmessage = async (event) => {
  const message = event.data;
  if (message.type === "load") {
    try {
      configureRuntime(message.modelHost);
      recogniser = await loadRecogniser(library, (text) => scope.postMessage({ type: "status", text }));
      scope.postMessage({ type: "loaded" });
    } catch (error) {
      scope.postMessage({ type: "failed", message: errorText(error) });
    }
  } else if (message.type === "run") {
    try {
      if (!recogniser) throw new Error("the speech recogniser is not loaded");
      const text = await recogniser.transcribe(message.samples);
      scope.postMessage({ type: "result", id: message.id, text });
    } catch (error) {
      scope.postMessage({ type: "result", id: message.id, error: errorText(error) });
    }
  }
};

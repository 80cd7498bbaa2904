// The speech recogniser's own thread: the library, its WebAssembly runtime and the model live
// here, so the window stays responsive while a model loads or an hour of audio is recognised.
import { env, pipeline } from "@huggingface/transformers";
// The library's own copy of the runtime: the same module, so the same settings.
import { InferenceSession, Tensor } from "onnxruntime-web";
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

// Runs a model from the model host on the runtime as the recogniser would load it, and tells
// what this thread fetched for it and what the page's policy blocked. Only ever run in a thread
// of its own, which is ended afterwards.
async function probe(modelHost: string, path: string, inputs: Record<string, number[]>) {
  const fetched: string[] = [];
  const blocked: string[] = [];
  const worker = self as unknown as {
    fetch: typeof fetch;
    addEventListener(type: "securitypolicyviolation", listener: (event: SecurityPolicyViolationEvent) => void): void;
  };
  worker.addEventListener("securitypolicyviolation", (event) => blocked.push(event.blockedURI));
  const fetchBefore = worker.fetch;
  worker.fetch = (input, init) => {
    const url = input instanceof Request ? input.url : String(input);
    fetched.push(new URL(url, scope.location.href).href);
    return fetchBefore.call(worker, input, init);
  };
  configureRuntime(modelHost);
  const response = await fetch(new URL(path, modelHost));
  if (!response.ok) throw new Error(`the model answered ${response.status}`);
  const session = await InferenceSession.create(new Uint8Array(await response.arrayBuffer()), {
    executionProviders: ["wasm"],
  });
  try {
    const feeds: Record<string, Tensor> = {};
    for (const [name, values] of Object.entries(inputs)) {
      feeds[name] = new Tensor("float32", Float32Array.from(values), [values.length]);
    }
    const results = await session.run(feeds);
    const output = Array.from(results[session.outputNames[0]].data as Float32Array);
    const resources = performance.getEntriesByType("resource").map((entry) => entry.name);
    return { output, fetched, blocked, resources };
  } finally {
    await session.release();
  }
}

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
  } else if (message.type === "probe") {
    try {
      scope.postMessage({ type: "probed", ...(await probe(message.modelHost, message.path, message.inputs)) });
    } catch (error) {
      scope.postMessage({ type: "probed", error: errorText(error) });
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

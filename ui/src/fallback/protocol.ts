// Messages between the window and the recogniser's worker.
export type ToWorker =
  | { type: "load"; modelHost: string | null }
  | { type: "run"; id: number; samples: Float32Array }
  // Automation only: runs a model fetched from the (loopback) model host on the runtime.
  | { type: "probe"; modelHost: string; path: string; inputs: Record<string, number[]> };

export type FromWorker =
  | { type: "status"; text: string }
  | { type: "loaded" }
  | { type: "failed"; message: string }
  | { type: "result"; id: number; text?: string | null; error?: string }
  | { type: "probed"; output?: number[]; fetched?: string[]; blocked?: string[]; resources?: string[]; error?: string };

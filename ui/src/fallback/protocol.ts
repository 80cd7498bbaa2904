// Messages between the window and the recogniser's worker.
export type ToWorker =
  | { type: "load"; modelHost: string | null }
  | { type: "run"; id: number; samples: Float32Array };

export type FromWorker =
  | { type: "status"; text: string }
  | { type: "loaded" }
  | { type: "failed"; message: string }
  | { type: "result"; id: number; text?: string | null; error?: string };

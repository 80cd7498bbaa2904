// The "whisper-download" event's payload, read like a service record: anything else than an
// object with a known phase is no download state at all.
import { asText, isObject } from "../root/normalise";
import type { SpeechDownload } from "../types";

export function normaliseSpeechDownload(payload: unknown): SpeechDownload | null {
  if (!isObject(payload)) return null;
  switch (payload.phase) {
    case "start":
    case "extract":
    case "done":
      return { phase: payload.phase };
    case "progress": {
      const pct = typeof payload.pct === "number" && Number.isFinite(payload.pct) ? payload.pct : 0;
      return { phase: "progress", pct: Math.min(100, Math.max(0, Math.floor(pct))) };
    }
    case "error":
      return { phase: "error", message: asText(payload.message) };
    default:
      return null;
  }
}

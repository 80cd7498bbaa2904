import { useController, useRootState } from "../root/useRoot";

// Offers the recording of a failed on-device transcription for another attempt, while the
// transcript is still that capture's.
export function FallbackRetry() {
  const { fallback } = useController();
  const kept = useRootState((s) => s.fallbackRetry);
  const owned = useRootState((s) => s.fallbackRetry !== null && (s.transcriptText === s.fallbackRetry.transcript || s.transcriptText === ""));
  const busy = useRootState((s) => s.listening || s.working);
  if (!kept || !owned) return null;
  return (
    <button
      className="btn fallback-retry"
      title={`Transcribe the ${kept.seconds.toFixed(1)}s recording (${kept.mode}) on this device again`}
      disabled={busy}
      onClick={() => void fallback.retry()}
    >
      Retry on-device transcription
    </button>
  );
}

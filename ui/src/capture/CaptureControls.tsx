import { consentLocked } from "../consent/jurisdiction";
import { useController, useRootState } from "../root/useRoot";
import { clockText } from "./hotkey";

export function CaptureControls() {
  const { capture } = useController();
  const listening = useRootState((s) => s.listening);
  const working = useRootState((s) => s.working);
  const elapsed = useRootState((s) => s.elapsedSeconds);
  const hotkey = useRootState((s) => s.hotkeyText);
  const jurisdiction = useRootState((s) => s.jurisdiction);
  const consented = useRootState((s) => s.consented);
  const locked = consentLocked(jurisdiction, consented);

  return (
    <>
      {listening ? (
        <button className="btn stop" title={`Stop listening (${hotkey})`} onClick={() => void capture.stopListening()}>
          Stop listening
        </button>
      ) : (
        <button
          className="btn primary"
          disabled={working || locked}
          title={locked ? `${jurisdiction.name} requires everyone's consent — tick consent` : `Start listening (${hotkey})`}
          onClick={() => void capture.startListening()}
        >
          {working ? "Working…" : "Start listening"}
        </button>
      )}
      {listening && (
        <span className="timer">
          <span className="dot" /> {clockText(elapsed)}
        </span>
      )}
      {!listening && locked && <span className="lock-hint">🔒 confirm consent below to start</span>}
    </>
  );
}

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
  // The button turns into a disabled "Working…", which would drop the focus to the page: the
  // transcript, where the result lands and can be edited, takes it (the first action when the rail
  // shows another tab).
  const stop = () => {
    const next =
      document.querySelector<HTMLElement>(".transcript-edit") ?? document.querySelector<HTMLElement>(".topbar .actions .btn");
    void capture.stopListening();
    next?.focus();
  };

  return (
    <>
      {listening ? (
        <button className="btn stop" title={`Stop listening (${hotkey})`} onClick={stop}>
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

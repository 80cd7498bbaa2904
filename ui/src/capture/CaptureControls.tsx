import { useEffect, useRef, type MouseEvent } from "react";
import { consentLocked } from "../consent/jurisdiction";
import { useController, useRootState } from "../root/useRoot";
import { clockText } from "./hotkey";

// The pulsing recording dot. Where the page is drawn by the CPU, a CSS animation would redraw it
// every frame for the whole meeting: there it dims and brightens on a timer, half a pulse apart.
function RecordingDot() {
  const dot = useRef<HTMLSpanElement>(null);
  useEffect(() => {
    if (!document.documentElement.classList.contains("software-rendering")) return;
    const timer = setInterval(() => dot.current?.classList.toggle("dim"), PULSE_MS / 2);
    return () => clearInterval(timer);
  }, []);
  return <span ref={dot} className="dot" />;
}

const PULSE_MS = 1200;

export function CaptureControls() {
  const { capture } = useController();
  const listening = useRootState((s) => s.listening);
  const working = useRootState((s) => s.working);
  const settling = useRootState((s) => s.stopSettling);
  const elapsed = useRootState((s) => s.elapsedSeconds);
  const hotkey = useRootState((s) => s.hotkeyText);
  const jurisdiction = useRootState((s) => s.jurisdiction);
  const consented = useRootState((s) => s.consented);
  const locked = consentLocked(jurisdiction, consented);
  // The button turns into a disabled "Working…", which would drop the focus to the page: the
  // transcript, where the result lands and can be edited, takes it (the first action when the rail
  // shows another tab).
  const stop = (event: MouseEvent<HTMLButtonElement>) => {
    // The second click of a double click on Start lands here: it is no stop.
    if (event.detail > 1) return;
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
          disabled={working || locked || settling}
          title={locked ? `${jurisdiction.name} requires everyone's consent — tick consent` : `Start listening (${hotkey})`}
          onClick={(event) => capture.startFromButton(event.detail)}
        >
          {working ? "Working…" : "Start listening"}
        </button>
      )}
      {listening && (
        <span className="timer">
          <RecordingDot /> {clockText(elapsed)}
        </span>
      )}
      {!listening && locked && <span className="lock-hint">🔒 confirm consent below to start</span>}
    </>
  );
}

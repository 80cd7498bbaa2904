import { useController, useRootState } from "../root/useRoot";
import { ProjectSelect } from "./ProjectSelect";

// The first chip of the status bar; it opens the time panel.
export function TimeChip() {
  const { time } = useController();
  const running = useRootState((s) => s.runningEntry !== null);
  return (
    <button
      type="button"
      className={running ? "hotkey-chip time-chip-running" : "hotkey-chip"}
      title="Log time against a project"
      onClick={time.openPanel}
    >
      {running ? "● Timer running" : "Time"}
    </button>
  );
}

// The offer to log a finished capture's time, in its row under the status bar.
export function TimeLogBanner() {
  const { time } = useController();
  const offer = useRootState((s) => s.timeLogOffer);
  const hasProjects = useRootState((s) => s.timeProjects.length > 0);
  const logging = useRootState((s) => s.loggingOffer);
  if (offer === null) return null;
  return (
    <>
      <span className="tlb-text">
        You captured <b>{offer.minutes} min</b> — log it as billable time?
      </span>
      {hasProjects && <ProjectSelect className="tlb-select" label="Project" />}
      <button type="button" className="btn primary sm" disabled={logging} onClick={() => void time.logOfferedTime()}>
        Log time
      </button>
      <button type="button" className="tlb-dismiss" onClick={time.dismissOffer}>
        Dismiss
      </button>
    </>
  );
}

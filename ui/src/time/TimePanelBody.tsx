import { useController, useRootState } from "../root/useRoot";
import { ProjectSelect } from "./ProjectSelect";
import { label } from "../display/text";
import { useRef } from "react";
import { useFocusBack } from "../layout/focusBack";

// The body of the "Time" overlay: project, live timer and hours.
export default function TimePanelBody() {
  const { time } = useController();
  const hasProjects = useRootState((s) => s.timeProjects.length > 0);
  const running = useRootState((s) => s.runningEntry !== null);
  const timerBusy = useRootState((s) => s.timerBusy);
  const hoursText = useRootState((s) => s.hoursText);
  const loggingHours = useRootState((s) => s.loggingHours);
  const loadError = useRootState((s) => s.timeLoadError);
  const loading = useRootState((s) => s.timeLoading);
  const hoursError = useRootState((s) => s.hoursError);
  // The buttons are disabled while their request runs; the focus comes back to them after it.
  const timerButton = useRef<HTMLButtonElement>(null);
  const logButton = useRef<HTMLButtonElement>(null);
  const hoursField = useRef<HTMLInputElement>(null);
  useFocusBack(timerButton, timerBusy);
  useFocusBack(logButton, loggingHours, hoursField);
  // Until the projects have arrived nobody knows whether there are any.
  if (!hasProjects && loading) return <p className="rail-hint">Loading…</p>;
  if (!hasProjects && loadError !== "")
    return (
      <p className="time-error" role="alert" title={label(loadError).title}>
        ❌ time: {label(loadError).text}
      </p>
    );
  if (!hasProjects)
    return <p className="rail-hint">No projects yet — add one in Quorvane Timesheets, then log time here.</p>;
  return (
    <>
      <label className="time-field">
        <span>Project</span>
        <ProjectSelect />
      </label>
      <div className="time-row">
        <span className="time-row-label">Live timer</span>
        {/* One button for both, so the focus stays on it as the timer starts or stops. */}
        <button
          ref={timerButton}
          type="button"
          className="btn primary sm"
          disabled={timerBusy}
          onClick={() => void (running ? time.stopTimer() : time.startTimer())}
        >
          {running ? "Stop & log" : "Start timer"}
        </button>
      </div>
      {running && <p className="time-running-note">● Running — syncs with your Quorvane timesheet.</p>}
      <div className="time-row">
        <span className="time-row-label">Log hours</span>
        <input
          ref={hoursField}
          type="number"
          className="time-hours"
          aria-label="Hours"
          step="0.25"
          min="0"
          placeholder="0.0"
          value={hoursText}
          onChange={(e) => time.setHoursText(e.target.value)}
        />
        <button
          ref={logButton}
          type="button"
          className="btn ghost sm"
          disabled={hoursText === "" || loggingHours}
          onClick={() => void time.logHours()}
        >
          Log
        </button>
      </div>
      {hoursError !== "" && (
        <p className="time-error" role="alert">
          ⚠️ {hoursError}
        </p>
      )}
      <p className="rail-hint">Logs against today · review &amp; submit in Quorvane.</p>
    </>
  );
}

import { useController, useRootState } from "../root/useRoot";
import { ProjectSelect } from "./ProjectSelect";
import { label } from "../display/text";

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
        {running ? (
          <button type="button" className="btn primary sm" disabled={timerBusy} onClick={() => void time.stopTimer()}>
            Stop & log
          </button>
        ) : (
          <button type="button" className="btn primary sm" disabled={timerBusy} onClick={() => void time.startTimer()}>
            Start timer
          </button>
        )}
      </div>
      {running && <p className="time-running-note">● Running — syncs with your Quorvane timesheet.</p>}
      <div className="time-row">
        <span className="time-row-label">Log hours</span>
        <input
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

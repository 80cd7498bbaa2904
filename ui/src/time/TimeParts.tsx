import { FeatureStub } from "../layout/FeatureStub";
import { useController, useRootState } from "../root/useRoot";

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
  return <FeatureStub feature="timeLogBanner" />;
}

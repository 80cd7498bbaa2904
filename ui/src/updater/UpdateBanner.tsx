import { useController, useRootState } from "../root/useRoot";
import { restartBlocker } from "./updater";

// Styled in place: the row belongs to no stylesheet class of its own.
const ROW = {
  display: "flex",
  alignItems: "center",
  justifyContent: "center",
  gap: 12,
  padding: "6px 12px",
  background: "#064e3b",
  color: "#d1fae5",
  fontSize: 13,
} as const;

// The row above the top bar while a newer version is available. It has no close control.
export function UpdateBanner() {
  const { updater } = useController();
  const updating = useRootState((s) => s.updating);
  const blocker = useRootState(restartBlocker);
  return (
    <div style={ROW} role="status">
      <span>A new version of Brimnote is ready.</span>
      <button
        type="button"
        className="btn sm"
        disabled={updating || blocker !== null}
        title={blocker ?? undefined}
        onClick={() => void updater.installUpdate()}>
        {updating ? "Updating…" : "Restart to update"}
      </button>
    </div>
  );
}

import { useController, useRootState } from "../root/useRoot";
import { topKind, topLabel } from "./browse";

// The view toggle's entity button, shown while there are records; it always opens the top.
export function EntityViewButton() {
  const { entities } = useController();
  const kind = useRootState((s) => topKind(s.crmEntities));
  const active = useRootState((s) => s.notesView === "entities");
  if (kind === null) return null;
  return (
    <button type="button" className={active ? "active" : undefined} aria-pressed={active} onClick={entities.showEntities}>
      {topLabel(kind)}
    </button>
  );
}

// True while the notes list shows the entity view (when the search box is empty).
export function useEntityViewShown(): boolean {
  return useRootState((s) => s.notesView === "entities" && topKind(s.crmEntities) !== null);
}

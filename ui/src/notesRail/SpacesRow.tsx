import { useController, useRootState } from "../root/useRoot";

// The space chips that filter the Recent view, and the input that creates a space.
export function SpacesRow() {
  const { store, notesRail } = useController();
  const spaces = useRootState((s) => s.spaces);
  const filter = useRootState((s) => s.spaceFilter);
  const adding = useRootState((s) => s.addingSpace);
  const name = useRootState((s) => s.newSpaceName);
  const chip = (active: boolean) => (active ? "space-chip active" : "space-chip");
  return (
    <div className="spaces-row">
      <button
        type="button"
        className={chip(filter === null)}
        aria-pressed={filter === null}
        onClick={() => store.set({ spaceFilter: null })}
      >
        All
      </button>
      {spaces.map((space, i) => (
        <button
          key={`${i}:${space.id}`}
          type="button"
          className={chip(filter === space.id)}
          aria-pressed={filter === space.id}
          title={space.name}
          onClick={() => store.set({ spaceFilter: space.id })}
        >
          {space.name}
        </button>
      ))}
      {adding ? (
        <input
          className="space-new"
          autoFocus
          placeholder="name…"
          value={name}
          onChange={(e) => store.set({ newSpaceName: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void notesRail.createSpace(store.get().newSpaceName);
            } else if (e.key === "Escape") {
              notesRail.cancelAddingSpace();
            }
          }}
          onBlur={() => void notesRail.createSpace(store.get().newSpaceName)}
        />
      ) : (
        <button type="button" className="space-chip add" onClick={notesRail.startAddingSpace}>
          + Space
        </button>
      )}
    </div>
  );
}

import { useMemo, type ComponentType } from "react";
import { useController, useRootState } from "../root/useRoot";
import type { NoteSummary } from "../types";
import { label, labelText } from "../display/text";
import { WindowedRows } from "../display/WindowedRows";
import { useHeldOrder } from "../display/heldOrder";
import { backLabel, linkedNotes, stepSections, topKind, topLabel, topSections, type EntityRow, type EntitySection } from "./browse";

export interface NoteListProps {
  notes: NoteSummary[];
}

// The height of a record's row until one has been drawn and measured.
const DRILL_ROW_PX = 46;

function DrillRow({ item }: { item: EntityRow }) {
  const { entities } = useController();
  const drill = () => entities.drillInto({ type: item.type, id: item.id, label: item.label, unnamed: item.unnamed });
  return (
    <div
      className="note-item drillable"
      role="button"
      tabIndex={0}
      onClick={drill}
      onKeyDown={(e) => {
        if (e.key === "Enter") drill();
      }}
    >
      <div className="note-item-main">
        <div className="note-title" title={label(item.label).title}>
          {labelText(item.label)}
        </div>
        {item.sub !== "" && (
          <div className="note-time" title={label(item.sub).title}>
            {labelText(item.sub)}
          </div>
        )}
      </div>
      <span className="drill-arrow">›</span>
    </div>
  );
}

interface KeyedRow {
  key: string;
  item: EntityRow;
}

const rowKey = (row: KeyedRow) => row.key;

// One section's records. A refresh (on every focus of the window) may bring them in another order:
// under the pointer they stay where they are until it leaves.
function RecordSection({ section }: { section: EntitySection }) {
  const keyed = useMemo(() => {
    const seen = new Map<string, number>();
    return section.items.map((item) => {
      const base = `${item.type}:${typeof item.id}:${String(item.id)}`;
      const n = (seen.get(base) ?? 0) + 1;
      seen.set(base, n);
      return { key: n === 1 ? base : `${base}:${n}`, item };
    });
  }, [section.items]);
  const rows = useHeldOrder(keyed, rowKey);
  return (
    <div>
      <p className="notes-group">{section.label}</p>
      {/* The workspace may hold any number of records: only those in view are drawn. */}
      <WindowedRows count={rows.length} rowPx={DRILL_ROW_PX} keyOf={(i) => rows[i].key}>
        {(i) => <DrillRow item={rows[i].item} />}
      </WindowedRows>
    </div>
  );
}

// The notes rail's second view: the workspace's CRM records and the notes linked to them.
// The notes rail passes its own list of note rows (keyboard, rename, menu, delete).
export default function EntityBrowser({ NoteList }: { NoteList: ComponentType<NoteListProps> }) {
  const { entities } = useController();
  const records = useRootState((s) => s.crmEntities);
  const path = useRootState((s) => s.drillPath);
  const notes = useRootState((s) => s.notes);
  const kind = topKind(records);
  if (kind === null) return null;
  const step = path.length > 0 ? path[path.length - 1] : null;
  const sections = step ? stepSections(records, step) : topSections(records);
  const linked = step ? linkedNotes(notes, step) : [];
  return (
    <div className="entity-view">
      {step && (
        <>
          <button type="button" className="drill-back" title={label(backLabel(path, kind)).title} onClick={entities.back}>
            {labelText(backLabel(path, kind))}
          </button>
          <div className="entity-title" title={label(step.label).title}>
            {labelText(step.label)}
          </div>
        </>
      )}
      {sections.map((s) => (
        <RecordSection key={s.label} section={s} />
      ))}
      {linked.length > 0 && (
        <>
          <p className="notes-group">Notes</p>
          <NoteList notes={linked} />
        </>
      )}
      {step && sections.length === 0 && linked.length === 0 && (
        <p className="notes-empty">No linked records or notes yet.</p>
      )}
    </div>
  );
}

import { useController, useRootState } from "../root/useRoot";
import type { TemplateVisibility } from "./state";
import { label, labelText } from "../display/text";

const CHOICES: { value: TemplateVisibility; label: string; line: string }[] = [
  { value: "org", label: "Your org", line: "Private — shared with your team" },
  { value: "community", label: "Community", line: "Public — anyone can discover & use it" },
];

// The body of the "Save as template" overlay, below its head.
export default function SaveTemplateBody() {
  const { store, templates } = useController();
  const name = useRootState((s) => s.templateName);
  const visibility = useRootState((s) => s.templateVisibility);
  const saving = useRootState((s) => s.savingTemplate);
  const error = useRootState((s) => s.templateSaveError);
  return (
    <>
      <p className="save-tpl-desc">Turn this note's structure into a reusable template.</p>
      <input
        className="notes-search save-tpl-name"
        type="text"
        placeholder="Template name…"
        aria-label="Template name"
        autoFocus
        value={name}
        onChange={(e) => store.set({ templateName: e.target.value })}
      />
      <div className="save-tpl-vis" role="radiogroup" aria-label="Who can use it">
        {CHOICES.map((c) => (
          <label key={c.value} className={visibility === c.value ? "active" : undefined}>
            <input
              type="radio"
              name="save-tpl-visibility"
              value={c.value}
              checked={visibility === c.value}
              onChange={() => store.set({ templateVisibility: c.value })}
            />
            <span>
              <strong>{c.label}</strong>
              <small>{c.line}</small>
            </span>
          </label>
        ))}
      </div>
      {error !== "" && (
        <p className="save-tpl-error" role="alert" title={label(error).title}>
          {labelText(error)}
        </p>
      )}
      <div className="save-tpl-actions">
        <button type="button" className="btn ghost" onClick={templates.closeSaveDialog}>
          Cancel
        </button>
        <button type="button" className="btn primary" disabled={saving} onClick={() => void templates.saveAsTemplate()}>
          Save template
        </button>
      </div>
    </>
  );
}

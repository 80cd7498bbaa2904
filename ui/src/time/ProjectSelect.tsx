import { useState } from "react";
import { useController, useRootState } from "../root/useRoot";
import { label, labelText } from "../display/text";

// Options the list starts with; the last entry offers the next as many. A workspace may have any
// number of projects, and a select draws all its options when it is shown.
export const PROJECT_PAGE = 500;
export const MORE_PROJECTS = "More projects…";

// The project list shared by the banner and the panel: both show and set the one choice.
export function ProjectSelect({ className, label: name }: { className?: string; label?: string }) {
  const { time } = useController();
  const projects = useRootState((s) => s.timeProjects);
  const selected = useRootState((s) => s.selectedProjectId);
  const [shown, setShown] = useState(PROJECT_PAGE);
  const page = projects.slice(0, shown);
  // The chosen project is always in the list, also when it lies beyond the pages shown.
  const chosenAt = projects.findIndex((p) => p.id === selected);
  const chosen = chosenAt >= 0 ? projects[chosenAt] : undefined;
  return (
    <select
      className={className}
      aria-label={name}
      // Titles are cut for the list; the chosen one shows whole on hover.
      title={chosen ? label(chosen.title).title : undefined}
      value={selected}
      onChange={(e) => {
        if (e.target.selectedOptions[0]?.dataset.more !== undefined) setShown((n) => n + PROJECT_PAGE);
        else time.selectProject(e.target.value);
      }}
    >
      {page.map((project, i) => (
        <option key={`${project.id}-${i}`} value={project.id}>
          {labelText(project.title)}
        </option>
      ))}
      {chosen && chosenAt >= shown && <option value={chosen.id}>{labelText(chosen.title)}</option>}
      {projects.length > shown && (
        <option value="" data-more="">
          {MORE_PROJECTS}
        </option>
      )}
    </select>
  );
}

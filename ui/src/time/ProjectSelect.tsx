import { useController, useRootState } from "../root/useRoot";
import { label, labelText } from "../display/text";

// The project list shared by the banner and the panel: both show and set the one choice.
export function ProjectSelect({ className, label: name }: { className?: string; label?: string }) {
  const { time } = useController();
  const projects = useRootState((s) => s.timeProjects);
  const selected = useRootState((s) => s.selectedProjectId);
  // Titles are cut for the list; the chosen one shows whole on hover.
  const chosen = projects.find((p) => p.id === selected);
  return (
    <select
      className={className}
      aria-label={name}
      title={chosen ? label(chosen.title).title : undefined}
      value={selected}
      onChange={(e) => time.selectProject(e.target.value)}
    >
      {projects.map((project, i) => (
        <option key={`${project.id}-${i}`} value={project.id}>
          {labelText(project.title)}
        </option>
      ))}
    </select>
  );
}

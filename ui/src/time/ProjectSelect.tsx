import { useController, useRootState } from "../root/useRoot";

// The project list shared by the banner and the panel: both show and set the one choice.
export function ProjectSelect({ className, label }: { className?: string; label?: string }) {
  const { time } = useController();
  const projects = useRootState((s) => s.timeProjects);
  const selected = useRootState((s) => s.selectedProjectId);
  return (
    <select className={className} aria-label={label} value={selected} onChange={(e) => time.selectProject(e.target.value)}>
      {projects.map((project, i) => (
        <option key={`${project.id}-${i}`} value={project.id}>
          {project.title}
        </option>
      ))}
    </select>
  );
}

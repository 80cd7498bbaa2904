// Time data of the signed-in workspace: projects, the running timer and the offer after a capture.
import { invoke } from "../shell";
import type { Root } from "../root/context";
import { asText, isObject } from "../root/normalise";
import type { TimeProject } from "./state";

const OFFER_MIN_MINUTES = 2;

export function normaliseProjects(value: unknown): TimeProject[] {
  return (value as unknown[]).filter(isObject).map((p) => ({ id: asText(p.id), title: asText(p.title) }));
}

export class Time {
  constructor(private readonly root: Root) {}

  // Failures are silent: failed projects keep the previous ones, a failed timer read shows none.
  loadTime = async (): Promise<void> => {
    const { store, workspace } = this.root;
    const ticket = workspace.ticket();
    let reply: unknown = null;
    try {
      reply = await invoke("time_projects");
    } catch {
      // Counts as no reply.
    }
    if (isObject(reply) && Array.isArray(reply.projects) && workspace.current(ticket)) {
      const timeProjects = normaliseProjects(reply.projects);
      store.set((s) => ({
        timeProjects,
        selectedProjectId: s.selectedProjectId !== "" ? s.selectedProjectId : (timeProjects[0]?.id ?? ""),
      }));
    }
    let entry: unknown = null;
    try {
      const current = await invoke("timer_current");
      if (isObject(current) && current.entry !== undefined && current.entry !== null) entry = current.entry;
    } catch {
      // No running timer.
    }
    if (workspace.current(ticket)) store.set({ runningEntry: entry });
  };

  // Given the length of a finished capture: offer to log it when it is long enough and there is
  // a project to log it against. A shorter capture leaves an earlier offer as it was.
  offerAfterCapture = (seconds: number): void => {
    const value = typeof seconds === "number" && Number.isFinite(seconds) ? seconds : 0;
    const minutes = Math.floor(value / 60 + 0.5);
    if (minutes >= OFFER_MIN_MINUTES && this.root.store.get().timeProjects.length > 0)
      this.root.store.set({ timeLogOffer: { minutes } });
  };

  openPanel = (): void => {
    this.root.store.set({ timePanelOpen: true });
  };

  closePanel = (): void => {
    this.root.store.set({ timePanelOpen: false });
  };
}

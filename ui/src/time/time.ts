// Time data of the signed-in workspace: projects, the running timer and the offer after a capture.
import { invoke } from "../shell";
import type { Root } from "../root/context";
import { asNumber, asText, isObject } from "../root/normalise";
import type { TimeProject } from "./state";

const OFFER_MIN_MINUTES = 2;

export const MEETING_DESCRIPTION = "Meeting — captured in Brimnote";

export function normaliseProjects(value: unknown): TimeProject[] {
  return (value as unknown[]).filter(isObject).map((p) => ({ id: asText(p.id), title: asText(p.title) }));
}

// The user's calendar day, YYYY-MM-DD: an entry logged at 08:00 belongs to that morning's date
// wherever the user is, not to the date in Greenwich.
export function todayDate(now: Date = new Date()): string {
  const pad = (n: number, width: number) => String(n).padStart(width, "0");
  return `${pad(now.getFullYear(), 4)}-${pad(now.getMonth() + 1, 2)}-${pad(now.getDate(), 2)}`;
}

// Whole minutes, halves rounded up.
function roundMinutes(value: number): number {
  return Math.floor(value + 0.5);
}

function errorText(reason: unknown): string {
  return typeof reason === "string" ? reason : reason instanceof Error ? reason.message : String(reason);
}

export class Time {
  // Loads of the projects in flight.
  private loads = 0;

  constructor(private readonly root: Root) {}

  // Failures are silent: failed projects keep the previous ones, a failed timer read shows none.
  // The panel says why it has no projects, and loads them again when opened.
  loadTime = async (): Promise<void> => {
    const { store, workspace } = this.root;
    const ticket = workspace.ticket();
    let reply: unknown = null;
    let failure = "";
    this.loads += 1;
    store.set({ timeLoading: true });
    try {
      reply = await invoke("time_projects");
    } catch (reason) {
      // Counts as no reply.
      failure = errorText(reason);
    } finally {
      this.loads -= 1;
      store.set({ timeLoading: this.loads > 0 });
    }
    const listed = isObject(reply) && Array.isArray(reply.projects);
    if (workspace.current(ticket))
      store.set({ timeLoadError: listed ? "" : failure || "the service sent no list of projects" });
    if (isObject(reply) && Array.isArray(reply.projects) && workspace.current(ticket)) {
      const timeProjects = normaliseProjects(reply.projects);
      // A kept choice that the new list no longer holds would be sent while the lists show the
      // first project: the first project is then the choice.
      store.set((s) => ({
        timeProjects,
        selectedProjectId:
          s.selectedProjectId !== "" && timeProjects.some((p) => p.id === s.selectedProjectId)
            ? s.selectedProjectId
            : (timeProjects[0]?.id ?? ""),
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
    const minutes = roundMinutes(value / 60);
    if (minutes >= OFFER_MIN_MINUTES && this.root.store.get().timeProjects.length > 0)
      this.root.store.set({ timeLogOffer: { minutes } });
  };

  selectProject = (id: string): void => {
    this.root.store.set({ selectedProjectId: id });
  };

  setHoursText = (text: string): void => {
    this.root.store.set({ hoursText: text, hoursError: "" });
  };

  dismissOffer = (): void => {
    this.root.store.set({ timeLogOffer: null });
  };

  // The banner's "Log time": the offered minutes as a meeting of today.
  logOfferedTime = async (): Promise<void> => {
    const { store, setStatus } = this.root;
    const { selectedProjectId, timeLogOffer: offer, loggingOffer } = store.get();
    if (loggingOffer || selectedProjectId === "" || offer === null) return;
    store.set({ loggingOffer: true });
    this.root.clearStatus("time");
    try {
      await invoke("time_log", {
        projectId: selectedProjectId,
        entryDate: todayDate(),
        durationMinutes: offer.minutes,
        description: MEETING_DESCRIPTION,
      });
      setStatus(`Logged ${offer.minutes} min to your timesheet.`);
      // A newer capture's offer, made while this one was sent, stays.
      store.set((s) => (s.timeLogOffer === offer ? { timeLogOffer: null } : {}));
    } catch (reason) {
      this.root.failStatus("time", `Couldn't log time: ${errorText(reason)}`);
    } finally {
      store.set({ loggingOffer: false });
    }
  };

  // The panel's "Log": the hours field as minutes of today.
  logHours = async (): Promise<void> => {
    const { store, setStatus } = this.root;
    const { selectedProjectId, hoursText, loggingHours } = store.get();
    if (loggingHours || selectedProjectId === "") return;
    const text = hoursText.trim();
    const hours = Number(text);
    if (text === "" || !Number.isFinite(hours) || hours <= 0) return;
    const minutes = roundMinutes(hours * 60);
    // The service would book an entry of no time at all.
    if (minutes === 0) {
      store.set({ hoursError: `${String(hours)}h is less than half a minute — enter at least 0.01h.` });
      return;
    }
    store.set({ loggingHours: true, hoursError: "" });
    this.root.clearStatus("time");
    try {
      await invoke("time_log", {
        projectId: selectedProjectId,
        entryDate: todayDate(),
        durationMinutes: minutes,
        description: "",
      });
      setStatus(`Logged ${String(hours)}h to your timesheet.`);
      // Text typed while the entry was sent is the user's next entry: it stays.
      store.set((s) => (s.hoursText === hoursText ? { hoursText: "" } : {}));
    } catch (reason) {
      this.root.failStatus("time", `Couldn't log time: ${errorText(reason)}`);
    } finally {
      store.set({ loggingHours: false });
    }
  };

  startTimer = async (): Promise<void> => {
    const { store, workspace } = this.root;
    const { selectedProjectId, timerBusy } = store.get();
    if (timerBusy || selectedProjectId === "") return;
    const ticket = workspace.ticket();
    store.set({ timerBusy: true });
    this.root.clearStatus("time");
    try {
      const reply = await invoke("timer_start", {
        projectId: selectedProjectId,
        entryDate: todayDate(),
        description: "",
      });
      const entry = isObject(reply) && reply.entry !== undefined ? reply.entry : null;
      if (workspace.current(ticket)) store.set({ runningEntry: entry });
    } catch (reason) {
      this.root.failStatus("time", `Couldn't start timer: ${errorText(reason)}`);
    } finally {
      store.set({ timerBusy: false });
    }
  };

  stopTimer = async (): Promise<void> => {
    const { store, workspace, setStatus } = this.root;
    if (store.get().timerBusy) return;
    const ticket = workspace.ticket();
    store.set({ timerBusy: true });
    this.root.clearStatus("time");
    try {
      const reply = await invoke("timer_stop");
      if (workspace.current(ticket)) store.set({ runningEntry: null });
      const minutes = isObject(reply) && isObject(reply.entry) ? asNumber(reply.entry.durationMinutes) : 0;
      if (minutes !== 0) setStatus(`Timer stopped — logged ${minutes} min.`);
    } catch (reason) {
      this.root.failStatus("time", `Couldn't stop timer: ${errorText(reason)}`);
    } finally {
      store.set({ timerBusy: false });
    }
  };

  // Opening the panel after a failed load of the projects tries again.
  openPanel = (): void => {
    const { timeLoadError, timeLoading } = this.root.store.get();
    this.root.store.set({ timePanelOpen: true });
    if (timeLoadError !== "" && !timeLoading) void this.loadTime();
  };

  closePanel = (): void => {
    this.root.store.set({ timePanelOpen: false });
  };
}

export interface TimeProject {
  id: string;
  title: string;
}

// The service's running timer entry, kept as the service sent it; set means a timer runs.
export type RunningEntry = NonNullable<unknown>;

export interface TimeLogOffer {
  minutes: number;
}

export interface TimeState {
  timeProjects: TimeProject[];
  selectedProjectId: string;
  hoursText: string;
  runningEntry: RunningEntry | null;
  timeLogOffer: TimeLogOffer | null;
  timePanelOpen: boolean;
  // Why the last project load failed ("" when it did not fail).
  timeLoadError: string;
  // A load of the projects is running.
  timeLoading: boolean;
  // Why the hours field was refused ("" when it was not).
  hoursError: string;
  // A request of "Log time", "Log" or the timer button is running; its button is disabled.
  loggingOffer: boolean;
  loggingHours: boolean;
  timerBusy: boolean;
}

export function initialTimeState(): TimeState {
  return {
    timeProjects: [],
    selectedProjectId: "",
    hoursText: "",
    runningEntry: null,
    timeLogOffer: null,
    timePanelOpen: false,
    timeLoadError: "",
    timeLoading: false,
    hoursError: "",
    loggingOffer: false,
    loggingHours: false,
    timerBusy: false,
  };
}

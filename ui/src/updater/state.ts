// What the shell's updater reports for a newer version; the banner shows none of it.
export interface AvailableUpdate {
  version: string;
  currentVersion: string;
  date: string;
  body: string;
}

export interface UpdaterState {
  availableUpdate: AvailableUpdate | null;
  updating: boolean;
}

export function initialUpdaterState(): UpdaterState {
  return { availableUpdate: null, updating: false };
}

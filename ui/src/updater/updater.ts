// The shell's updater: one check at start-up, then download, install and restart on request.
import { invoke } from "../shell";
import type { Root } from "../root/context";
import { asText, isObject } from "../root/normalise";
import type { AvailableUpdate } from "./state";

export const CHECK = "plugin:updater|check";
export const DOWNLOAD_AND_INSTALL = "plugin:updater|download_and_install";

// The updater answers null when there is no newer version.
export function normaliseUpdate(reply: unknown): AvailableUpdate | null {
  if (!isObject(reply) || reply.available === false) return null;
  return {
    version: asText(reply.version),
    currentVersion: asText(reply.currentVersion),
    date: asText(reply.date),
    body: asText(reply.body),
  };
}

export class Updater {
  private checked = false;

  constructor(private readonly root: Root) {}

  // Once per run, with no options; a failed check shows nothing and logs nothing. The returned
  // promise is the call's, so the caller can go on without waiting for the answer.
  check = (): Promise<void> => {
    if (this.checked) return Promise.resolve();
    this.checked = true;
    return invoke(CHECK).then(
      (reply) => {
        const update = normaliseUpdate(reply);
        if (update) this.root.store.set({ availableUpdate: update });
      },
      () => {},
    );
  };

  installUpdate = async (): Promise<void> => {
    const { store } = this.root;
    const { availableUpdate, updating } = store.get();
    if (availableUpdate === null || updating) return;
    store.set({ updating: true });
    try {
      await invoke(DOWNLOAD_AND_INSTALL);
      // Where the updater returns after installing, the program restarts into the new version;
      // on success this call does not answer.
      await invoke("restart_app");
    } catch {
      // No message: the banner stays and its button can be clicked again.
    }
    store.set({ updating: false });
  };
}

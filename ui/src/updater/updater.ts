// The shell's updater: one check at start-up, then download, install and restart on request.
import { invoke } from "../shell";
import type { Root } from "../root/context";
import { asText, isObject } from "../root/normalise";
import type { AvailableUpdate } from "./state";
import type { RootState } from "../root/state";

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

// A restart would end these and lose what they hold.
export function restartBlocker(state: RootState): string | null {
  if (state.dictating) return "Finish the dictation first — restarting would end it.";
  if (state.listening) return "Stop listening first — restarting would end the capture.";
  if (state.working) return "Wait for the transcript — restarting would lose it.";
  return null;
}

export class Updater {
  private checked = false;

  // `flushEdits` saves what was typed since the last autosave; the restart waits for it.
  constructor(
    private readonly root: Root,
    private readonly flushEdits: () => Promise<{ ok: boolean }> = async () => ({ ok: true }),
  ) {}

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
    if (availableUpdate === null || updating || restartBlocker(store.get()) !== null) return;
    store.set({ updating: true });
    try {
      await invoke(DOWNLOAD_AND_INSTALL);
      // Typed text must be on disk before this process ends; a capture that began meanwhile waits.
      if (restartBlocker(store.get()) !== null || !(await this.flushEdits()).ok) throw new Error("not now");
      // Where the updater returns after installing, the program restarts into the new version;
      // on success this call does not answer.
      await invoke("restart_app");
    } catch {
      // No message: the banner stays and its button can be clicked again.
    }
    store.set({ updating: false });
  };
}

// The root's operations: start-up, the account state, the native events and the window's keys.
import { invoke, listen, onBeforeClose, type UnlistenFn } from "../shell";
import type { AccountSummary, AuthSummary, Org, SpeechDownload } from "../types";
import { Capture } from "../capture/capture";
import { CleanNotes } from "../cleanNotes/fuse";
import { Notebook } from "../notebook/notebook";
import type { Root } from "./context";
import { EditorSlot, type EditorModule } from "./editorSlot";
import { initialState, type RootState } from "./state";
import { Store } from "./store";

function normaliseAuth(value: unknown): AuthSummary {
  const v = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  const text = (x: unknown) => (typeof x === "string" ? x : "");
  return {
    signedIn: v.signedIn === true,
    hasOrg: v.hasOrg === true,
    email: text(v.email),
    orgId: text(v.orgId),
    orgName: text(v.orgName),
    orgs: Array.isArray(v.orgs) ? (v.orgs as Org[]) : [],
    accounts: Array.isArray(v.accounts) ? (v.accounts as AccountSummary[]) : [],
  };
}

export class AppController implements Root {
  readonly store = new Store<RootState>(initialState());
  readonly notebook: Notebook;
  readonly capture: Capture;
  readonly cleanNotes: CleanNotes;
  readonly editor: EditorSlot;
  private started = false;
  private attached = false;
  private unlisteners: UnlistenFn[] = [];
  private generation = 0;

  constructor(loadEditor: () => Promise<EditorModule> = () => import("../notebook/editorModule")) {
    this.editor = new EditorSlot(loadEditor);
    this.notebook = new Notebook(this);
    this.capture = new Capture(this);
    this.cleanNotes = new CleanNotes(this);
  }

  setStatus = (text: string): void => {
    this.store.set({ statusText: text });
  };

  refreshAuth = async (): Promise<void> => {
    try {
      const summary = await invoke("get_auth");
      this.store.set({ authSummary: normaliseAuth(summary), authLoaded: true });
    } catch {
      this.store.set({ authLoaded: true });
    }
  };

  // Runs once per page, whatever the component tree does with its effects.
  start(): void {
    if (this.started) return;
    this.started = true;
    void (async () => {
      await this.refreshAuth();
      try {
        await invoke("refresh_session");
      } catch {
        // Not signed in, or the service is unreachable: the stored state stands.
      }
      await this.refreshAuth();
    })();
    void (async () => {
      const notes = await this.notebook.reloadNotes();
      if (notes.length > 0) await this.notebook.openNote(notes[0].id);
      else await this.notebook.createNote({ saveFirst: false });
    })();
    void this.capture.refreshHotkey();
    // The editor's libraries are fetched now, beside the calls above; the steps that need the
    // editor wait for it.
    this.editor.load();
  }

  // Event subscriptions and window listeners; made again if the tree is mounted again.
  attach(): void {
    if (this.attached) return;
    this.attached = true;
    const generation = ++this.generation;
    const subscribe = <T>(event: string, handler: (payload: T) => void) => {
      listen<T>(event, handler).then(
        (unlisten) => {
          // Confirmed after the listeners were taken down: end it at once.
          if (generation !== this.generation || !this.attached) unlisten();
          else this.unlisteners.push(unlisten);
        },
        () => {
          // The UI goes on without this event.
        },
      );
    };
    subscribe<unknown>("transcript-chunk", this.capture.appendChunk);
    subscribe<null>("toggle-listen", this.capture.toggle);
    subscribe<SpeechDownload>("whisper-download", (payload) => this.store.set({ speechDownload: payload }));
    subscribe<null>("whisper-ready", () => this.store.set({ speechDownload: null }));
    this.unlisteners.push(onBeforeClose(this.notebook.flushAutosave));
    window.addEventListener("keydown", this.capture.onKeyCapture, true);
    window.addEventListener("keydown", this.onKeyDown);
  }

  detach(): void {
    if (!this.attached) return;
    this.attached = false;
    ++this.generation;
    for (const unlisten of this.unlisteners.splice(0)) unlisten();
    window.removeEventListener("keydown", this.capture.onKeyCapture, true);
    window.removeEventListener("keydown", this.onKeyDown);
  }

  dispose(): void {
    this.detach();
    this.notebook.dispose();
    this.capture.dispose();
  }

  private onKeyDown = (event: KeyboardEvent): void => {
    if (!event.ctrlKey || !event.shiftKey) return;
    if (event.key.toLowerCase() === "f") {
      event.preventDefault();
      this.cleanNotes.fuseFromShortcut();
    }
  };

  // The sign-in screen's completion.
  signInDone = async (): Promise<void> => {
    this.store.set({ addingAccount: false });
    await this.refreshAuth();
    void this.notebook.reloadNotes();
  };
}

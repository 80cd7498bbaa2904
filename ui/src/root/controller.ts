// The root's operations: start-up, the account state, the native events and the window's keys.
import { invoke, listen as shellListen, onBeforeClose, watchHoveredTitles, type EventHandler, type UnlistenFn } from "../shell";
import type { AuthSummary, Org, AccountSummary } from "../types";
import { Accounts, keyringLockedStatus } from "../accounts/accounts";
import { Assistant } from "../assistant/assistant";
import { Capture } from "../capture/capture";
import { normaliseSpeechDownload } from "../capture/download";
import { CleanNotes } from "../cleanNotes/fuse";
import { Entities } from "../entities/entities";
import { NO_ENTITIES } from "../entities/state";
import { ExtractionFeature } from "../extraction/extraction";
import { Fallback, type FallbackOptions } from "../fallback/fallback";
import { Notebook } from "../notebook/notebook";
import { NotesRail } from "../notesRail/notesRail";
import { Search } from "../search/search";
import { Templates } from "../templates/templates";
import { Time } from "../time/time";
import { Updater } from "../updater/updater";
import type { Root } from "./context";
import { EditorSlot, type EditorModule } from "./editorSlot";
import { asList, asText, isObject } from "./normalise";
import { Navigation } from "./navigation";
import { initialState, type RootState } from "./state";
import { Store } from "./store";
import { StatusLine, type StatusHow, type StatusKind } from "./status";
import { WorkspaceGuard, workspaceKey } from "./workspace";

export type Listen = <T>(event: string, handler: EventHandler<T>) => Promise<UnlistenFn>;

export interface ControllerOptions {
  loadEditor?: () => Promise<EditorModule>;
  // How events are subscribed; the shell's by default.
  listen?: Listen;
  // How the on-device transcription decodes and recognises; the web view's worker by default.
  fallback?: FallbackOptions;
}

export function normaliseAuth(value: unknown): AuthSummary {
  const v = isObject(value) ? value : {};
  return {
    signedIn: v.signedIn === true,
    hasOrg: v.hasOrg === true,
    email: asText(v.email),
    orgId: asText(v.orgId),
    orgName: asText(v.orgName),
    orgs: asList(v.orgs) as Org[],
    accounts: asList(v.accounts) as AccountSummary[],
    keyring: v.keyring === "waiting" || v.keyring === "locked" ? v.keyring : "",
  };
}

// The data of the signed-in workspace, as it is before anything was loaded for it.
const EDITOR_LOAD_WAIT_MS = 600;
// More rows than the tallest rail shows, with the rows drawn above and below it.
const FIRST_SCREEN_NOTES = 100;

// Runs `fn` once the frame after this turn has been drawn (at once where nothing draws frames).
function afterNextPaint(fn: () => void): void {
  if (typeof requestAnimationFrame !== "function") fn();
  else requestAnimationFrame(() => setTimeout(fn, 0));
}

function emptyWorkspaceData(): Partial<RootState> {
  return {
    crmEntities: NO_ENTITIES,
    crmLoadError: "",
    orgTemplates: [],
    communityTemplates: [],
    templatesLoadError: "",
    timeProjects: [],
    selectedProjectId: "",
    runningEntry: null,
    timeLogOffer: null,
    timeLoadError: "",
  };
}

// What the last loads of the workspace's data left failing, as the status line says it; null when
// every one of them succeeded.
export function workspaceLoadFailure(s: Pick<RootState, "crmLoadError" | "templatesLoadError" | "timeLoadError">): string | null {
  const failed = (
    [
      ["CRM records", s.crmLoadError],
      ["templates", s.templatesLoadError],
      ["time projects", s.timeLoadError],
    ] as const
  ).filter(([, error]) => error !== "");
  if (failed.length === 0) return null;
  const names = failed.map(([name]) => name);
  const list = names.length === 1 ? names[0] : `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
  return `❌ Couldn't load this workspace's ${list}: ${failed[0][1]}`;
}

export class AppController implements Root {
  readonly store = new Store<RootState>(initialState());
  readonly editor: EditorSlot;
  readonly navigation = new Navigation();
  readonly workspace = new WorkspaceGuard();
  readonly notebook: Notebook;
  readonly capture: Capture;
  readonly cleanNotes: CleanNotes;
  readonly notesRail: NotesRail;
  readonly templates: Templates;
  readonly search: Search;
  readonly entities: Entities;
  readonly time: Time;
  readonly accounts: Accounts;
  readonly extraction: ExtractionFeature;
  readonly assistant: Assistant;
  readonly updater: Updater;
  readonly fallback: Fallback;
  private readonly listen: Listen;
  private started = false;
  private attached = false;
  private unlisteners: UnlistenFn[] = [];
  private generation = 0;
  private escapeHooks = new Set<() => void>();
  private focusReload: Promise<void> | null = null;

  constructor(options: ControllerOptions | (() => Promise<EditorModule>) = {}) {
    const opts = typeof options === "function" ? { loadEditor: options } : options;
    this.editor = new EditorSlot(opts.loadEditor ?? (() => import("../notebook/editorModule")));
    this.listen = opts.listen ?? shellListen;
    this.notebook = new Notebook(this);
    this.notesRail = new NotesRail(this, this.notebook);
    this.templates = new Templates(this);
    this.search = new Search(this);
    this.entities = new Entities(this);
    this.time = new Time(this);
    this.accounts = new Accounts(this, { accountChanged: this.accountChanged, accountRestored: this.accountRestored });
    this.extraction = new ExtractionFeature(this, {
      reloadNotes: () => this.notebook.reloadNotes(),
      loadEntities: () => this.entities.loadEntities(),
    });
    this.assistant = new Assistant(this, { captureBusy: () => this.capture.busy() });
    this.updater = new Updater(this, () => this.notebook.flushAutosave());
    this.fallback = new Fallback(this, { latestCapture: () => this.capture.latestCapture() }, opts.fallback);
    this.capture = new Capture(this, {
      offerTime: (seconds) => this.time.offerAfterCapture(seconds),
      transcribeFallback: (job) => this.fallback.transcribe(job),
      captureStarted: (capture) => this.fallback.captureStarted(capture),
    });
    this.cleanNotes = new CleanNotes(this, this.notebook);
    this.escapeHooks.add(this.notesRail.onEscape);
    this.store.subscribe(this.followWorkspaceLoads);
  }

  private readonly statusLine = new StatusLine(this.store.get().statusText, (shown) =>
    this.store.set((s) => ({ ...shown, statusTold: s.statusTold + 1 })),
  );

  setStatus = (text: string, how?: StatusHow): void => this.statusLine.set(text, how);

  failStatus = (kind: StatusKind, text: string): void => this.statusLine.fail(kind, text);

  clearStatus = (kind: StatusKind): void => this.statusLine.clear(kind);

  announce = (text: string): void => {
    this.store.set((s) => ({ announcement: { text, count: s.announcement.count + 1 } }));
  };

  // Reads the account state. When it names another workspace than before, the old workspace's
  // data goes at once and the loads still in flight for it are dropped.
  refreshAuth = async (): Promise<void> => {
    let summary: AuthSummary | null = null;
    try {
      summary = normaliseAuth(await invoke("get_auth"));
    } catch {
      // The summary keeps its value.
    }
    const state = this.store.get();
    if (summary === null) {
      this.store.set({ authLoaded: true });
      return;
    }
    const changed = state.authLoaded && workspaceKey(state.authSummary) !== workspaceKey(summary);
    if (changed) this.workspace.change();
    this.store.set({ authSummary: summary, authLoaded: true, ...(changed ? emptyWorkspaceData() : {}) });
    // Stored sign-ins wait for the desktop keyring: read again once it has answered.
    if (summary.keyring === "waiting") void this.accounts.unlockKeyring();
    // Signed in with others kept locked: said once on the status line, as the main layout shows.
    const saidBefore = state.authSummary.keyring === "locked" && state.authSummary.signedIn;
    if (summary.keyring === "locked" && summary.signedIn && !saidBefore) this.setStatus(keyringLockedStatus(summary), "lasting");
  };

  // The workspace's service data, started in this order without waiting for one another; the
  // promise settles once all three have.
  refreshServiceData = (): Promise<void> => {
    const loads = [this.entities.loadEntities(), this.templates.loadTemplates(), this.time.loadTime()];
    return Promise.allSettled(loads).then(() => undefined);
  };

  // One focus of the window can deliver the focus event twice, and a reload still running is as
  // fresh as a new one: at most one focus reload is in flight.
  private onWindowFocus = (): void => {
    if (this.focusReload !== null) return;
    this.focusReload = this.refreshServiceData().finally(() => {
      this.focusReload = null;
    });
  };

  // The account switcher's change: the account state first, then the workspace's data.
  accountChanged = async (): Promise<void> => {
    this.clearStatus("workspace");
    await this.refreshAuth();
    void this.reportWorkspaceLoads(this.refreshServiceData());
  };

  // Back to the account shown before "+ Add account": loads that went out meanwhile may have been
  // answered for the other account, so the workspace's data is dropped and read again.
  accountRestored = async (): Promise<void> => {
    this.clearStatus("workspace");
    this.workspace.change();
    this.store.set(emptyWorkspaceData());
    await this.refreshAuth();
    void this.reportWorkspaceLoads(this.refreshServiceData());
  };

  // Once the loads that a change of account or workspace started have settled, the status line
  // says which of them failed (those started at start-up and on a focus of the window stay
  // silent). A newer change reports its own.
  private async reportWorkspaceLoads(loads: Promise<unknown>): Promise<void> {
    const ticket = this.workspace.ticket();
    await loads;
    // Signed out (the last account went), there is no workspace to load for.
    if (!this.workspace.current(ticket) || !this.store.get().authSummary.signedIn) return;
    const failure = workspaceLoadFailure(this.store.get());
    if (failure !== null) this.failStatus("workspace", failure);
    else this.clearStatus("workspace");
  }

  // A reported failure of the workspace's loads goes once a later load of each has succeeded, and
  // names only what still fails.
  private followWorkspaceLoads = (): void => {
    if (this.statusLine.failure("workspace") === null) return;
    const failure = workspaceLoadFailure(this.store.get());
    if (failure === null) this.clearStatus("workspace");
    else if (failure !== this.statusLine.failure("workspace")) this.failStatus("workspace", failure);
  };

  // The sign-in screen's completion. The spaces are not loaded again; the open note stays. The
  // account state is read first, so the main layout never shows the account before for a moment;
  // an added account without a workspace keeps the sign-in screen with its way back.
  signInDone = async (): Promise<void> => {
    const adding = this.store.get().addingAccount;
    await this.refreshAuth();
    const { signedIn, hasOrg } = this.store.get().authSummary;
    if (adding && !(signedIn && hasOrg)) return;
    this.store.set({ addingAccount: false });
    const loads = [this.entities.loadEntities(), this.templates.loadTemplates(), this.time.loadTime()];
    void this.notebook.reloadNotes();
    void this.reportWorkspaceLoads(Promise.allSettled(loads));
  };

  // Runs once per page, whatever the component tree does with its effects. The sequences run
  // side by side; none waits for another or for the service.
  start(): void {
    if (this.started) {
      this.attach();
      return;
    }
    this.started = true;
    this.attached = true;
    // 1. The account state.
    void (async () => {
      await this.refreshAuth();
      try {
        await invoke("refresh_session");
      } catch {
        // Not signed in, or the service is unreachable: the stored state stands.
      }
      await this.refreshAuth();
    })();
    // 2. Every focus of the window reloads the service data.
    window.addEventListener("focus", this.onWindowFocus);
    // 3. The data: spaces, the service data, then the notes and the newest note.
    void (async () => {
      await this.notesRail.loadSpaces();
      void this.refreshServiceData();
      // User-timing marks for profiling the start-up: the first list asked for, and the frame
      // after the rail received it.
      // The newest notes come first, so the rail's first screen does not wait for thousands of
      // summaries to be sent and read; the whole list is asked for once that screen is drawn.
      performance.mark("notes-list-requested");
      const notes = await this.notebook.reloadNotes(FIRST_SCREEN_NOTES);
      afterNextPaint(() => {
        performance.mark("notes-rail-painted");
        if (notes.length >= FIRST_SCREEN_NOTES) void this.notebook.reloadNotes();
        this.editor.load();
      });
      if (notes.length > 0) await this.notebook.openNote(notes[0].id);
      else await this.notebook.createNote({ saveFirst: false });
      // The start-up's first note is in the editor (shown or not, behind the sign-in screen).
      performance.mark("first-note-open");
    })();
    // 4.-6. The native events, the hotkey and the update check.
    this.subscribe<unknown>("transcript-chunk", this.capture.appendChunk);
    void this.capture.refreshHotkey();
    this.subscribe<null>("toggle-listen", this.capture.toggle);
    void this.updater.check();
    this.subscribe<unknown>("whisper-download", this.onSpeechDownload);
    this.subscribe<null>("whisper-ready", () => this.store.set({ speechDownload: null }));
    // 7. The window's keys.
    window.addEventListener("keydown", this.capture.onKeyCapture, true);
    window.addEventListener("keydown", this.onKeyDown);
    // The editor's libraries are evaluated once the rail has drawn the first list, or after
    // EDITOR_LOAD_WAIT_MS at most: both need the page's one script thread, and with thousands of
    // notes the list is the slower of the two to arrive. The steps that need the editor wait for it.
    setTimeout(() => this.editor.load(), EDITOR_LOAD_WAIT_MS);
    void this.editor.ready.catch((reason) => this.setStatus(`❌ The editor could not be loaded: ${reason}`));
    // Closing the window first saves what was typed since the last autosave, and a rename in progress.
    this.unlisteners.push(onBeforeClose(this.flushOnClose));
    // A tooltip that shows follows its control's text.
    this.unlisteners.push(watchHoveredTitles());
  }

  // A payload of no known shape changes nothing.
  private onSpeechDownload = (payload: unknown): void => {
    const download = normaliseSpeechDownload(payload);
    if (download !== null) this.store.set({ speechDownload: download });
  };

  // A rename being typed is committed as the editor's text is saved: a close ends both as Enter
  // would.
  private flushOnClose = async (): Promise<void> => {
    await Promise.allSettled([this.notebook.flushAutosave(), this.notesRail.commitRename()]);
  };

  // At most one handler per event: a subscription confirmed after the page let go of it ends at
  // once.
  private subscribe<T>(event: string, handler: (payload: T) => void): void {
    const generation = this.generation;
    this.listen<T>(event, handler).then(
      (unlisten) => {
        if (generation !== this.generation || !this.attached) unlisten();
        else this.unlisteners.push(unlisten);
      },
      () => {
        // The UI goes on without this event.
      },
    );
  }

  // The subscriptions and window listeners again, after the component tree let go of them.
  private attach(): void {
    if (this.attached) return;
    this.attached = true;
    window.addEventListener("focus", this.onWindowFocus);
    this.subscribe<unknown>("transcript-chunk", this.capture.appendChunk);
    this.subscribe<null>("toggle-listen", this.capture.toggle);
    this.subscribe<unknown>("whisper-download", this.onSpeechDownload);
    this.subscribe<null>("whisper-ready", () => this.store.set({ speechDownload: null }));
    this.unlisteners.push(onBeforeClose(this.flushOnClose));
    this.unlisteners.push(watchHoveredTitles());
    window.addEventListener("keydown", this.capture.onKeyCapture, true);
    window.addEventListener("keydown", this.onKeyDown);
  }

  detach(): void {
    if (!this.attached) return;
    this.attached = false;
    ++this.generation;
    for (const unlisten of this.unlisteners.splice(0)) unlisten();
    window.removeEventListener("focus", this.onWindowFocus);
    window.removeEventListener("keydown", this.capture.onKeyCapture, true);
    window.removeEventListener("keydown", this.onKeyDown);
  }

  dispose(): void {
    this.detach();
    this.notebook.dispose();
    this.notesRail.dispose();
    this.capture.dispose();
  }

  // Escape handling of features that have something open; returns the way to take it back.
  onEscape = (hook: () => void): (() => void) => {
    this.escapeHooks.add(hook);
    return () => this.escapeHooks.delete(hook);
  };

  private onKeyDown = (event: KeyboardEvent): void => {
    if (event.key === "Escape") {
      for (const hook of [...this.escapeHooks]) hook();
      return;
    }
    if (!event.ctrlKey || !event.shiftKey) return;
    const key = event.key.toLowerCase();
    if (key === "f") {
      event.preventDefault();
      this.cleanNotes.fuseFromShortcut();
    } else if (key === "d") {
      event.preventDefault();
      this.extraction.extractFromShortcut();
    }
  };
}

import type { AuthSummary, NoteSummary, SpeechDownload } from "../types";
import { detectJurisdiction, type Jurisdiction } from "../consent/jurisdiction";
import { initialAccountsState, type AccountsState } from "../accounts/state";
import { initialAssistantState, type AssistantState } from "../assistant/state";
import { initialEntitiesState, type EntitiesState } from "../entities/state";
import { initialExtractionState, type ExtractionState } from "../extraction/state";
import { initialNotesRailState, type NotesRailState } from "../notesRail/state";
import { initialSearchState, type SearchState } from "../search/state";
import { initialTemplatesState, type TemplatesState } from "../templates/state";
import { initialTimeState, type TimeState } from "../time/state";
import { initialUpdaterState, type UpdaterState } from "../updater/state";
import { initialFallbackState, type FallbackState } from "../fallback/state";

export type RailTab = "transcript" | "notes" | "send";

// The frame, the notebook, capture and clean notes; each later feature brings its own slice.
export interface CoreState {
  authLoaded: boolean;
  authSummary: AuthSummary;
  statusText: string;
  // The status line reports a failure.
  statusFailed: boolean;
  // Counts the texts put on the status line, so a failure said again in the same words is heard
  // again.
  statusTold: number;
  // The last result said to screen readers; `count` tells a repeat of the same text from no change.
  announcement: { text: string; count: number };
  railTab: RailTab;
  shortcutsOpen: boolean;
  notes: NoteSummary[];
  openNoteId: string | null;
  scratchMarkdown: string;
  // The note the scratch Markdown was taken from (null before the first autosave).
  scratchNoteId: string | null;
  jurisdiction: Jurisdiction;
  consented: boolean;
  listening: boolean;
  working: boolean;
  // Just after a stop: Start waits, so the second click of a double click on Stop starts nothing.
  stopSettling: boolean;
  elapsedSeconds: number;
  transcriptText: string;
  hotkeyText: string;
  capturingHotkey: boolean;
  speechDownload: SpeechDownload | null;
  cleanNotes: string;
  // `cleanNotes` holds the error of a failed fuse, not notes.
  cleanNotesFailed: boolean;
  fusing: boolean;
}

export type RootState = CoreState &
  AccountsState &
  UpdaterState &
  NotesRailState &
  TemplatesState &
  SearchState &
  EntitiesState &
  TimeState &
  ExtractionState &
  AssistantState &
  FallbackState;

export const SIGNED_OUT: AuthSummary = {
  signedIn: false,
  hasOrg: false,
  email: "",
  orgId: "",
  orgName: "",
  orgs: [],
  accounts: [],
  keyring: "",
};

// The main layout (and with it the editor) is on screen, not the loading or sign-in screen.
export function mainLayoutShown(s: Pick<RootState, "authLoaded" | "addingAccount" | "authSummary">): boolean {
  return s.authLoaded && !s.addingAccount && s.authSummary.signedIn && s.authSummary.hasOrg;
}

export const IDLE_STATUS = "Idle. Click Start — no picker, no bot. Native system-audio capture.";

export function initialState(): RootState {
  return {
    authLoaded: false,
    authSummary: SIGNED_OUT,
    statusText: IDLE_STATUS,
    statusFailed: false,
    statusTold: 0,
    announcement: { text: "", count: 0 },
    railTab: "transcript",
    shortcutsOpen: false,
    notes: [],
    openNoteId: null,
    scratchMarkdown: "",
    scratchNoteId: null,
    jurisdiction: detectJurisdiction(),
    consented: false,
    listening: false,
    working: false,
    stopSettling: false,
    elapsedSeconds: 0,
    transcriptText: "",
    hotkeyText: "Ctrl+Alt+L",
    capturingHotkey: false,
    speechDownload: null,
    cleanNotes: "",
    cleanNotesFailed: false,
    fusing: false,
    ...initialAccountsState(),
    ...initialUpdaterState(),
    ...initialNotesRailState(),
    ...initialTemplatesState(),
    ...initialSearchState(),
    ...initialEntitiesState(),
    ...initialTimeState(),
    ...initialExtractionState(),
    ...initialAssistantState(),
    ...initialFallbackState(),
  };
}

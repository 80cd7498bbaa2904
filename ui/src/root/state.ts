import type { AuthSummary, NoteSummary, SpeechDownload } from "../types";
import { detectJurisdiction, type Jurisdiction } from "../consent/jurisdiction";

export type RailTab = "transcript" | "notes";

export interface RootState {
  authLoaded: boolean;
  authSummary: AuthSummary;
  addingAccount: boolean;
  statusText: string;
  railTab: RailTab;
  shortcutsOpen: boolean;
  notes: NoteSummary[];
  openNoteId: string | null;
  scratchMarkdown: string;
  jurisdiction: Jurisdiction;
  consented: boolean;
  listening: boolean;
  working: boolean;
  elapsedSeconds: number;
  transcriptText: string;
  hotkeyText: string;
  capturingHotkey: boolean;
  speechDownload: SpeechDownload | null;
  cleanNotes: string;
  fusing: boolean;
  dictationActive: boolean;
  dictationBuffer: string;
}

export const SIGNED_OUT: AuthSummary = {
  signedIn: false,
  hasOrg: false,
  email: "",
  orgId: "",
  orgName: "",
  orgs: [],
  accounts: [],
};

export const IDLE_STATUS = "Idle. Click Start — no picker, no bot. Native system-audio capture.";

export function initialState(): RootState {
  return {
    authLoaded: false,
    authSummary: SIGNED_OUT,
    addingAccount: false,
    statusText: IDLE_STATUS,
    railTab: "transcript",
    shortcutsOpen: false,
    notes: [],
    openNoteId: null,
    scratchMarkdown: "",
    jurisdiction: detectJurisdiction(),
    consented: false,
    listening: false,
    working: false,
    elapsedSeconds: 0,
    transcriptText: "",
    hotkeyText: "Ctrl+Alt+L",
    capturingHotkey: false,
    speechDownload: null,
    cleanNotes: "",
    fusing: false,
    dictationActive: false,
    dictationBuffer: "",
  };
}

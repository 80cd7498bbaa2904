// Records exchanged with the native commands.

export interface NoteSummary {
  id: string;
  title: string;
  created: number;
  updated: number;
  space: string | null;
  entities: string[];
  custom_title: boolean;
}

export interface Space {
  id: string;
  name: string;
}

export interface SearchHit {
  id: string;
  title: string;
  snippet: string;
}

export interface Org {
  id: string;
  name: string;
  slug: string;
  role: string;
}

export interface AccountSummary {
  email: string;
  orgId: string;
  active: boolean;
  // Its token is kept, sealed under the key that the desktop keyring holds locked.
  locked: boolean;
  orgs: Org[];
}

// What the desktop keyring is doing for stored sign-ins: nothing to say, its answer (or its unlock
// prompt) is awaited, or it keeps their key locked.
export type KeyringStatus = "" | "waiting" | "locked";

export interface AuthSummary {
  signedIn: boolean;
  email: string;
  orgId: string;
  orgName: string;
  hasOrg: boolean;
  orgs: Org[];
  accounts: AccountSummary[];
  keyring: KeyringStatus;
}

export interface CaptureStatus {
  transcript: string;
  wav_base64: string;
  seconds: number;
  sample_count: number;
  mic_active: boolean;
}

export type SpeechDownload =
  | { phase: "start" }
  | { phase: "progress"; pct: number }
  | { phase: "extract" }
  | { phase: "done" }
  | { phase: "error"; message: string };

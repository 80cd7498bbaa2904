// The one status line under the header. It shows one text at a time, the newest; a failure
// belongs to the kind of action that failed, and the next start or success of that kind takes it
// away, so an error never outlives its cause. A newer message of any kind covers it; taking a
// failure away never touches a newer one of another kind, and shows again what stood below it.

// The kinds of action whose failures the line holds.
export type StatusKind =
  | "fuse"
  | "extract"
  | "time"
  | "templates"
  | "workspace"
  | "account"
  | "save"
  | "delete";

interface Entry {
  text: string;
  // The kind of a failure; null for a plain message.
  kind: StatusKind | null;
}

export interface StatusShown {
  statusText: string;
  // The text shown reports a failure.
  statusFailed: boolean;
}

export class StatusLine {
  // The message shown last, at the bottom, then the failures that came after it, newest last:
  // the line shows the last entry.
  private entries: Entry[];

  constructor(
    initial: string,
    private readonly show: (shown: StatusShown) => void,
  ) {
    this.entries = [{ text: initial, kind: null }];
  }

  // A message: it replaces whatever the line held.
  set = (text: string): void => {
    this.entries = [{ text, kind: null }];
    this.publish();
  };

  // A failure of `kind`: it replaces that kind's earlier failure and shows above everything else.
  fail = (kind: StatusKind, text: string): void => {
    this.entries = [...this.entries.filter((e) => e.kind !== kind), { text, kind }];
    this.publish();
  };

  // An action of `kind` started or succeeded: its failure goes; the line shows the newest
  // failure of another kind, or else the message that stood before.
  clear = (kind: StatusKind): void => {
    if (!this.entries.some((e) => e.kind === kind)) return;
    this.entries = this.entries.filter((e) => e.kind !== kind);
    this.publish();
  };

  // The failure of `kind` the line holds, or null.
  failure = (kind: StatusKind): string | null => this.entries.find((e) => e.kind === kind)?.text ?? null;

  private publish(): void {
    const top = this.entries[this.entries.length - 1];
    this.show({ statusText: top.text, statusFailed: top.kind !== null });
  }
}

// The one status line under the header. It shows one text at a time, the newest; a failure
// belongs to the kind of action that failed, and the next start or success of that kind takes it
// away, so an error never outlives its cause. A newer message of any kind covers it; taking a
// failure away never touches a newer one of another kind. Below the failures stands the last
// message: once they are gone it shows again when it tells a state that still holds (a capture
// running), and otherwise the idle text does, since a one-off word ("Nothing to fuse yet") would
// be stale by then.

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

// How a message stands: "once", a result or a refusal, said when it happens; "lasting", a state
// that holds until the next message (a capture running, a transcription under way); "progress",
// a lasting state's next step, which goes under the failures on view instead of covering them.
export type StatusHow = "once" | "lasting" | "progress";

interface Entry {
  text: string;
  // The kind of a failure; null for a plain message.
  kind: StatusKind | null;
  // A plain message that tells a state still holding.
  lasting?: boolean;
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
    private readonly idle: string,
    private readonly show: (shown: StatusShown) => void,
  ) {
    this.entries = [{ text: idle, kind: null, lasting: true }];
  }

  // A message: it replaces whatever the line held; a step of progress only what stands below the
  // failures on view.
  set = (text: string, how: StatusHow = "once"): void => {
    const message: Entry = { text, kind: null, lasting: how !== "once" };
    if (how === "progress" && this.entries.length > 1) {
      this.entries = [message, ...this.entries.slice(1)];
      return;
    }
    this.entries = [message];
    this.publish();
  };

  // A failure of `kind`: it replaces that kind's earlier failure and shows above everything else.
  fail = (kind: StatusKind, text: string): void => {
    this.entries = [...this.entries.filter((e) => e.kind !== kind), { text, kind }];
    this.publish();
  };

  // An action of `kind` started or succeeded: its failure goes; the line shows the newest
  // failure of another kind, else the lasting message that stood before, else the idle text.
  clear = (kind: StatusKind): void => {
    if (!this.entries.some((e) => e.kind === kind)) return;
    this.entries = this.entries.filter((e) => e.kind !== kind);
    const [below] = this.entries;
    if (this.entries.length === 1 && !below.lasting) this.entries = [{ text: this.idle, kind: null, lasting: true }];
    this.publish();
  };

  // The failure of `kind` the line holds, or null.
  failure = (kind: StatusKind): string | null => this.entries.find((e) => e.kind === kind)?.text ?? null;

  private publish(): void {
    const top = this.entries[this.entries.length - 1];
    this.show({ statusText: top.text, statusFailed: top.kind !== null });
  }
}

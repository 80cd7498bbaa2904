// An in-memory stand-in for the native side, installed as window.webkit.messageHandlers.brimnote.
// It keeps the command contracts (arguments, results, error texts) of the notebook store,
// settings, capture and accounts; the maker's service is scripted per path by the test.
import type { Envelope, NativeBridge } from "../shell";

type ArgKind = "string" | "optString" | "optCount" | "strings" | "any" | "i64" | "extraction";

// Argument keys and types of every native command, as the dispatcher decodes them.
export const COMMAND_ARGS: Record<string, [string, ArgKind][]> = {
  list_notes: [["first", "optCount"]],
  load_note: [["id", "string"]],
  save_note: [["id", "string"], ["title", "string"], ["blocks", "string"]],
  rename_note: [["id", "string"], ["title", "string"]],
  delete_note: [["id", "string"]],
  restore_note: [["id", "string"]],
  set_note_space: [["id", "string"], ["space", "optString"]],
  save_note_entities: [["id", "string"], ["entities", "strings"]],
  search_notes: [["query", "string"]],
  list_spaces: [],
  create_space: [["name", "string"]],
  delete_space: [["id", "string"]],
  load_thread: [["noteId", "string"]],
  save_thread: [["noteId", "string"], ["messages", "any"]],
  get_hotkey: [],
  set_hotkey: [["shortcut", "string"]],
  restart_app: [],
  start_capture: [],
  stop_capture: [],
  get_auth: [],
  set_active_org: [["orgId", "string"]],
  switch_account: [["email", "string"]],
  remove_account: [["email", "string"]],
  logout: [],
  brimnote_send_code: [["email", "string"]],
  brimnote_verify: [["email", "string"], ["code", "string"]],
  refresh_session: [],
  unlock_keyring: [],
  fuse_notes: [["scratch", "string"], ["transcript", "string"]],
  extract_entities: [["scratch", "string"], ["transcript", "string"], ["notes", "string"]],
  ask_notes: [["query", "string"]],
  assistant_turn: [["messages", "any"], ["note", "string"], ["entities", "string"]],
  send_to_qv: [["entities", "extraction"]],
  draft_quote: [["contact", "any"], ["dealSignal", "any"], ["notes", "string"], ["transcript", "string"]],
  qv_entities: [],
  list_templates: [],
  create_template: [
    ["name", "string"],
    ["description", "string"],
    ["category", "string"],
    ["body", "string"],
    ["visibility", "string"],
    ["authorName", "string"],
  ],
  use_template: [["id", "string"]],
  time_projects: [],
  time_log: [["projectId", "string"], ["entryDate", "string"], ["durationMinutes", "i64"], ["description", "string"]],
  timer_start: [["projectId", "string"], ["entryDate", "string"], ["description", "string"]],
  timer_stop: [],
  timer_current: [],
};

export interface NoteFile {
  id: string;
  title: string;
  created: number;
  updated: number;
  blocks: unknown;
  space: string | null;
  entities: string[];
  custom_title: boolean;
}

export interface StoredOrg {
  id: string;
  name: string;
  slug: string;
  role: string;
}

export interface StoredAccount {
  email: string;
  token: string;
  org_id: string;
  orgs: StoredOrg[];
}

export interface ServiceReply {
  status?: number;
  reply?: unknown;
}

// A scripted service path: a fixed reply, or a function of the request body.
export type ServiceStub = ServiceReply | ((body: Record<string, unknown>) => ServiceReply | Promise<ServiceReply>);

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

interface Deferred {
  promise: Promise<void>;
  release: () => void;
}

const REASONS: Record<number, string> = {
  400: "Bad Request",
  401: "Unauthorized",
  402: "Payment Required",
  403: "Forbidden",
  404: "Not Found",
  500: "Internal Server Error",
  502: "Bad Gateway",
  503: "Service Unavailable",
};

export const DEFAULT_HOTKEY = "CmdOrCtrl+Alt+L";

// What a stop answers when no capture runs: a WAV header with no samples.
const NO_RECORDING = {
  transcript: "",
  wav_base64: "UklGRiQAAABXQVZFZm10IBAAAAABAAEAgD4AAAB9AAACABAAZGF0YQAAAAA=",
  seconds: 0,
  sample_count: 0,
  mic_active: false,
};

function unexpected(value: unknown): string {
  if (typeof value === "string") return `string ${JSON.stringify(value)}`;
  if (typeof value === "number") return Number.isInteger(value) ? `integer \`${value}\`` : `floating point \`${value}\``;
  if (typeof value === "boolean") return `boolean \`${value}\``;
  if (value === null) return "null";
  if (Array.isArray(value)) return "sequence";
  return "map";
}

function blockTexts(value: unknown, out: string[]): void {
  if (Array.isArray(value)) {
    for (const item of value) blockTexts(item, out);
  } else if (value && typeof value === "object") {
    for (const [key, member] of Object.entries(value)) {
      if (key === "text" && typeof member === "string") out.push(member + " ");
      else blockTexts(member, out);
    }
  }
}

function noteText(blocks: unknown): string {
  const out: string[] = [];
  blockTexts(blocks, out);
  return out.join("");
}

function toOrg(value: unknown): StoredOrg {
  const o = (value && typeof value === "object" ? value : {}) as Record<string, unknown>;
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return { id: text(o.id), name: text(o.name), slug: text(o.slug), role: text(o.role) };
}

const EXTRACTION_FIELDS = {
  contacts: ["name", "role", "company", "email", "phone", "context"],
  tasks: ["title", "owner", "due"],
  deal_signals: ["summary", "value", "stage"],
} as const;

// Reads an Extraction the way the native reader does: missing members become "", a member of
// the wrong type is an error.
function readExtraction(value: unknown): Record<string, Record<string, string>[]> {
  if (!value || typeof value !== "object" || Array.isArray(value))
    throw `invalid type: ${unexpected(value)}, expected struct Extraction`;
  const source = value as Record<string, unknown>;
  const result: Record<string, Record<string, string>[]> = {};
  for (const [list, fields] of Object.entries(EXTRACTION_FIELDS)) {
    const items = source[list] ?? [];
    if (!Array.isArray(items)) throw `invalid type: ${unexpected(items)}, expected a sequence`;
    result[list] = items.map((item) => {
      if (!item || typeof item !== "object" || Array.isArray(item))
        throw `invalid type: ${unexpected(item)}, expected a struct`;
      const record: Record<string, string> = {};
      for (const field of fields) {
        const member = (item as Record<string, unknown>)[field] ?? "";
        if (typeof member !== "string") throw `invalid type: ${unexpected(member)}, expected a string`;
        record[field] = member;
      }
      return record;
    });
  }
  return result;
}

// The native rule: a character or editing key without Ctrl, Alt or Super is no hotkey.
function bareKey(accelerator: string): boolean {
  const parts = accelerator.split("+");
  const key = parts[parts.length - 1];
  if (parts.some((p) => ["CmdOrCtrl", "Ctrl", "Alt", "Super"].includes(p))) return false;
  return (
    [...key].length === 1 ||
    ["Escape", "Tab", "Enter", "Backspace", "Delete", "Space", "Home", "End", "PageUp", "PageDown"].includes(key) ||
    key.startsWith("Arrow")
  );
}

// The native rule set_hotkey applies before it asks to register: why `accelerator` is no hotkey.
function hotkeyRefusal(accelerator: string): string | null {
  if (!bareKey(accelerator)) return null;
  const parts = accelerator.split("+");
  const key = parts[parts.length - 1];
  return [...key].length === 1 || key === "Space"
    ? "a character key needs Ctrl, Alt or Super with it"
    : "an editing or navigation key needs Ctrl, Alt or Super with it";
}

export class FakeBridge implements NativeBridge {
  calls: Call[] = [];
  notes = new Map<string, NoteFile>();
  trash = new Map<string, NoteFile>();
  // Note files that exist but do not read as a note: load_note fails with this text.
  brokenNotes = new Map<string, string>();
  spaces: { id: string; name: string }[] = [];
  threads = new Map<string, unknown>();
  hotkey: string | null = null;
  registeredHotkey: string | null = DEFAULT_HOTKEY;
  // Why the hotkey service refuses an accelerator, or null when it accepts it.
  refuseHotkey: (shortcut: string) => string | null = (shortcut) =>
    /^([A-Za-z]+\+)*[A-Za-z0-9]+$/.test(shortcut) && !/^(CmdOrCtrl|Ctrl|Alt|Shift|Super)$/.test(shortcut.split("+").pop()!)
      ? null
      : "invalid accelerator";
  accounts: StoredAccount[] = [];
  activeEmail = "";
  // Tokens sealed under the key that the desktop keyring holds locked: their accounts read as
  // signed out (and `locked`) until unlock_keyring succeeds. `keyringState` is what get_auth says
  // while any is kept.
  lockedTokens = new Map<string, string>();
  keyringState: "waiting" | "locked" = "locked";
  // What unlock_keyring fails with (its prompt dismissed); null unlocks.
  unlockRefusal: string | null = null;
  // What every write of the account commands fails with (a full disk); null writes.
  accountWriteError: string | null = null;
  service: Record<string, ServiceStub> = {};
  requests: { path: string; body: Record<string, unknown>; token: string | null }[] = [];
  capturing = false;
  captureStartError: string | null = null;
  stopResult: { transcript: string; wav_base64: string; seconds: number; sample_count: number; mic_active: boolean } = {
    transcript: "",
    wav_base64: "",
    seconds: 0,
    sample_count: 0,
    mic_active: true,
  };
  opened: string[] = [];
  // The names the page gave its prints, in order.
  printNames: string[] = [];
  restarts = 0;
  // The shell's updater: what the check reports (null: no newer version), or why it fails; and
  // why a download and install fails (null: it succeeds and returns to the page).
  update: Record<string, unknown> | null = null;
  updateCheckError: string | null = null;
  installError: string | null = null;
  installs = 0;
  restartError: string | null = null;
  overrides: Record<string, (args: Record<string, unknown>) => unknown> = {};
  private holds = new Map<string, Deferred[]>();
  private clock = 1_700_000_000_000;

  now(): number {
    this.clock += 1;
    return this.clock;
  }

  // The next call of `cmd` waits until the returned release is called, then runs on the state
  // of that moment.
  hold(cmd: string): () => void {
    let release!: () => void;
    const promise = new Promise<void>((resolve) => (release = resolve));
    const list = this.holds.get(cmd) ?? [];
    list.push({ promise, release });
    this.holds.set(cmd, list);
    return release;
  }

  callsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  emit(name: string, payload: unknown = null): void {
    window.__brimnoteEmit?.(name, JSON.stringify(payload));
  }

  addNote(note: Partial<NoteFile> & { id: string }): NoteFile {
    const full: NoteFile = {
      title: "",
      created: this.now(),
      updated: this.now(),
      blocks: [],
      space: null,
      entities: [],
      custom_title: false,
      ...note,
    };
    this.notes.set(full.id, full);
    return full;
  }

  // Takes an auth.json content (the stored accounts).
  loadAuth(auth: { active_email?: string; accounts?: StoredAccount[] }): void {
    this.accounts = structuredClone(auth.accounts ?? []);
    this.activeEmail = auth.active_email ?? "";
  }

  // The desktop keyring locks the key of every stored token.
  lockKeyring(state: "waiting" | "locked" = "locked"): void {
    for (const account of this.accounts)
      if (account.token !== "") {
        this.lockedTokens.set(account.email, account.token);
        account.token = "";
      }
    this.keyringState = state;
  }

  private keyringSummary(): "" | "waiting" | "locked" {
    return this.accounts.some((a) => this.lockedTokens.has(a.email)) ? this.keyringState : "";
  }

  private storeAccounts(): void {
    if (this.accountWriteError !== null) throw this.accountWriteError;
  }

  signIn(email = "me@example.com", orgs: StoredOrg[] = [{ id: "org-1", name: "Acme", slug: "acme", role: "owner" }]): void {
    this.accounts.push({ email, token: "tok-" + email, org_id: orgs.length ? orgs[0].id : "", orgs });
    this.activeEmail = email;
  }

  async postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<Envelope> {
    const { cmd } = message;
    const args = message.args ?? {};
    this.calls.push({ cmd, args: structuredClone(args) });
    const held = this.holds.get(cmd);
    if (held && held.length) await held.shift()!.promise;
    try {
      const value = await this.run(cmd, args);
      return { ok: true, value: JSON.stringify(value === undefined ? null : value) };
    } catch (reason) {
      return { ok: false, error: typeof reason === "string" ? reason : String(reason) };
    }
  }

  private decode(cmd: string, args: Record<string, unknown>): void {
    for (const [key, kind] of COMMAND_ARGS[cmd] ?? []) {
      const bad = (reason: string) => {
        throw `invalid args \`${key}\` for command \`${cmd}\`: ${reason}`;
      };
      const present = Object.prototype.hasOwnProperty.call(args, key);
      const value = args[key];
      if (kind === "optString") {
        if (present && value !== null && typeof value !== "string")
          bad(`invalid type: ${unexpected(value)}, expected a string`);
        continue;
      }
      if (kind === "optCount") {
        if (!present || value === null) continue;
        if (!Number.isInteger(value)) bad(`invalid type: ${unexpected(value)}, expected i64`);
        if ((value as number) < 0) bad(`invalid value: integer \`${value}\`, expected a count of 0 or more`);
        continue;
      }
      if (!present) bad(`command ${cmd} missing required key ${key}`);
      if (kind === "string" && typeof value !== "string") bad(`invalid type: ${unexpected(value)}, expected a string`);
      if (kind === "strings") {
        if (!Array.isArray(value)) bad(`invalid type: ${unexpected(value)}, expected a sequence`);
        for (const item of value as unknown[])
          if (typeof item !== "string") bad(`invalid type: ${unexpected(item)}, expected a string`);
      }
      if (kind === "i64" && !Number.isInteger(value)) bad(`invalid type: ${unexpected(value)}, expected i64`);
      if (kind === "extraction") {
        try {
          readExtraction(value);
        } catch (reason) {
          bad(String(reason));
        }
      }
    }
  }

  private active(): StoredAccount | undefined {
    return this.accounts.find((a) => a.email === this.activeEmail) ?? this.accounts[0];
  }

  private async apiPost(path: string, body: Record<string, unknown>, authenticated: boolean): Promise<unknown> {
    let token: string | null = null;
    const sent = { ...body };
    if (authenticated) {
      const account = this.active();
      if (!account || !account.token) throw "Not signed in.";
      token = account.token;
      if (!("orgId" in sent) && account.org_id) sent.orgId = account.org_id;
    }
    this.requests.push({ path, body: sent, token });
    const stub = this.service[path];
    if (!stub) throw "404 Not Found";
    const answer = typeof stub === "function" ? await stub(sent) : stub;
    const status = answer.status ?? 200;
    if (status >= 200 && status < 300) return answer.reply ?? null;
    const reply = answer.reply as Record<string, unknown> | undefined;
    if (reply && typeof reply === "object" && typeof reply.error === "string") throw reply.error;
    throw `${status} ${REASONS[status] ?? ""}`.trim();
  }

  private corpus(): string {
    let text = "";
    for (const note of this.notes.values()) {
      const body = noteText(note.blocks);
      if (body.trim()) text += `=== NOTE: ${note.title || "Untitled"} ===\n${body}\n\n`;
    }
    return text;
  }

  private summary(note: NoteFile) {
    const { blocks: _blocks, ...rest } = note;
    return rest;
  }

  private async run(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    if (cmd === "plugin:opener|open_url") {
      // As the shell: only whole mailto:, tel:, http:// and https:// addresses, in its words.
      const url = typeof args.url === "string" ? args.url : "";
      if (!/^(mailto:|tel:|https?:\/\/)/.test(url)) throw `not allowed to open ${url}`;
      this.opened.push(url);
      return null;
    }
    if (cmd === "plugin:updater|check") {
      if (this.updateCheckError !== null) throw this.updateCheckError;
      return this.update;
    }
    if (cmd === "plugin:updater|download_and_install") {
      this.installs += 1;
      if (this.installError !== null) throw this.installError;
      return null;
    }
    // The page says it listens; the native side then sends the events it kept.
    if (cmd === "plugin:event|listen") return null;
    if (cmd === "shell:print_title") {
      if (typeof args.title !== "string") throw "print_title needs a title";
      this.printNames.push(args.title);
      return this.overrides[cmd] ? this.overrides[cmd](args) : null;
    }
    if (!(cmd in COMMAND_ARGS)) throw `Command ${cmd} not found`;
    this.decode(cmd, args);
    const override = this.overrides[cmd];
    if (override) return override(args);
    const s = (key: string) => args[key] as string;
    switch (cmd) {
      case "list_notes": {
        const listed = [...this.notes.values()].sort((a, b) => b.updated - a.updated).map((n) => this.summary(n));
        return typeof args.first === "number" ? listed.slice(0, args.first) : listed;
      }
      case "load_note": {
        const broken = this.brokenNotes.get(s("id"));
        if (broken !== undefined) throw broken;
        const note = this.notes.get(s("id"));
        return note ? JSON.stringify(note.blocks) : "";
      }
      case "save_note": {
        let blocks: unknown;
        try {
          blocks = JSON.parse(s("blocks"));
        } catch (reason) {
          throw `bad blocks json: ${(reason as Error).message}`;
        }
        const stored = this.notes.get(s("id"));
        const now = this.now();
        this.notes.set(s("id"), {
          id: s("id"),
          title: stored?.custom_title ? stored.title : s("title"),
          created: stored && stored.created > 0 ? stored.created : now,
          updated: now,
          blocks,
          space: stored?.space ?? null,
          entities: stored?.entities ?? [],
          custom_title: stored?.custom_title ?? false,
        });
        return null;
      }
      case "rename_note": {
        const note = this.notes.get(s("id"));
        if (!note) throw "No such file or directory (os error 2)";
        const title = s("title").trim();
        if (title) {
          note.title = title;
          note.custom_title = true;
        } else note.custom_title = false;
        return null;
      }
      case "delete_note": {
        const note = this.notes.get(s("id"));
        if (note) {
          this.notes.delete(s("id"));
          this.trash.set(s("id"), note);
        }
        return null;
      }
      case "restore_note": {
        const note = this.trash.get(s("id"));
        if (!note) throw "No such file or directory (os error 2)";
        this.trash.delete(s("id"));
        this.notes.set(s("id"), note);
        return null;
      }
      case "set_note_space": {
        const note = this.notes.get(s("id"));
        if (!note) throw "No such file or directory (os error 2)";
        note.space = (args.space as string | null | undefined) ?? null;
        return null;
      }
      case "save_note_entities": {
        const note = this.notes.get(s("id"));
        if (!note) throw "No such file or directory (os error 2)";
        note.entities = [...(args.entities as string[])];
        return null;
      }
      case "search_notes": {
        const query = s("query").trim().toLowerCase();
        if (!query) return [];
        const hits = [];
        for (const note of this.notes.values()) {
          const text = Array.from(`${note.title} \u2014 ${noteText(note.blocks)}`);
          const lower = Array.from(text.join("").toLowerCase());
          const at = lower.join("").indexOf(query);
          if (at < 0) continue;
          const p = Array.from(lower.join("").slice(0, at)).length;
          const n = Array.from(query).length;
          const end = Math.min(text.length, p + n + 60);
          let snippet = text.slice(Math.max(0, p - 40), end).join("").trim();
          if (p > 40) snippet = "\u2026" + snippet;
          if (p + n + 60 < text.length) snippet += "\u2026";
          hits.push({ id: note.id, title: note.title, snippet });
        }
        return hits;
      }
      case "list_spaces":
        return this.spaces;
      case "create_space": {
        const space = { id: `sp-${this.now()}`, name: s("name").trim() };
        this.spaces.push(space);
        return space;
      }
      case "delete_space":
        this.spaces = this.spaces.filter((sp) => sp.id !== s("id"));
        // Its notes stay, in no space.
        for (const note of this.notes.values()) if (note.space === s("id")) note.space = null;
        return null;
      case "load_thread":
        return this.threads.get(s("noteId")) ?? [];
      case "save_thread":
        this.threads.set(s("noteId"), structuredClone(args.messages));
        return null;
      case "get_hotkey":
        if (!this.hotkey || !this.hotkey.trim()) return DEFAULT_HOTKEY;
        // A saved bare key is never registered, and is reported as no hotkey.
        return bareKey(this.hotkey) ? "" : this.hotkey;
      case "set_hotkey": {
        this.registeredHotkey = null;
        const reason = hotkeyRefusal(s("shortcut")) ?? this.refuseHotkey(s("shortcut"));
        if (reason !== null) throw `couldn't register ${s("shortcut")}: ${reason}`;
        this.registeredHotkey = s("shortcut");
        this.hotkey = s("shortcut");
        return null;
      }
      case "restart_app":
        this.restarts += 1;
        if (this.restartError !== null) throw this.restartError;
        return new Promise(() => {});
      case "start_capture":
        if (this.capturing) return null;
        if (this.captureStartError) throw this.captureStartError;
        this.capturing = true;
        return null;
      case "stop_capture":
        if (!this.capturing) return { ...NO_RECORDING };
        this.capturing = false;
        return { ...this.stopResult };
      case "get_auth": {
        const account = this.active();
        if (!account)
          return { accounts: [], email: "", hasOrg: false, keyring: "", orgId: "", orgName: "", orgs: [], signedIn: false };
        return {
          accounts: this.accounts.map((a) => ({
            active: a.email === account.email,
            email: a.email,
            locked: this.lockedTokens.has(a.email) && a.token === "",
            orgId: a.org_id,
            orgs: a.orgs,
          })),
          email: account.email,
          hasOrg: account.org_id !== "",
          keyring: this.keyringSummary(),
          orgId: account.org_id,
          orgName: account.orgs.find((o) => o.id === account.org_id)?.name ?? "",
          orgs: account.orgs,
          signedIn: account.token !== "",
        };
      }
      case "set_active_org": {
        const account = this.active();
        if (!account) throw "Not signed in.";
        this.storeAccounts();
        account.org_id = s("orgId");
        return null;
      }
      case "switch_account":
        if (!this.accounts.some((a) => a.email === s("email"))) throw "Account not found.";
        this.storeAccounts();
        this.activeEmail = s("email");
        return null;
      case "unlock_keyring":
        if (this.keyringSummary() === "") return null;
        if (this.unlockRefusal !== null) {
          this.keyringState = "locked";
          throw this.unlockRefusal;
        }
        for (const account of this.accounts) {
          const token = this.lockedTokens.get(account.email);
          if (token !== undefined && account.token === "") account.token = token;
        }
        this.lockedTokens.clear();
        return null;
      case "remove_account":
      case "logout": {
        this.storeAccounts();
        const email = cmd === "logout" ? (this.active()?.email ?? "") : s("email");
        const wasActive = this.active()?.email === email;
        this.accounts = this.accounts.filter((a) => a.email !== email);
        if (wasActive) this.activeEmail = this.accounts[0]?.email ?? "";
        return null;
      }
      case "brimnote_send_code":
        await this.apiPost("/auth/send-code", { email: s("email") }, false);
        return null;
      case "brimnote_verify": {
        const reply = (await this.apiPost("/auth/verify", { code: s("code"), email: s("email") }, false)) as Record<
          string,
          unknown
        > | null;
        if (!reply || typeof reply.token !== "string" || reply.token === "") throw "Verification failed.";
        const email = typeof reply.email === "string" ? reply.email : s("email");
        const orgs = Array.isArray(reply.orgs) ? reply.orgs.map(toOrg) : [];
        const previous = this.accounts.find((a) => a.email === email);
        const org_id =
          orgs.length === 1 ? orgs[0].id : previous && orgs.some((o) => o.id === previous.org_id) ? previous.org_id : "";
        const account = { email, token: reply.token, org_id, orgs };
        this.storeAccounts();
        if (previous) this.accounts[this.accounts.indexOf(previous)] = account;
        else this.accounts.push(account);
        this.activeEmail = email;
        // The token stays native: the page gets the reply without it.
        const { token: _token, ...withoutToken } = reply;
        return withoutToken;
      }
      case "refresh_session": {
        const reply = (await this.apiPost("/auth/session", {}, true)) as Record<string, unknown> | null;
        const account = this.active();
        if (reply && Array.isArray(reply.orgs) && reply.orgs.length && account) {
          account.orgs = reply.orgs.map(toOrg);
          if (!account.orgs.some((o) => o.id === account.org_id)) account.org_id = account.orgs[0].id;
        }
        return null;
      }
      case "fuse_notes": {
        const reply = (await this.apiPost("/ai/fuse", { scratch: s("scratch"), transcript: s("transcript") }, true)) as Record<
          string,
          unknown
        > | null;
        return reply && typeof reply.notes === "string" ? reply.notes : "";
      }
      case "extract_entities": {
        const reply = await this.apiPost(
          "/ai/extract",
          { notes: s("notes"), scratch: s("scratch"), transcript: s("transcript") },
          true,
        );
        try {
          return readExtraction(reply);
        } catch (reason) {
          throw `bad extraction json: ${reason}`;
        }
      }
      case "send_to_qv":
        return this.apiPost("/crm/ingest", { entities: readExtraction(args.entities) }, true);
      case "draft_quote":
        return this.apiPost(
          "/tollwick/draft",
          { contact: args.contact, dealSignal: args.dealSignal, notes: s("notes"), transcript: s("transcript") },
          true,
        );
      case "ask_notes": {
        const corpus = this.corpus();
        // An empty notebook is answered at once, without a request (works signed out too).
        if (!corpus.trim()) return "You don't have any notes with content yet \u2014 capture a meeting and fuse it first.";
        const reply = (await this.apiPost("/ai/ask", { corpus, question: s("query") }, true)) as Record<string, unknown> | null;
        return reply && typeof reply.answer === "string" ? reply.answer : "";
      }
      case "assistant_turn":
        return this.apiPost(
          "/ai/assistant",
          { corpus: this.corpus(), entities: s("entities"), messages: args.messages, note: s("note") },
          true,
        );
      case "qv_entities":
        return this.apiPost("/crm/entities", {}, true);
      case "list_templates":
        return this.apiPost("/templates/list", {}, true);
      case "create_template": {
        const body: Record<string, unknown> = {};
        for (const [key] of COMMAND_ARGS.create_template) body[key] = args[key];
        return this.apiPost("/templates/create", body, true);
      }
      case "use_template":
        return this.apiPost("/templates/use", { id: s("id") }, true);
      case "time_projects":
        return this.apiPost("/time/projects", {}, true);
      case "timer_current":
        return this.apiPost("/time/timer/current", {}, true);
      case "timer_start":
        return this.apiPost(
          "/time/timer/start",
          { description: s("description"), entryDate: s("entryDate"), projectId: s("projectId") },
          true,
        );
      case "timer_stop":
        return this.apiPost("/time/timer/stop", {}, true);
      case "time_log":
        return this.apiPost(
          "/time/log",
          {
            description: s("description"),
            durationMinutes: args.durationMinutes,
            entryDate: s("entryDate"),
            projectId: s("projectId"),
          },
          true,
        );
    }
    throw `Command ${cmd} not found`;
  }
}

// Puts a fresh fake in place of the native bridge.
export function installFakeBridge(): FakeBridge {
  const fake = new FakeBridge();
  window.webkit = { messageHandlers: { brimnote: fake } };
  return fake;
}

export function removeBridge(): void {
  delete window.webkit;
}

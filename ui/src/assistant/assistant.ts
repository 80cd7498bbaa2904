// The assistant: the conversation per note and its storage, the turns, the commit into the
// transcript, and voice dictation through the meeting capture.
import { invoke } from "../shell";
import type { Root } from "../root/context";
import { consentLocked, consentRefusal } from "../consent/jurisdiction";
import type { CrmEntities } from "../entities/state";
import { isObject } from "../root/normalise";
import { labelText } from "../display/text";
import { NO_SPEECH_TO_TEXT_DICTATION, recordedWithoutSpeechToText } from "../capture/capture";
import { noteExport } from "../notebook/noteExport";

export const SCRATCH_THREAD = "__scratch__";
export const COMMITTED_STATUS = "Your conversation is in the Transcript — edit it if you like, then Fuse to clean notes.";

export interface Message {
  role: "user" | "assistant";
  content: string;
  // A message of the user that got no answer: why its turn failed. Stored with it, so a conversation
  // opened again reads as it went; it goes out again with the next turn, without this mark.
  error?: string;
}

// Characters of a failed turn's error text kept with its message.
const STORED_ERROR_LIMIT = 500;

export function threadKey(noteId: string | null): string {
  return typeof noteId === "string" && noteId !== "" ? noteId : SCRATCH_THREAD;
}

// A stored thread as the panel shows it; a value that is not a list gives an empty thread, and
// entries that are not messages are left out.
export function normaliseThread(value: unknown): Message[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter(isObject)
    .filter((m) => typeof m.content === "string")
    .map((m): Message => {
      const content = m.content as string;
      if (m.role !== "user") return { role: "assistant", content };
      return typeof m.error === "string" && m.error !== "" ? { role: "user", content, error: m.error } : { role: "user", content };
    });
}

// The conversation as the service gets it: every message, the unanswered ones included, each
// with its role and content only.
export function sentMessages(thread: readonly Message[]): Message[] {
  return thread.map((m) => ({ role: m.role, content: m.content }));
}

// The thread after a failed turn: every message of the user since the assistant last answered is
// marked as unanswered, with the error.
export function markUnanswered(thread: readonly Message[], error: string): Message[] {
  const stored = labelText(error, STORED_ERROR_LIMIT) || "no answer";
  let answered = thread.length;
  while (answered > 0 && thread[answered - 1].role === "user") answered -= 1;
  return thread.map((m, i) => (i >= answered ? { role: m.role, content: m.content, error: stored } : m));
}

// Why the last turn of a thread failed: the error of its last message when that got no answer.
export function turnError(thread: readonly Message[]): string {
  const last = thread[thread.length - 1];
  return last !== undefined && last.role === "user" ? (last.error ?? "") : "";
}

export function entitySummaryText(entities: CrmEntities): string {
  const lines: string[] = [];
  if (entities.companies.length) lines.push(`Companies: ${entities.companies.map((c) => c.name).join(", ")}`);
  if (entities.people.length)
    lines.push(`People: ${entities.people.map((p) => (p.company !== "" ? `${p.name} (${p.company})` : p.name)).join(", ")}`);
  if (entities.deals.length)
    lines.push(`Deals: ${entities.deals.map((d) => (d.status !== "" ? `${d.title} [${d.status}]` : d.title)).join(", ")}`);
  if (entities.projects.length) lines.push(`Projects: ${entities.projects.map((p) => p.title).join(", ")}`);
  return lines.join("\n");
}

// The answer of a turn as text; "…" when the service gave none.
export function replyText(value: unknown): string {
  let text = "";
  if (typeof value === "string") text = value;
  else if (typeof value === "number" || typeof value === "boolean") text = String(value);
  else if (value !== undefined && value !== null) text = JSON.stringify(value);
  text = text.trim();
  return text === "" ? "…" : text;
}

export function conversationText(thread: readonly Message[]): string {
  return thread.map((m) => `${m.role === "user" ? "Me" : "Assistant"}: ${m.content}`).join("\n\n");
}

// Dictated text joins the typed text with one space; both trimmed.
export function withDictation(input: string, dictated: string): string {
  const typed = input.trim();
  const spoken = dictated.trim();
  if (spoken === "") return input;
  return typed === "" ? spoken : `${typed} ${spoken}`;
}

// What a panel hears about a thread it may be showing: the new conversation (a failed turn's error
// is in it, with the unanswered messages).
export interface ThreadUpdate {
  key: string;
  thread: Message[];
}

interface PendingTurn {
  token: number;
  // The conversation sent, the user's new message included.
  thread: Message[];
}

export interface AssistantHooks {
  // A meeting capture is starting or stopping: the one native capture is not free.
  captureBusy(): boolean;
}

export class Assistant {
  // The turn awaited per thread. It lives here, not in the panel, so closing and reopening the
  // panel cannot start a second turn whose reply would overwrite the first one's.
  private pending = new Map<string, PendingTurn>();
  // The conversation of each thread as this page last changed it (turns and clears): newer than
  // the thread file, or as new, whether or not its save has been written yet.
  private known = new Map<string, Message[]>();
  private tokens = 0;
  private listeners = new Set<(update: ThreadUpdate) => void>();
  private stoppingDictation = false;

  constructor(
    private readonly root: Root,
    private readonly hooks: AssistantHooks,
  ) {}

  toggleOpen = (): void => {
    this.root.store.set((s) => ({ assistantOpen: !s.assistantOpen }));
  };

  consumeDictation = (): void => {
    this.root.store.set({ dictationBuffer: "" });
  };

  subscribe = (listener: (update: ThreadUpdate) => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private publish(update: ThreadUpdate): void {
    this.known.set(update.key, update.thread);
    for (const listener of [...this.listeners]) listener(update);
    this.root.store.set((s) => ({ assistantPending: [...this.pending.keys()] }));
  }

  // The conversation sent by the turn awaited on a thread, or null.
  pendingThread = (key: string): Message[] | null => this.pending.get(key)?.thread ?? null;

  // The stored thread of a key; a conversation this page changed since is returned in its place.
  loadThread = async (key: string): Promise<Message[]> => {
    let stored: Message[];
    try {
      stored = normaliseThread(await invoke("load_thread", { noteId: key }));
    } catch {
      stored = [];
    }
    return this.known.get(key) ?? stored;
  };

  private async saveThread(key: string, thread: Message[]): Promise<void> {
    try {
      await invoke("save_thread", { noteId: key, messages: thread });
    } catch (error) {
      // The conversation on view is unaffected, but it is not kept for the next start.
      this.root.setStatus(`❌ Couldn't save the conversation: ${String(error)}`);
    }
  }

  // The open note as Markdown as it is at this moment ("" when the editor cannot give it); a long
  // note's parts not exported yet are exported in slices between frames.
  private noteMarkdown(): Promise<string> {
    const editor = this.root.editor.current;
    if (!editor) return Promise.resolve("");
    try {
      return noteExport.markdown(editor, editor.document).catch(() => "");
    } catch {
      return Promise.resolve("");
    }
  }

  // Sends one turn of a thread. Refused (false) while the thread awaits a reply.
  sendTurn = (key: string, thread: Message[], text: string): boolean => {
    const content = text.trim();
    if (content === "" || this.pending.has(key)) return false;
    // Messages left unanswered by an earlier turn go again, no longer marked.
    const list: Message[] = [...sentMessages(thread), { role: "user", content }];
    const token = ++this.tokens;
    this.pending.set(key, { token, thread: list });
    this.publish({ key, thread: list });
    const note = this.noteMarkdown();
    const entities = entitySummaryText(this.root.store.get().crmEntities);
    void (async () => {
      let full: Message[];
      let said: string;
      try {
        const reply = await invoke("assistant_turn", { messages: list, note: await note, entities });
        const answer = replyText(isObject(reply) ? reply.reply : undefined);
        full = [...list, { role: "assistant", content: answer }];
        said = `Assistant: ${answer}`;
      } catch (reason) {
        full = markUnanswered(list, String(reason));
        said = `The assistant did not answer: ${String(reason)}`;
      }
      // A turn whose thread was cleared meanwhile is dropped, so the cleared thread stays empty.
      if (this.pending.get(key)?.token !== token) return;
      this.pending.delete(key);
      this.publish({ key, thread: full });
      // Said where the conversation is on view; a closed panel shows it when opened.
      const { assistantOpen, openNoteId } = this.root.store.get();
      if (assistantOpen && threadKey(openNoteId) === key) this.root.announce(said);
      await this.saveThread(key, full);
    })();
    return true;
  };

  clearThread = (key: string): void => {
    this.pending.delete(key);
    this.publish({ key, thread: [] });
    void this.saveThread(key, []);
  };

  // A meeting capture that runs or is still finishing would overwrite the transcript.
  canCommit = (): boolean => {
    const { listening, working } = this.root.store.get();
    return !listening && !working;
  };

  commitConversation = async (text: string): Promise<void> => {
    const conversation = text.trim();
    if (conversation === "" || !this.canCommit()) return;
    this.root.store.set((s) => ({
      transcriptText: s.transcriptText === "" ? conversation : `${s.transcriptText.trim()}\n\n${conversation}`,
      assistantOpen: false,
      railTab: "transcript",
    }));
    this.root.setStatus(COMMITTED_STATUS);
  };

  toggleDictation = async (): Promise<void> => {
    const { store, setStatus } = this.root;
    const state = store.get();
    if (state.listening) return;
    if (state.dictationActive) {
      if (this.stoppingDictation) return;
      this.stoppingDictation = true;
      let transcript = "";
      let noSpeechToText = false;
      try {
        const status = await invoke("stop_capture");
        if (isObject(status) && typeof status.transcript === "string") transcript = status.transcript.trim();
        noSpeechToText = recordedWithoutSpeechToText(status);
      } catch {
        // Only the chunks already gathered reach the composer.
      } finally {
        this.stoppingDictation = false;
      }
      store.set({ dictationActive: false });
      if (transcript !== "") store.set({ dictationBuffer: transcript });
      // Without a speech-to-text program the dictation could only ever bring nothing: say why.
      else if (noSpeechToText && store.get().dictationBuffer.trim() === "") setStatus(NO_SPEECH_TO_TEXT_DICTATION);
      store.set({ dictating: false });
      return;
    }
    // Dictation records the system sound too, so it needs the same consent as a meeting.
    if (consentLocked(state.jurisdiction, state.consented)) {
      setStatus(consentRefusal(state.jurisdiction));
      return;
    }
    if (this.hooks.captureBusy()) return;
    store.set({ dictationBuffer: "", dictationActive: true, dictating: true });
    try {
      await invoke("start_capture");
    } catch {
      store.set({ dictationActive: false, dictating: false });
    }
  };
}

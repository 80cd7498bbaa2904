// Pulling contacts, tasks and deals out of a meeting, sending them to the CRM and drafting a quote.
import { invoke, openUrl } from "../shell";
import type { Root } from "../root/context";
import { isObject, textRecords } from "../root/normalise";
import type { Contact, DealSignal, Extraction } from "./state";

export const NOTHING_TO_EXTRACT =
  "Nothing to extract yet — capture a meeting (Start listening) or write some notes first, then I’ll pull out the contacts, tasks & deals.";
export const QUOTE_READY = "✓ Draft quote ready in Quorvane";
export const OUT_OF_CREDITS =
  "You’ve used your free quote drafts this month — top up Tollwick credits to draft this one.";

// The service's reply read into the record the panel shows; anything that is not a record of
// texts is dropped.
export function normaliseExtraction(value: unknown): Extraction {
  const v = isObject(value) ? value : {};
  return {
    contacts: textRecords(v.contacts, ["name", "role", "company", "email", "phone", "context"] as const),
    tasks: textRecords(v.tasks, ["title", "owner", "due"] as const),
    deal_signals: textRecords(v.deal_signals, ["summary", "value", "stage"] as const),
  };
}

// The note's entity links: every name, then every company; trimmed, blanks and exact repeats
// dropped.
export function entityLinks(contacts: readonly Contact[]): string[] {
  const links: string[] = [];
  for (const value of [...contacts.map((c) => c.name), ...contacts.map((c) => c.company)]) {
    const text = value.trim();
    if (text !== "" && !links.includes(text)) links.push(text);
  }
  return links;
}

export function foundText(extraction: Extraction): string {
  const c = extraction.contacts.length;
  const t = extraction.tasks.length;
  const d = extraction.deal_signals.length;
  return `Found ${c} ${c === 1 ? "person" : "people"}, ${t} to-do${t === 1 ? "" : "s"}, ${d} ${d === 1 ? "opportunity" : "opportunities"}.`;
}

export function createdText(n: number): string {
  return `✓ Created ${n} contact${n === 1 ? "" : "s"} in Quorvane (Brimnote Test).`;
}

// Only a whole http or https address may become the review link.
export function reviewAddress(value: unknown): string | null {
  if (typeof value !== "string" || !/^https?:\/\//i.test(value)) return null;
  try {
    const url = new URL(value);
    return url.protocol === "http:" || url.protocol === "https:" ? value : null;
  } catch {
    return null;
  }
}

function createdCount(reply: unknown): number {
  if (!isObject(reply) || !isObject(reply.created)) return 0;
  const contacts = reply.created.contacts;
  return Array.isArray(contacts) ? contacts.length : 0;
}

// What the extraction refreshes elsewhere when it has changed something.
export interface ExtractionHooks {
  reloadNotes(): Promise<unknown>;
  loadEntities(): Promise<void>;
}

export class ExtractionFeature {
  constructor(
    private readonly root: Root,
    private readonly hooks: ExtractionHooks,
  ) {}

  runExtraction = async (): Promise<void> => {
    const { store, setStatus } = this.root;
    store.set({ railTab: "send" });
    const { transcriptText, cleanNotes, scratchMarkdown, scratchNoteId, openNoteId, extracting } = store.get();
    if (extracting) return;
    if (transcriptText.trim() === "" && cleanNotes.trim() === "" && scratchMarkdown.trim() === "") {
      setStatus(NOTHING_TO_EXTRACT);
      return;
    }
    // A quote of the extraction being replaced belongs to it and goes with it.
    store.set({ extracting: true, extraction: null, sendResult: "", quoteResult: null });
    this.root.clearStatus("extract");
    // The links go to the note the scratch notes were taken from; the open note may have changed
    // since the last autosave.
    const noteId = scratchNoteId ?? openNoteId;
    try {
      let extraction: Extraction;
      try {
        extraction = normaliseExtraction(
          await invoke("extract_entities", { scratch: scratchMarkdown, transcript: transcriptText, notes: cleanNotes }),
        );
      } catch (error) {
        this.root.failStatus("extract", `❌ extract: ${error}`);
        return;
      }
      store.set({ extraction, railTab: "send" });
      this.root.announce(`${foundText(extraction)} Review it in the Extract tab.`);
      const links = entityLinks(extraction.contacts);
      if (noteId !== null && links.length > 0) {
        try {
          await invoke("save_note_entities", { id: noteId, entities: links });
        } catch (error) {
          // The note keeps its old links; the review still shows.
          setStatus(`❌ Couldn't link the contacts to the note: ${String(error)}`);
        }
        await this.hooks.reloadNotes();
      }
    } finally {
      store.set({ extracting: false });
    }
  };

  // Ctrl+Shift+D acts only with clean notes or a transcript and no extraction running.
  extractFromShortcut = (): void => {
    const { extracting, cleanNotes, transcriptText } = this.root.store.get();
    if (!extracting && (cleanNotes !== "" || transcriptText !== "")) void this.runExtraction();
  };

  confirmAndCreate = async (): Promise<void> => {
    const { store } = this.root;
    const { extraction, sendingToCrm } = store.get();
    if (extraction === null || sendingToCrm) return;
    store.set({ sendingToCrm: true, sendResult: "" });
    let result: string;
    let created = false;
    try {
      result = createdText(createdCount(await invoke("send_to_qv", { entities: extraction })));
      created = true;
    } catch (error) {
      result = `❌ ${error}`;
    }
    // The line belongs to the extraction that was sent: Clear or a new extraction removes it.
    if (store.get().extraction === extraction) store.set({ sendResult: result });
    store.set({ sendingToCrm: false });
    if (created) void this.hooks.loadEntities();
  };

  draftQuoteForDeal = async (deal: number): Promise<void> => {
    const { store } = this.root;
    const { extraction, draftingDeal, cleanNotes, transcriptText } = store.get();
    if (extraction === null || draftingDeal !== null) return;
    const signal: DealSignal | undefined = extraction.deal_signals[deal];
    if (!signal) return;
    store.set({ draftingDeal: signal.summary, quoteResult: null });
    const first = extraction.contacts[0];
    const contact = first ? { name: first.name, email: first.email, phone: first.phone, company: first.company } : {};
    let text: string;
    let url: string | null = null;
    try {
      const reply = await invoke("draft_quote", {
        contact,
        dealSignal: { summary: signal.summary, value: signal.value, stage: signal.stage },
        notes: cleanNotes,
        transcript: transcriptText,
      });
      text = QUOTE_READY;
      url = isObject(reply) ? reviewAddress(reply.reviewUrl) : null;
    } catch (error) {
      const e = String(error);
      text = e.includes("out_of_credits") ? OUT_OF_CREDITS : `❌ ${e}`;
    }
    // Shown only while the extraction it was drafted from is on view.
    if (store.get().extraction === extraction) {
      store.set({ quoteResult: { text, url, extraction, deal } });
      this.root.announce(`Quote: ${text}`);
    }
    store.set({ draftingDeal: null });
  };

  // The review page opens in the system's browser; the window itself never navigates.
  openReview = (url: string): void => {
    if (reviewAddress(url) === null) return;
    openUrl(url).catch(() => {
      // A refused or failed open is not reported.
    });
  };

  clear = (): void => {
    this.root.store.set({ extraction: null, sendResult: "", quoteResult: null });
  };
}

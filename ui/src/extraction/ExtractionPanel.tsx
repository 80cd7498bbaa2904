import { useRef, type MouseEvent } from "react";
import { useFocusBack } from "../layout/focusBack";
import { useController, useRootState } from "../root/useRoot";
import { foundText } from "./extraction";
import { label } from "../display/text";
import type { Contact, DealSignal, Extraction, QuoteResult, Task } from "./state";

// Service text is always rendered as React text children: markup in it stays visible characters,
// and each text is cut to a label's length, so an oversized field costs no more than a short one.

const SEP = " · ";

// A line of service text, cut to a label's length; a cut line carries the whole text (up to the
// tooltip's limit) on hover.
function Cut({ className, text }: { className: string; text: string }) {
  const shown = label(text);
  return (
    <div className={className} title={shown.title}>
      {shown.text}
    </div>
  );
}

function details(parts: string[]): string {
  return parts.filter((p) => p !== "").join(SEP);
}

function Hint() {
  const empty = useRootState(
    (s) => s.transcriptText.trim() === "" && s.cleanNotes.trim() === "" && s.scratchMarkdown.trim() === "",
  );
  if (empty)
    return (
      <div className="rail-steps">
        <p className="rail-hint">Nothing to extract yet. First:</p>
        <ol>
          <li>
            <b>Start listening</b> to capture a meeting (or type notes in the notebook)
          </li>
          <li>
            <b>Fuse notes</b> to clean it up
          </li>
          <li>
            then <b>Send to Quorvane</b> — I’ll pull out the contacts, tasks &amp; deals
          </li>
        </ol>
      </div>
    );
  return (
    <p className="rail-hint">
      Ready — hit <b>“→ Send to Quorvane”</b> (top right) to pull the contacts, tasks &amp; deals out of this note.
    </p>
  );
}

function ContactItem({ contact }: { contact: Contact }) {
  const line = details([contact.role, contact.company, contact.email, contact.phone]);
  return (
    <div className="ent">
      <span className="tag ct">→ Contact</span>
      <div>
        <Cut className="ent-t" text={contact.name !== "" ? contact.name : "(unnamed)"} />
        {line !== "" && <Cut className="ent-s" text={line} />}
        {contact.context !== "" && <Cut className="ent-c" text={contact.context} />}
      </div>
    </div>
  );
}

function TaskItem({ task }: { task: Task }) {
  const line = details([task.owner !== "" ? `owner: ${task.owner}` : "", task.due !== "" ? `due: ${task.due}` : ""]);
  return (
    <div className="ent">
      <span className="tag tk">→ Task</span>
      <div>
        <Cut className="ent-t" text={task.title} />
        {line !== "" && <Cut className="ent-s" text={line} />}
      </div>
    </div>
  );
}

function QuoteLine({ result }: { result: QuoteResult }) {
  const { extraction } = useController();
  const url = result.url;
  const open = (event: MouseEvent<HTMLAnchorElement>) => {
    event.preventDefault();
    if (url !== null) extraction.openReview(url);
  };
  const shown = label(result.text);
  return (
    <div className="landed" style={{ marginTop: 8 }} title={shown.title}>
      {shown.text}
      {url !== null && url !== "" && (
        <>
          {" "}
          <a href={url} onClick={open} rel="noreferrer noopener">
            Review it →
          </a>
        </>
      )}
    </div>
  );
}

function DealItem({ deal, index, source }: { deal: DealSignal; index: number; source: Extraction }) {
  const { extraction } = useController();
  const draftingDeal = useRootState((s) => s.draftingDeal);
  const quote = useRootState((s) => s.quoteResult);
  const line = details([deal.value !== "" ? `value: ${deal.value}` : "", deal.stage !== "" ? `stage: ${deal.stage}` : ""]);
  const draft = useRef<HTMLButtonElement>(null);
  useFocusBack(draft, draftingDeal !== null);
  return (
    <>
      {/* The rail is narrow: the summary takes the row's whole width, the tag and the button go
          below it. */}
      <div className="ent ent-deal">
        <div>
          <Cut className="ent-t" text={deal.summary} />
          {line !== "" && <Cut className="ent-s" text={line} />}
        </div>
        <div className="ent-foot">
          <span className="tag dl">→ Deal</span>
          <button
            ref={draft}
            type="button"
            className="btn ghost sm"
            title="Turn this into a draft quote in Quorvane"
            disabled={draftingDeal !== null}
            onClick={() => void extraction.draftQuoteForDeal(index)}
          >
            {draftingDeal === deal.summary ? "Drafting…" : "Draft a quote"}
          </button>
        </div>
      </div>
      {quote !== null && quote.extraction === source && quote.deal === index && <QuoteLine result={quote} />}
    </>
  );
}

function Review({ found }: { found: Extraction }) {
  const { extraction: actions } = useController();
  const sendingToCrm = useRootState((s) => s.sendingToCrm);
  const sendResult = useRootState((s) => s.sendResult);
  const confirm = useRef<HTMLButtonElement>(null);
  useFocusBack(confirm, sendingToCrm);
  return (
    <div className="panel qvpanel">
      <div className="panel-h-row">
        <h3>Send to Quorvane</h3>
        <div className="panel-actions">
          <button
            type="button"
            className="btn ghost sm"
            title="Re-run the extraction on this note"
            onClick={() => void actions.runExtraction()}
          >
            Re-extract
          </button>
          <button type="button" className="panel-clear" title="Clear" onClick={actions.clear}>
            Clear
          </button>
        </div>
      </div>
      <p className="found">{foundText(found)}</p>
      {found.contacts.length > 0 && (
        <div className="grp">
          <p className="grp-h">Contacts</p>
          {found.contacts.map((contact, i) => (
            <ContactItem key={i} contact={contact} />
          ))}
        </div>
      )}
      {found.tasks.length > 0 && (
        <div className="grp">
          <p className="grp-h">Action items</p>
          {found.tasks.map((task, i) => (
            <TaskItem key={i} task={task} />
          ))}
        </div>
      )}
      {found.deal_signals.length > 0 && (
        <div className="grp">
          <p className="grp-h">Opportunities</p>
          {found.deal_signals.map((deal, i) => (
            <DealItem key={i} deal={deal} index={i} source={found} />
          ))}
        </div>
      )}
      <div className="qvconfirm">
        <button
          ref={confirm}
          type="button"
          className="btn qv sm"
          disabled={sendingToCrm || found.contacts.length === 0}
          onClick={() => void actions.confirmAndCreate()}
        >
          {sendingToCrm ? "Creating…" : "Confirm & create"}
        </button>
        {/* On the page before the result arrives, so a screen reader says it when it does. */}
        <span className="qv-result" role="status">
          {sendResult !== "" && (
            <span className="landed" title={label(sendResult).title}>
              {label(sendResult).text}
            </span>
          )}
        </span>
      </div>
      <p className="rail-hint">Updates existing contacts — won't create duplicates if you re-send.</p>
    </div>
  );
}

// The Extract tab: the review of what the service extracted, the CRM send and the quote.
export default function ExtractionPanel() {
  const found = useRootState((s) => s.extraction);
  if (found !== null) return <Review found={found} />;
  return (
    <div className="panel">
      <h3>Send to Quorvane</h3>
      <Hint />
    </div>
  );
}

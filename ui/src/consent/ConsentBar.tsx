import { useEffect, useRef } from "react";
import { HEADS_UP_MESSAGE, JURISDICTIONS, consentLocked, type Jurisdiction } from "./jurisdiction";

export interface ConsentBarProps {
  jurisdiction: Jurisdiction;
  onJurisdiction: (code: string) => void;
  consented: boolean;
  onConsent: (value: boolean) => void;
}

function copyHeadsUp() {
  try {
    void navigator.clipboard?.writeText(HEADS_UP_MESSAGE).catch(() => {});
  } catch {
    // Nothing is shown either way.
  }
}

export function ConsentBar({ jurisdiction, onJurisdiction, consented, onConsent }: ConsentBarProps) {
  // Ticking the box (or taking the consent back) swaps the form, which removes the control that had
  // the focus: its counterpart in the new form takes it instead of the page.
  const swapFocus = useRef(false);
  const undo = useRef<HTMLButtonElement>(null);
  const ack = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!swapFocus.current) return;
    swapFocus.current = false;
    (consented ? undo.current : ack.current)?.focus();
  }, [consented]);
  const setConsent = (value: boolean) => {
    swapFocus.current = true;
    onConsent(value);
  };

  const select = (
    <select
      className="consent-select"
      aria-label="Location"
      title="Change location — sets the consent rule"
      value={jurisdiction.code}
      onChange={(e) => onJurisdiction(e.target.value)}
    >
      {JURISDICTIONS.map((j) => (
        <option key={j.code} value={j.code}>
          {j.name}
        </option>
      ))}
    </select>
  );
  const location = <span className="consent-loc">📍 {jurisdiction.name}</span>;

  if (!consentLocked(jurisdiction, consented)) {
    return (
      <div className={`consent slim ${jurisdiction.allParty ? "all" : "one"}`}>
        {location}
        {jurisdiction.allParty ? (
          <span className="consent-pill warn">All-party consent</span>
        ) : (
          <span className="consent-pill ok">One-party consent</span>
        )}
        {jurisdiction.allParty && consented && (
          <>
            <span className="consent-ok-txt">✓ Consent confirmed</span>
            <button ref={undo} className="consent-undo" aria-label="change consent" onClick={() => setConsent(false)}>
              change
            </button>
          </>
        )}
        <span className="consent-spacer" />
        {select}
      </div>
    );
  }

  return (
    <div className="consent all">
      <div className="row">
        <div className="consent-head">
          {location}
          <span className="consent-pill warn">All-party consent</span>
        </div>
        {select}
      </div>
      <p className="consent-rule">
        Here, everyone in the conversation must agree to being recorded — get a quick nod before you hit record.
      </p>
      <div className="consent-action">
        <p className="consent-lock">🔒 Recording is locked until you confirm everyone's aware.</p>
        <div className="consent-action-right">
          <label className="consent-ack attn">
            <input ref={ack} type="checkbox" checked={consented} onChange={(e) => setConsent(e.target.checked)} />
            Everyone here knows I'm using an AI notetaker
          </label>
          <button className="btn ghost" onClick={copyHeadsUp}>
            Copy a heads-up message
          </button>
        </div>
      </div>
    </div>
  );
}

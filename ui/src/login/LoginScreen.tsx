// Sign-in by e-mail code, then the choice of a workspace when the account has several.
import { useEffect, useRef, useState, type ClipboardEvent, type KeyboardEvent, type ReactNode } from "react";
import { invoke, openUrl } from "../shell";
import { PRIVACY_URL } from "../config";
import { LoginLogo } from "./LoginLogo";
import { LoginPhrases } from "./LoginPhrases";
import { label, labelText } from "../display/text";
import { CutText } from "../display/CutText";
import { ROLE_LIMIT } from "../accounts/accounts";
import { WindowedRows } from "../display/WindowedRows";
import { useFocusBack } from "../layout/focusBack";

export const LAST_EMAIL_KEY = "qv_last_email";
export const NO_WORKSPACE_TEXT =
  "This account has no workspace yet — ask your admin for an invite, then sign in again.";
const CODE_LENGTH = 6;
// The height of a workspace button, with its margin, until one has been drawn and measured.
const ORG_ROW_PX = 50;

interface OrgChoice {
  id: string;
  name: string;
  role: string;
}

function readOrgs(reply: unknown): OrgChoice[] {
  const orgs = reply && typeof reply === "object" ? (reply as { orgs?: unknown }).orgs : undefined;
  if (!Array.isArray(orgs)) return [];
  return orgs.map((o) => {
    const v = (o && typeof o === "object" ? o : {}) as Record<string, unknown>;
    const text = (x: unknown) => (typeof x === "string" ? x : "");
    return { id: text(v.id), name: text(v.name), role: text(v.role) };
  });
}

function storedEmail(): string {
  try {
    return localStorage.getItem(LAST_EMAIL_KEY) ?? "";
  } catch {
    return "";
  }
}

const digitsOf = (text: string) => text.replace(/[^0-9]/g, "");

export interface LoginScreenProps {
  onDone: () => void;
  // Settles once the app is back as it was; a failure's text is shown and the screen stays.
  onCancel?: () => void | Promise<void>;
  // Shown above the steps: what keeps stored sign-ins from opening, when something does.
  notice?: ReactNode;
}

export function LoginScreen({ onDone, onCancel, notice }: LoginScreenProps) {
  const [step, setStep] = useState<"email" | "code" | "org">("email");
  const [email, setEmail] = useState(storedEmail);
  const [code, setCodeState] = useState("");
  // Keys can arrive faster than renders (a fast typist, keys sent by a password manager): each digit
  // builds on the code as last set, not on the code of the last render.
  const codeRef = useRef("");
  const setCode = (value: string) => {
    codeRef.current = value;
    setCodeState(value);
  };
  // Asks for the first box to take the focus once it is enabled again (after a refused code).
  const [focusFirst, setFocusFirst] = useState(0);
  const [orgs, setOrgs] = useState<OrgChoice[]>([]);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const boxes = useRef<(HTMLInputElement | null)[]>([]);
  // Requests check this, not the rendered flag, so two quick presses never send twice.
  const busyRef = useRef(false);
  // "Continue" is disabled while the code is sent: after a failure the focus comes back to it.
  const continueButton = useRef<HTMLButtonElement>(null);
  useFocusBack(continueButton, busy);
  // The request in flight, and whether Cancel was chosen: a request that ends after Cancel
  // completes nothing, and Cancel waits for it, since a verification stores an account.
  const pending = useRef<Promise<unknown> | null>(null);
  const cancelledRef = useRef(false);
  const [cancelling, setCancelling] = useState(false);
  const request = <T,>(call: Promise<T>): Promise<T> => {
    pending.current = call;
    return call;
  };

  const setBusyBoth = (value: boolean) => {
    busyRef.current = value;
    setBusy(value);
  };
  useEffect(() => {
    if (focusFirst > 0) boxes.current[0]?.focus();
  }, [focusFirst]);

  const sendCode = async () => {
    const address = email.trim();
    if (address === "" || busyRef.current || cancelledRef.current) return;
    setError("");
    setBusyBoth(true);
    try {
      await request(invoke("brimnote_send_code", { email: address }));
      if (cancelledRef.current) return;
      try {
        localStorage.setItem(LAST_EMAIL_KEY, address);
      } catch {
        // Storage refused: the address is only not remembered.
      }
      setCode("");
      // The first box takes the focus as it mounts; a later move would pull the focus back from a
      // box that the user has already typed past.
      setStep("code");
    } catch (e) {
      if (!cancelledRef.current) setError(String(e));
    } finally {
      setBusyBoth(false);
    }
  };

  const verify = async (given: string) => {
    const digits = given.trim();
    if (digits.length < CODE_LENGTH || busyRef.current || cancelledRef.current) return;
    setError("");
    setBusyBoth(true);
    let reply: unknown;
    try {
      reply = await request(invoke("brimnote_verify", { email: email.trim(), code: digits }));
    } catch (e) {
      if (cancelledRef.current) {
        setBusyBoth(false);
        return;
      }
      setError(String(e));
      setCode("");
      setBusyBoth(false);
      setFocusFirst((n) => n + 1);
      return;
    }
    if (cancelledRef.current) {
      setBusyBoth(false);
      return;
    }
    const list = readOrgs(reply);
    if (list.length === 0) {
      // Signed in, but with nothing to work in: the root keeps this screen (and, for an added
      // account, its Cancel), so it must say why and not stay disabled.
      onDone();
      setError(NO_WORKSPACE_TEXT);
      setCode("");
      setStep("email");
      setBusyBoth(false);
      return;
    }
    if (list.length === 1) {
      onDone();
      return;
    }
    setOrgs(list);
    setStep("org");
    setBusyBoth(false);
  };

  const chooseOrg = async (org: OrgChoice) => {
    if (busyRef.current || cancelledRef.current) return;
    setBusyBoth(true);
    try {
      await request(invoke("set_active_org", { orgId: org.id }));
    } catch (e) {
      if (!cancelledRef.current) setError(String(e));
      setBusyBoth(false);
      return;
    }
    if (cancelledRef.current) {
      setBusyBoth(false);
      return;
    }
    onDone();
  };

  const cancel = async () => {
    if (!onCancel || cancelledRef.current) return;
    cancelledRef.current = true;
    setCancelling(true);
    await pending.current?.catch(() => {});
    try {
      await onCancel();
    } catch (e) {
      cancelledRef.current = false;
      setCancelling(false);
      setError(String(e));
    }
  };

  // The code never has gaps: a digit typed past its end is appended to it.
  const typeDigit = (index: number, value: string) => {
    const digits = digitsOf(value);
    if (digits === "") return;
    const digit = digits[digits.length - 1];
    const current = codeRef.current;
    const next = (current.slice(0, index) + digit + current.slice(index + 1)).slice(0, CODE_LENGTH);
    setCode(next);
    if (index < CODE_LENGTH - 1) boxes.current[index + 1]?.focus();
    if (next.length === CODE_LENGTH) void verify(next);
  };

  const onBoxKeyDown = (index: number, event: KeyboardEvent<HTMLInputElement>) => {
    const current = codeRef.current;
    if (event.key !== "Backspace") return;
    if (index < current.length) {
      setCode(current.slice(0, index) + current.slice(index + 1));
    } else if (index > 0) {
      boxes.current[index - 1]?.focus();
      setCode(current.slice(0, index - 1) + current.slice(index));
    }
  };

  const onPaste = (event: ClipboardEvent<HTMLDivElement>) => {
    const digits = digitsOf(event.clipboardData.getData("text/plain")).slice(0, CODE_LENGTH);
    if (digits === "") return;
    event.preventDefault();
    setCode(digits);
    if (digits.length === CODE_LENGTH) void verify(digits);
    else boxes.current[Math.min(digits.length, CODE_LENGTH - 1)]?.focus();
  };

  const useDifferentEmail = () => {
    setCode("");
    setError("");
    setStep("email");
  };

  return (
    <main className="app login-screen">
      <LoginPhrases />
      <div className="login-card">
        <LoginLogo />
        <h1 className="login-wordmark">
          <span className="wm-first">Quor</span>
          <span className="wm-second">vane</span>
        </h1>
        <div className="login-product">Brimnote</div>
        {notice}
        <div className="login-steps" key={step}>
          {step === "email" && (
            <>
              <h2>Welcome</h2>
              <p className="login-sub">Sign in with your email — we'll send a 6-digit code.</p>
              <input
                className="login-input"
                type="email"
                aria-label="Email address"
                placeholder="you@company.com"
                value={email}
                autoFocus
                onChange={(e) => setEmail(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter") void sendCode();
                }}
              />
              <button
                ref={continueButton}
                className="login-btn"
                disabled={busy || email.trim() === ""}
                onClick={() => void sendCode()}
              >
                {busy ? "Sending…" : "Continue"}
              </button>
            </>
          )}
          {step === "code" && (
            <>
              <h2>Check your email</h2>
              <p className="login-sub">
                We sent a code to <b>{email}</b>
              </p>
              <div className="otp-row" onPaste={onPaste}>
                {Array.from({ length: CODE_LENGTH }, (_, i) => (
                  <input
                    key={i}
                    ref={(el) => {
                      boxes.current[i] = el;
                    }}
                    className={code[i] ? "otp-box filled" : "otp-box"}
                    inputMode="numeric"
                    maxLength={1}
                    aria-label={`Digit ${i + 1}`}
                    value={code[i] ?? ""}
                    disabled={busy}
                    autoFocus={i === 0}
                    onChange={(e) => typeDigit(i, e.target.value)}
                    onKeyDown={(e) => onBoxKeyDown(i, e)}
                  />
                ))}
              </div>
              <p className="login-hint">{busy ? "Verifying…" : "Enter the 6-digit code"}</p>
              <button className="login-link" onClick={useDifferentEmail}>
                ← use a different email
              </button>
            </>
          )}
          {step === "org" && (
            <>
              <h2>Choose a workspace</h2>
              <p className="login-sub">You're in a few — pick one for Brimnote.</p>
              {/* The service may list any number of workspaces: they scroll, and only those in
                  view are drawn. */}
              <div className="login-orgs">
                <WindowedRows count={orgs.length} rowPx={ORG_ROW_PX}>
                  {(i) => {
                    const org = orgs[i];
                    const name = label(org.name);
                    return (
                      <button
                        className="login-org"
                        title={name.title}
                        disabled={busy}
                        autoFocus={i === 0}
                        onClick={() => void chooseOrg(org)}
                      >
                        <span className="login-org-name">{name.text}</span>
                        <CutText text={org.role} limit={ROLE_LIMIT} className="login-org-role" />
                      </button>
                    );
                  }}
                </WindowedRows>
              </div>
            </>
          )}
        </div>
        {error !== "" && (
          <p className="login-error" role="alert">
            {/* The whole of a service's explanation, within bounds; the box scrolls past a few lines. */}
            {labelText(error, 2000)}
          </p>
        )}
        {onCancel && (
          <button className="login-link login-cancel" disabled={cancelling} onClick={() => void cancel()}>
            Cancel — back to Brimnote
          </button>
        )}
        <p className="login-terms">
          Your audio is transcribed on-device and never uploaded.{" "}
          <button className="login-terms-link" onClick={() => void openUrl(PRIVACY_URL).catch(() => {})}>
            Privacy
          </button>
        </p>
      </div>
    </main>
  );
}

import { useCallback, useEffect, useRef, useState } from "react";
import { useOutsidePressCloses } from "../layout/popupMenu";
import { useController, useRootState } from "../root/useRoot";
import { initialsFromEmail, menuAccounts, ROLE_LIMIT } from "./accounts";
import { HOVER_LIMIT, label, labelText } from "../display/text";
import { CutText } from "../display/CutText";
import { WindowedRows } from "../display/WindowedRows";

// The height of a workspace row until one has been drawn and measured.
const ORG_ROW_PX = 29;

// The status bar's account chip and its menu of accounts and workspaces.
export function AccountSwitcher() {
  const { accounts, onEscape } = useController();
  const auth = useRootState((s) => s.authSummary);
  const unlocking = useRootState((s) => s.keyringUnlocking);
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  // Read by the handlers at the moment they run, so a second click in the same tick is refused.
  const busyNow = useRef(false);
  const element = useRef<HTMLDivElement>(null);
  const chip = useRef<HTMLButtonElement>(null);

  // A press outside the menu (and its chip) only closes it; Escape gives the focus back to the chip
  // that opened the menu.
  const close = useCallback(() => setOpen(false), []);
  useOutsidePressCloses(open, close, { menu: element, opener: chip });
  useEffect(() => {
    if (!open) return;
    return onEscape(() => {
      setOpen(false);
      chip.current?.focus();
    });
  }, [open, onEscape]);

  const run = async (work: () => Promise<void>, closeAfter: boolean) => {
    busyNow.current = true;
    setBusy(true);
    try {
      await work();
    } finally {
      busyNow.current = false;
      setBusy(false);
      if (closeAfter) setOpen(false);
    }
  };

  const choose = (email: string, orgId: string) => {
    if (busyNow.current) return;
    const current = auth;
    if (email === current.email && orgId === current.orgId) {
      setOpen(false);
      return;
    }
    void run(() => accounts.chooseWorkspace(email, orgId), true);
  };

  const signOut = (email: string) => {
    if (busyNow.current) return;
    void run(() => accounts.signOut(email), false);
  };

  return (
    <div className="acct-switcher" ref={element}>
      <button
        ref={chip}
        type="button"
        className="hotkey-chip acct-chip"
        title="Switch account or workspace"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
      >
        <span className="acct-avatar">{initialsFromEmail(auth.email)}</span>
        <span className="acct-label" title={labelText(auth.orgName || auth.email || "Account", HOVER_LIMIT)}>
          {labelText(auth.orgName || auth.email || "Account")}
        </span>
        <span className="acct-caret">▾</span>
      </button>
      {open && (
        <div className="acct-menu" role="menu">
          {menuAccounts(auth.accounts).map((account, i) => (
            <div className="acct-group" key={`${account.email}-${i}`}>
              <div className="acct-group-head">
                <span className="acct-avatar sm">{initialsFromEmail(account.email)}</span>
                <span className="acct-email" title={label(account.email).title ?? account.email}>
                  {labelText(account.email)}
                </span>
                {account.locked && (
                  <span className="acct-locked" title="Kept in the desktop keyring, which is locked" aria-label="Locked">
                    🔒
                  </span>
                )}
                <button
                  type="button"
                  className="acct-signout"
                  title="Sign out this account"
                  disabled={busy}
                  onClick={() => signOut(account.email)}
                >
                  Sign out
                </button>
              </div>
              <div className="acct-orgs">
                {account.orgs.length === 0 && <div className="menu-item acct-org empty">No workspaces yet</div>}
                {/* An account may belong to any number of workspaces: only those in view are drawn. */}
                <WindowedRows count={account.orgs.length} rowPx={ORG_ROW_PX}>
                  {(j) => {
                    const org = account.orgs[j];
                    const active = account.email === auth.email && org.id === auth.orgId;
                    const name = label(org.name);
                    return (
                      <button
                        type="button"
                        className={active ? "menu-item acct-org active" : "menu-item acct-org"}
                        role="menuitem"
                        title={name.title}
                        disabled={busy}
                        onClick={() => choose(account.email, org.id)}
                      >
                        <span className="acct-check">{active ? "✓" : ""}</span>
                        <span className="acct-org-name">{name.text}</span>
                        {org.role !== "" && <CutText text={org.role} limit={ROLE_LIMIT} className="acct-org-role" />}
                      </button>
                    );
                  }}
                </WindowedRows>
              </div>
            </div>
          ))}
          {auth.keyring === "waiting" && <div className="acct-keyring">Waiting for the desktop keyring…</div>}
          {auth.keyring === "locked" && (
            <button
              type="button"
              className="acct-unlock"
              disabled={busy || unlocking}
              onClick={() => void accounts.unlockKeyring()}
            >
              {unlocking ? "Unlocking…" : "🔒 Unlock keyring"}
            </button>
          )}
          <button
            type="button"
            className="acct-add"
            disabled={busy}
            onClick={() => {
              setOpen(false);
              accounts.addAccount();
            }}
          >
            + Add account
          </button>
        </div>
      )}
    </div>
  );
}

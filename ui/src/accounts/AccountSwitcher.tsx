import { useCallback, useEffect, useRef, useState } from "react";
import { menuKeys, useFocusIntoMenu, useOutsidePressCloses } from "../layout/popupMenu";
import { useController, useRootState } from "../root/useRoot";
import { initialsFromEmail, menuAccounts, ROLE_LIMIT } from "./accounts";
import { HOVER_LIMIT, label, labelText } from "../display/text";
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
  const menu = useRef<HTMLDivElement>(null);
  useFocusIntoMenu(open, menu);
  // The entries are disabled while a change runs, which takes the focus from the one pressed: once
  // it has ended the focus comes back to the menu, or to the chip when the menu has gone.
  const wasBusy = useRef(false);
  useEffect(() => {
    const ended = wasBusy.current && !busy;
    wasBusy.current = busy;
    if (!ended || (document.activeElement !== null && document.activeElement !== document.body)) return;
    const item = menu.current?.querySelector<HTMLElement>("[role^=menuitem]:not(:disabled):not([aria-disabled=true])");
    (item ?? chip.current)?.focus();
  }, [busy]);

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
        {/* The chip is named by its label alone; the initials and the caret are decoration. */}
        <span className="acct-avatar" aria-hidden="true">
          {initialsFromEmail(auth.email)}
        </span>
        <span className="acct-label" title={labelText(auth.orgName || auth.email || "Account", HOVER_LIMIT)}>
          {labelText(auth.orgName || auth.email || "Account")}
        </span>
        <span className="acct-caret" aria-hidden="true">
          ▾
        </span>
      </button>
      {open && (
        <div className="acct-menu" role="menu" aria-label="Accounts and workspaces" ref={menu} onKeyDown={menuKeys}>
          {menuAccounts(auth.accounts).map((account, i) => (
            <div className="acct-group" role="group" aria-label={account.email} key={`${account.email}-${i}`}>
              <div className="acct-group-head">
                <span className="acct-avatar sm" aria-hidden="true">
                  {initialsFromEmail(account.email)}
                </span>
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
                  role="menuitem"
                  className="acct-signout"
                  title="Sign out this account"
                  aria-label={`Sign out ${account.email}`}
                  disabled={busy}
                  onClick={() => signOut(account.email)}
                >
                  Sign out
                </button>
              </div>
              <div className="acct-orgs">
                {account.orgs.length === 0 && (
                  <div className="menu-item acct-org empty" role="menuitem" aria-disabled="true" tabIndex={-1}>
                    No workspaces yet
                  </div>
                )}
                {/* An account may belong to any number of workspaces: only those in view are drawn. */}
                <WindowedRows count={account.orgs.length} rowPx={ORG_ROW_PX}>
                  {(j) => {
                    const org = account.orgs[j];
                    const active = account.email === auth.email && org.id === auth.orgId;
                    const name = label(org.name);
                    const role = label(org.role, ROLE_LIMIT);
                    return (
                      <button
                        type="button"
                        className={active ? "menu-item acct-org active" : "menu-item acct-org"}
                        role="menuitemradio"
                        aria-checked={active}
                        title={name.title}
                        disabled={busy}
                        onClick={() => choose(account.email, org.id)}
                      >
                        <span className="acct-check">{active ? "✓" : ""}</span>
                        <span className="acct-org-name">{name.text}</span>
                        {/* Read as "Harbour team, owner", not the two run together. */}
                        {role.text !== "" && <span className="visually-hidden">, </span>}
                        {role.text !== "" && (
                          <span className="acct-org-role" title={role.title}>
                            {role.text}
                          </span>
                        )}
                      </button>
                    );
                  }}
                </WindowedRows>
              </div>
            </div>
          ))}
          {auth.keyring === "waiting" && (
            <div className="acct-keyring" role="menuitem" aria-disabled="true" tabIndex={-1}>
              Waiting for the desktop keyring…
            </div>
          )}
          {auth.keyring === "locked" && (
            <button
              type="button"
              role="menuitem"
              className="acct-unlock"
              disabled={busy || unlocking}
              onClick={() => void accounts.unlockKeyring()}
            >
              {unlocking ? "Unlocking…" : "🔒 Unlock keyring"}
            </button>
          )}
          <button
            type="button"
            role="menuitem"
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

// What the account switcher does: its avatar text, the switch of account and workspace, the
// sign-out, and the sign-in screen for a further account.
import { invoke } from "../shell";
import type { Root } from "../root/context";
import { asList, asText, isObject } from "../root/normalise";

export interface AccountHooks {
  // Re-reads the account state and, once it has settled, reloads the workspace's service data.
  accountChanged(): Promise<void>;
  // The account shown all along is active again after another one was: drops what was loaded
  // meanwhile, then re-reads the account state and the workspace's service data.
  accountRestored(): Promise<void>;
}

// Characters a workspace's role (a word from the service, "admin", "member") shows beside its name.
export const ROLE_LIMIT = 40;

interface ActiveAccount {
  email: string;
  orgId: string;
}

export interface MenuOrg {
  id: string;
  name: string;
  role: string;
}

export interface MenuAccount {
  email: string;
  // Kept in the desktop keyring, which holds its key locked.
  locked: boolean;
  orgs: MenuOrg[];
}

// The accounts of a summary as the menu shows them; entries that are not objects are dropped.
export function menuAccounts(accounts: unknown): MenuAccount[] {
  return asList(accounts)
    .filter(isObject)
    .map((entry) => ({
      email: asText(entry.email),
      locked: entry.locked === true,
      orgs: asList(entry.orgs)
        .filter(isObject)
        .map((org) => ({ id: asText(org.id), name: asText(org.name), role: asText(org.role) })),
    }));
}

// The first user-perceived character: an emoji sequence or a letter with its marks stays whole.
function firstCharacter(text: string): string {
  if (text === "") return "";
  if (typeof Intl !== "undefined" && "Segmenter" in Intl) {
    const first = new Intl.Segmenter(undefined, { granularity: "grapheme" }).segment(text)[Symbol.iterator]().next();
    if (!first.done) return first.value.segment;
  }
  return Array.from(text)[0];
}

// Two letters for the avatar: the initials of the first two pieces of the address's local part.
export function initialsFromEmail(email: string): string {
  const at = email.indexOf("@");
  const before = at >= 0 ? email.slice(0, at) : email;
  const local = (before === "" ? email : before).trim();
  const pieces = local.split(/[.\-_+]+/).filter((piece) => piece !== "");
  const first = pieces.length > 0 ? firstCharacter(pieces[0]) : firstCharacter(local) || "?";
  const second = pieces.length > 1 ? firstCharacter(pieces[1]) : "";
  return (first + second).toUpperCase();
}

// The addresses of the accounts whose sign-ins wait for the desktop keyring.
export function lockedEmails(accounts: unknown): string[] {
  return menuAccounts(accounts)
    .filter((account) => account.locked)
    .map((account) => account.email);
}

// The status line once the keyring turns out locked while an account is signed in.
export function keyringLockedStatus(summary: { accounts: unknown }): string {
  const emails = lockedEmails(summary.accounts);
  const whose = emails.length > 0 ? ` The sign-ins of ${emails.join(", ")} are kept` : " The stored sign-ins are kept";
  return `🔒 The desktop keyring is locked.${whose} and open again once it is unlocked (account menu → Unlock keyring).`;
}

export class Accounts {
  constructor(
    private readonly root: Root,
    private readonly hooks: AccountHooks,
  ) {}

  // The account and workspace active when "+ Add account" was chosen.
  private activeBeforeAdding: ActiveAccount | null = null;
  // The keyring's unlock in flight: one at a time, however often it is asked for.
  private unlocking: Promise<void> | null = null;

  onChanged = (): Promise<void> => this.hooks.accountChanged();

  addAccount = (): void => {
    const { signedIn, email, orgId } = this.root.store.get().authSummary;
    this.activeBeforeAdding = signedIn ? { email, orgId } : null;
    this.root.store.set({ addingAccount: true });
  };

  // Cancel of "+ Add account". A verification on the sign-in screen already stored the new account
  // and made it the active one; it stays stored, but the account active before is made active
  // again, with its workspace, before the screen goes. Fails with the command's text, and the
  // screen then stays.
  cancelAddAccount = async (): Promise<void> => {
    const before = this.activeBeforeAdding;
    if (before !== null) {
      const now = await invoke("get_auth");
      const summary = isObject(now) ? now : {};
      const stillStored = asList(summary.accounts).some((a) => isObject(a) && a.email === before.email);
      const moved = asText(summary.email) !== before.email || asText(summary.orgId) !== before.orgId;
      if (stillStored && moved) {
        if (asText(summary.email) !== before.email) await invoke("switch_account", { email: before.email });
        if (before.orgId !== "") await invoke("set_active_org", { orgId: before.orgId });
        await this.hooks.accountRestored();
      }
    }
    this.activeBeforeAdding = null;
    this.root.store.set({ addingAccount: false });
  };

  // Makes `orgId` of the account `email` the active workspace. A failure (a change that could not
  // be stored) shows on the status line; once the native side has changed anything, the account
  // state and the workspace data are read again, so the window never shows an account that is no
  // longer the active one.
  chooseWorkspace = async (email: string, orgId: string): Promise<void> => {
    const { authSummary } = this.root.store.get();
    let changed = false;
    this.root.clearStatus("account");
    try {
      if (email !== authSummary.email) {
        await invoke("switch_account", { email });
        changed = true;
      }
      await invoke("set_active_org", { orgId });
      changed = true;
    } catch (e) {
      this.root.failStatus("account", `❌ ${String(e)}`);
    }
    if (changed) await this.onChanged().catch(() => {});
  };

  // Signs the account out. A failed removal (the sign-out could not be stored) changed nothing: the
  // account stays on screen, and the status line says why.
  signOut = async (email: string): Promise<void> => {
    this.root.clearStatus("account");
    try {
      await invoke("remove_account", { email });
    } catch (e) {
      this.root.failStatus("account", `❌ ${String(e)}`);
      return;
    }
    await this.onChanged().catch(() => {});
  };

  // Asks the desktop keyring to unlock the key of the stored sign-ins: the native side shows the
  // keyring's own prompt, or waits for the one already open. Whatever the answer, the account state
  // is read again: unlocked, the sign-ins open; dismissed, the keyring reads as locked and the
  // status line says so.
  unlockKeyring = (): Promise<void> => {
    if (this.unlocking) return this.unlocking;
    this.root.store.set({ keyringUnlocking: true });
    this.root.clearStatus("account");
    this.unlocking = (async () => {
      try {
        await invoke("unlock_keyring");
      } catch (e) {
        // Left locked (the account state says so too), or what it unlocked could not be stored.
        this.root.failStatus("account", `❌ ${String(e)}`);
      }
      this.unlocking = null;
      this.root.store.set({ keyringUnlocking: false });
      await this.onChanged().catch(() => {});
    })();
    return this.unlocking;
  };
}

// What the sign-in screen says while stored sign-ins wait for the desktop keyring: they are kept,
// not lost, and open once the keyring is unlocked.
import { useController, useRootState } from "../root/useRoot";
import { labelText } from "../display/text";
import { lockedEmails } from "./accounts";

export function KeyringNotice() {
  const { accounts } = useController();
  const keyring = useRootState((s) => s.authSummary.keyring);
  const summaryAccounts = useRootState((s) => s.authSummary.accounts);
  const unlocking = useRootState((s) => s.keyringUnlocking);
  if (keyring === "") return null;
  const emails = lockedEmails(summaryAccounts);
  return (
    <div className="keyring-notice" role="status">
      <p className="keyring-notice-text">
        {keyring === "waiting"
          ? "🔒 Waiting for the desktop keyring — unlock it in its window to open your saved sign-ins."
          : "🔒 The desktop keyring is locked. Your saved sign-ins are kept and open again once it is unlocked."}
      </p>
      {emails.length > 0 && <p className="keyring-notice-accounts">{labelText(emails.join(", "))}</p>}
      {keyring === "locked" && (
        <button
          type="button"
          className="keyring-unlock"
          disabled={unlocking}
          onClick={() => void accounts.unlockKeyring()}
        >
          {unlocking ? "Unlocking…" : "Unlock keyring"}
        </button>
      )}
    </div>
  );
}

import { useRootState } from "../root/useRoot";

// The status bar's account chip. The menu of accounts and workspaces comes with the switcher.
export function AccountSwitcher() {
  const label = useRootState((s) => s.authSummary.orgName || s.authSummary.email || "Account");
  return (
    <span className="hotkey-chip acct-chip" data-stub="accounts">
      <span className="acct-label">{label}</span>
    </span>
  );
}

export interface AccountsState {
  // The sign-in screen is shown to add a further account.
  addingAccount: boolean;
  // The desktop keyring has been asked to unlock and has not answered yet.
  keyringUnlocking: boolean;
}

export function initialAccountsState(): AccountsState {
  return { addingAccount: false, keyringUnlocking: false };
}

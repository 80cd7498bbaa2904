export interface AccountsState {
  // The sign-in screen is shown to add a further account.
  addingAccount: boolean;
}

export function initialAccountsState(): AccountsState {
  return { addingAccount: false };
}

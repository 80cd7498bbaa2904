// What the account switcher asks of the root: the reload after a change, and the sign-in screen
// for a further account.
import type { Root } from "../root/context";

export interface AccountHooks {
  // Re-reads the account state and, once it has settled, reloads the workspace's service data.
  accountChanged(): Promise<void>;
}

export class Accounts {
  constructor(
    private readonly root: Root,
    private readonly hooks: AccountHooks,
  ) {}

  onChanged = (): Promise<void> => this.hooks.accountChanged();

  addAccount = (): void => {
    this.root.store.set({ addingAccount: true });
  };

  cancelAddAccount = (): void => {
    this.root.store.set({ addingAccount: false });
  };
}

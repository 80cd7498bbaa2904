// Data bound to the signed-in account's workspace (CRM records, org templates, time data) is
// loaded by calls that may answer after the user moved to another workspace. Each load takes a
// ticket when it starts and applies its reply only while the ticket is still current.
export class WorkspaceGuard {
  private epoch = 0;

  ticket(): number {
    return this.epoch;
  }

  current(ticket: number): boolean {
    return ticket === this.epoch;
  }

  // The workspace changed: every load in flight is now stale.
  change(): void {
    this.epoch += 1;
  }
}

// Which workspace an account summary stands for; "" when nobody is signed in.
export function workspaceKey(summary: { signedIn: boolean; email: string; orgId: string }): string {
  return summary.signedIn ? `${summary.email}\n${summary.orgId}` : "";
}

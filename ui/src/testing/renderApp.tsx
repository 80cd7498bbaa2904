import { act, render, waitFor } from "@testing-library/react";
import { AppRoot } from "../root/AppRoot";
import { installFakeBridge, type FakeBridge } from "./fakeBridge";

export interface AppOptions {
  signedIn?: boolean;
  setup?: (fake: FakeBridge) => void;
}

// Renders the whole UI over a fresh in-memory bridge and waits until start-up has opened a note.
export async function renderApp(options: AppOptions = {}) {
  const fake = installFakeBridge();
  if (options.signedIn !== false) fake.signIn();
  options.setup?.(fake);
  const view = render(<AppRoot />);
  await waitFor(() => {
    if (fake.callsOf("get_auth").length < 1) throw new Error("no get_auth yet");
  });
  await act(async () => {});
  return { fake, ...view };
}

export async function flush(): Promise<void> {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

import { act, render, waitFor } from "@testing-library/react";
import { AppRoot } from "../root/AppRoot";
import { AppController, type ControllerOptions } from "../root/controller";
import { installFakeBridge, type FakeBridge } from "./fakeBridge";

export interface AppOptions {
  signedIn?: boolean;
  setup?: (fake: FakeBridge) => void;
  controller?: ControllerOptions;
}

// Renders the whole UI over a fresh in-memory bridge and waits until the editor has arrived.
export async function renderApp(options: AppOptions = {}) {
  const fake = installFakeBridge();
  if (options.signedIn !== false) fake.signIn();
  options.setup?.(fake);
  const controller = new AppController(options.controller);
  const view = render(<AppRoot controller={controller} />);
  await waitFor(() => {
    if (fake.callsOf("get_auth").length < 1) throw new Error("no get_auth yet");
  });
  const editor = await act(async () => controller.editor.ready);
  return { fake, controller, editor, ...view };
}

export async function flush(): Promise<void> {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

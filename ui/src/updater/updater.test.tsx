import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { flush, renderApp } from "../testing/renderApp";

const UPDATE = { version: "1.2.0", currentVersion: "1.1.0", date: "2026-01-01", body: "notes" };
const banner = (container: HTMLElement) => container.querySelector("main.app > div[role='status']");

describe("the update banner", () => {
  it.each([
    ["no newer version", { update: null }],
    ["a failing check", { updateCheckError: "network down" }],
  ])("is not shown after %s", async (_name, fakeState) => {
    const { fake, container } = await renderApp({ setup: (f) => Object.assign(f, fakeState) });
    await flush();
    expect(fake.callsOf("plugin:updater|check")).toEqual([{}]);
    expect(banner(container)).toBeNull();
    expect(container.querySelector(".status-text")!.textContent).toMatch(/^Idle/);
  });

  it("downloads, installs and restarts on request", async () => {
    const { fake, container } = await renderApp({ setup: (f) => (f.update = UPDATE) });
    await waitFor(() => expect(banner(container)).not.toBeNull());
    expect(banner(container)!.textContent).toBe("A new version of Brimnote is ready.Restart to update");
    expect(banner(container)!.textContent).not.toContain("1.2.0");
    await userEvent.click(screen.getByText("Restart to update"));
    const button = screen.getByText("Updating…") as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    await waitFor(() => expect(fake.restarts).toBe(1));
    expect(fake.installs).toBe(1);
    expect(fake.calls.map((c) => c.cmd).filter((c) => c.includes("updater|download") || c === "restart_app")).toEqual([
      "plugin:updater|download_and_install",
      "restart_app",
    ]);
  });

  it.each([
    ["the install fails", { installError: "signature mismatch" }, 0],
    ["restart_app fails", { restartError: "could not start the new version" }, 1],
  ])("gives the button back with no message when %s", async (_name, failure, restarts) => {
    const { fake, container } = await renderApp({ setup: (f) => Object.assign(f, { update: UPDATE }, failure) });
    await waitFor(() => expect(banner(container)).not.toBeNull());
    await userEvent.click(screen.getByText("Restart to update"));
    await waitFor(() => expect((screen.getByText("Restart to update") as HTMLButtonElement).disabled).toBe(false));
    expect(fake.restarts).toBe(restarts);
    expect(container.querySelector(".status-text")!.textContent).toMatch(/^Idle/);
    expect(banner(container)).not.toBeNull();
  });

  it("offers an update found while the sign-in screen shows once the main layout is shown", async () => {
    const { fake, controller, container } = await renderApp({ signedIn: false, setup: (f) => (f.update = UPDATE) });
    await waitFor(() => expect(controller.store.get().availableUpdate).not.toBeNull());
    expect(container.querySelector(".login-card")).not.toBeNull();
    expect(banner(container)).toBeNull();
    fake.signIn();
    await act(async () => controller.signInDone());
    expect(banner(container)).not.toBeNull();
    expect(fake.callsOf("plugin:updater|check")).toHaveLength(1);
  });

  it.each([
    ["a capture runs", { listening: true }, "Stop listening first"],
    ["a stop is still transcribing", { working: true }, "Wait for the transcript"],
    ["a dictation runs", { dictating: true }, "Finish the dictation first"],
  ])("refuses the restart while %s, with a tooltip that says why", async (_name, busy, reason) => {
    const { fake, controller, container } = await renderApp({ setup: (f) => (f.update = UPDATE) });
    await waitFor(() => expect(banner(container)).not.toBeNull());
    act(() => controller.store.set(busy));
    const button = screen.getByText("Restart to update") as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.title).toContain(reason);
    await act(async () => controller.updater.installUpdate());
    expect(fake.installs).toBe(0);
    act(() => controller.store.set({ listening: false, working: false, dictating: false }));
    expect(button.disabled).toBe(false);
    expect(button.title).toBe("");
  });

  it("saves the pending edits before it restarts, and does not restart when they could not be saved", async () => {
    const { fake, controller, container } = await renderApp({ setup: (f) => (f.update = UPDATE) });
    await waitFor(() => expect(banner(container)).not.toBeNull());
    const order: string[] = [];
    const flush = vi.spyOn(controller.notebook, "flushAutosave").mockImplementation(async () => {
      order.push(`flush after ${fake.calls.filter((c) => c.cmd === "restart_app").length} restarts`);
      return order.length === 1 ? { ok: false, error: "disk full" } : { ok: true };
    });
    await userEvent.click(screen.getByText("Restart to update"));
    await waitFor(() => expect((screen.getByText("Restart to update") as HTMLButtonElement).disabled).toBe(false));
    expect(fake.restarts).toBe(0);
    await userEvent.click(screen.getByText("Restart to update"));
    await waitFor(() => expect(fake.restarts).toBe(1));
    expect(order).toEqual(["flush after 0 restarts", "flush after 0 restarts"]);
    flush.mockRestore();
  });
});

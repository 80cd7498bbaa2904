import { act, fireEvent, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { renderApp } from "../testing/renderApp";

describe("main layout", () => {
  it("puts the frame in order", async () => {
    const { container } = await renderApp();
    const main = container.querySelector("main.app")!;
    expect([...main.children].map((c) => c.className)).toEqual(["topbar", "statusbar", "consent-wrap", "workspace"]);
    expect(container.querySelector(".brand")!.textContent).toBe("Quorvane Brimnote");
    expect([...container.querySelectorAll(".rail-tabs button")].map((b) => b.textContent)).toEqual(["Transcript", "Notes"]);
    expect(container.querySelector(".canvas .notebook")).not.toBeNull();
  });

  it("opens the shortcuts overlay, which closes on the backdrop or ×, not by a key or a click inside", async () => {
    const { container } = await renderApp();
    await userEvent.click(screen.getByText("Shortcuts"));
    expect(screen.getByText("Keyboard shortcuts")).toBeTruthy();
    expect(container.querySelector(".sp-row kbd")!.textContent).toBe("Ctrl+Alt+L");
    fireEvent.keyDown(window, { key: "Escape" });
    await userEvent.click(screen.getByText("In the notebook"));
    expect(screen.getByText("Keyboard shortcuts")).toBeTruthy();
    await userEvent.click(container.querySelector(".shortcuts-overlay")!);
    expect(screen.queryByText("Keyboard shortcuts")).toBeNull();
    await userEvent.click(screen.getByText("Shortcuts"));
    await userEvent.click(screen.getByText("×"));
    expect(screen.queryByText("Keyboard shortcuts")).toBeNull();
  });

  it("keeps the rail tab and the status while the sign-in screen is shown to add an account", async () => {
    const { container, controller } = await renderApp();
    await userEvent.click(screen.getByText("Notes"));
    act(() => controller.setStatus("kept"));
    act(() => controller.store.set({ addingAccount: true }));
    expect(container.querySelector(".login-cancel")).not.toBeNull();
    await userEvent.click(screen.getByText("Cancel — back to Brimnote"));
    expect(screen.getByText("Notes").className).toBe("active");
    expect(container.querySelector(".status-text")!.textContent).toBe("kept");
  });
});

describe("for assistive technology", () => {
  it("names the screen, marks the rail tabs and their panel, and keeps the status polite", async () => {
    const { container } = await renderApp();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Quorvane Brimnote");
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((t) => [t.textContent, t.getAttribute("aria-selected")])).toEqual([
      ["Transcript", "true"],
      ["Notes", "false"],
    ]);
    await userEvent.click(tabs[1]);
    expect(screen.getAllByRole("tab").map((t) => t.getAttribute("aria-selected"))).toEqual(["false", "true"]);
    expect(tabs[1].getAttribute("aria-controls")).toBe(screen.getByRole("tabpanel").id);
    expect(screen.getByRole("status").getAttribute("aria-live")).toBe("polite");
    expect(container.querySelector(".status-text")!.getAttribute("role")).toBe("status");
  });

  it.each([
    ["⚠️ New South Wales needs everyone's consent — confirm the consent box above first.", true],
    ["❌ no microphone", true],
    ["🎙️ Capturing — the transcript streams in live as you go. Talk / play audio, then Stop.", false],
  ])("announces %j as an alert: %s", async (text, urgent) => {
    const { controller } = await renderApp();
    act(() => controller.setStatus(text));
    expect(screen.getByRole("alert").textContent).toBe(urgent ? text : "");
    // Announced once: the polite region stays quiet while the alert speaks.
    expect(screen.getByRole("status").getAttribute("aria-live")).toBe(urgent ? "off" : "polite");
    expect(screen.getByRole("status").textContent).toBe(text);
  });

  it("moves the focus into an overlay and back to the control that opened it", async () => {
    await renderApp();
    const chip = screen.getByText("Shortcuts");
    await userEvent.click(chip);
    expect(document.activeElement).toBe(screen.getByLabelText("Close"));
    expect(screen.getByRole("dialog").getAttribute("aria-modal")).toBe("true");
    await userEvent.click(screen.getByLabelText("Close"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(chip);
  });
});

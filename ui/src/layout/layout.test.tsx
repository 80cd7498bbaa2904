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

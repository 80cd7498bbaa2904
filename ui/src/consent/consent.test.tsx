import { act, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { renderApp } from "../testing/renderApp";
import { useTimeZone } from "../testing/timeZone";
import { HEADS_UP_MESSAGE, detectJurisdiction, jurisdictionByCode } from "./jurisdiction";

describe("jurisdiction", () => {
  it.each([
    ["Australia/Melbourne", "VIC"],
    ["Australia/Broken_Hill", "NSW"],
    ["Australia/Currie", "TAS"],
    ["Australia/Perth", "WA"],
    ["Australia/Darwin", "NT"],
    ["Europe/London", "NSW"],
    ["toString", "NSW"],
    [null, "NSW"],
  ])("time zone %s gives %s", (zone, code) => {
    useTimeZone(zone);
    expect(detectJurisdiction().code).toBe(code);
  });

  it("reads an unknown code as New South Wales", () => {
    expect(jurisdictionByCode("XX").name).toBe("New South Wales");
    expect(jurisdictionByCode("ACT")).toEqual({ code: "ACT", name: "Australian Capital Territory", allParty: true });
  });
});

describe("consent bar", () => {
  const bar = (container: HTMLElement) => container.querySelector(".consent-wrap > div")!;

  it("shows the slim one-party bar without a checkbox in Victoria", async () => {
    useTimeZone("Australia/Melbourne");
    const { container } = await renderApp();
    expect(bar(container).className).toBe("consent slim one");
    expect(bar(container).querySelector(".consent-loc")!.textContent).toBe("📍 Victoria");
    expect(bar(container).querySelector(".consent-pill.ok")!.textContent).toBe("One-party consent");
    expect(screen.queryByRole("checkbox")).toBeNull();
  });

  it("walks between the full and slim forms through the box, change and the select", async () => {
    useTimeZone("Europe/London");
    const { container } = await renderApp();
    expect(bar(container).className).toBe("consent all");
    expect(bar(container).querySelector(".consent-lock")!.textContent).toBe(
      "🔒 Recording is locked until you confirm everyone's aware.",
    );
    await userEvent.click(screen.getByLabelText("Everyone here knows I'm using an AI notetaker"));
    expect(bar(container).className).toBe("consent slim all");
    expect(bar(container).querySelector(".consent-ok-txt")!.textContent).toBe("✓ Consent confirmed");
    // The box went with the full form: its counterpart has the focus, not the page.
    expect(document.activeElement).toBe(screen.getByText("change"));
    const select = () => screen.getByTitle("Change location — sets the consent rule") as HTMLSelectElement;
    await userEvent.selectOptions(select(), "QLD");
    expect(bar(container).className).toBe("consent slim one");
    await userEvent.selectOptions(select(), "NSW");
    expect(bar(container).className).toBe("consent slim all");
    await userEvent.click(screen.getByText("change"));
    expect(bar(container).className).toBe("consent all");
    expect((screen.getByRole("checkbox") as HTMLInputElement).checked).toBe(false);
    expect(document.activeElement).toBe(screen.getByRole("checkbox"));
    expect(screen.getByLabelText("Location")).toBe(select());
    await userEvent.selectOptions(select(), "ACT");
    expect(bar(container).querySelector(".consent-loc")!.textContent).toBe("📍 Australian Capital Territory");
    expect(bar(container).className).toBe("consent all");
  });

  it("copies the heads-up message, and shows nothing when the clipboard refuses", async () => {
    useTimeZone("Australia/Sydney");
    await renderApp();
    const writeText = vi.fn().mockRejectedValue(new Error("denied"));
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    await act(async () => screen.getByText("Copy a heads-up message").click());
    expect(writeText).toHaveBeenCalledWith(HEADS_UP_MESSAGE);
    expect(screen.getByText("Copy a heads-up message")).toBeTruthy();
    delete (navigator as unknown as { clipboard?: unknown }).clipboard;
  });
});

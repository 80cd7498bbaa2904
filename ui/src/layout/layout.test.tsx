import { act, fireEvent, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { renderApp } from "../testing/renderApp";

const childClasses = (el: Element) => [...el.children].map((c) => c.className);
// What the status line's alert says, without the invisible mark that tells a repeat from no change.
const said = () => screen.getByRole("alert").textContent!.replace(/\u00a0$/, "");

describe("main layout", () => {
  it("puts every slot in order, with the banner rows while they have something to show", async () => {
    const { container, controller } = await renderApp();
    const main = container.querySelector("main.app")!;
    expect(childClasses(main)).toEqual(["topbar", "statusbar", "consent-wrap", "workspace"]);
    expect(container.querySelector(".brand")!.textContent).toBe("Quorvane Brimnote");
    expect([...container.querySelectorAll(".actions button")].map((b) => b.textContent)).toEqual([
      "Fuse notes",
      "→ Send to Quorvane",
    ]);
    const right = container.querySelector(".status-right")!;
    expect([...right.children].map((c) => c.textContent)).toEqual(["Time", "MAcme▾", "Listen: Ctrl+Alt+L", "Shortcuts"]);
    expect([...container.querySelectorAll(".workspace > *")].map((c) => `${c.tagName}.${c.className}`)).toEqual([
      "ASIDE.notesrail",
      "SECTION.canvas",
      "ASIDE.siderail",
    ]);
    expect(container.querySelector(".canvas > .canvas-head + .canvas-body > .notebook")).not.toBeNull();
    expect(container.querySelector(".notesrail > .notesrail-top + .notes-list")).not.toBeNull();
    expect(container.querySelector(".notesrail .new-tmpl-toggle")).not.toBeNull();
    expect(container.querySelector(".notesrail .search-row .notes-search")).not.toBeNull();

    act(() => controller.store.set({ availableUpdate: { version: "2", currentVersion: "1", date: "", body: "" } }));
    act(() => controller.store.set({ timeLogOffer: { minutes: 3 } }));
    expect(childClasses(main)).toEqual(["", "topbar", "statusbar", "timelog-banner", "consent-wrap", "workspace"]);
    expect(main.firstElementChild!.textContent).toBe("A new version of Brimnote is ready.Restart to update");

    act(() => controller.store.set({ assistantOpen: true }));
    expect(container.querySelector(".workspace")!.className).toBe("workspace assistant-active");
    await waitFor(() => expect(container.querySelector(".canvas-body > .asst")).not.toBeNull());
    // The editor stays behind the assistant, out of reach, so that closing the assistant shows it at once.
    const covered = container.querySelector(".canvas .notebook")!;
    expect(covered.className).toBe("notebook covered");
    expect(covered.hasAttribute("inert")).toBe(true);
  });

  it("opens the rail tabs, and shows a dot while its content is there, whichever tab is open", async () => {
    const { container, controller } = await renderApp();
    const tabs = () => [...container.querySelectorAll(".rail-tabs button")];
    const view = () => tabs().map((b) => `${b.textContent}${b.querySelector(".rail-dot") ? "•" : ""}:${b.getAttribute("aria-selected")}`);
    expect(view()).toEqual(["Transcript:true", "Notes:false", "Extract:false"]);
    expect(tabs().map((b) => b.getAttribute("role"))).toEqual(["tab", "tab", "tab"]);
    act(() => controller.store.set({ cleanNotes: "❌ failed", extraction: { contacts: [], tasks: [], deal_signals: [] } }));
    expect(view()).toEqual(["Transcript:true", "Notes•:false", "Extract•:false"]);
    await userEvent.click(screen.getByText("Extract"));
    expect(view()).toEqual(["Transcript:false", "Notes•:false", "Extract•:true"]);
    expect(screen.getByText("Extract").className).toBe("active");
    await waitFor(() => expect(container.querySelector(".rail-body .qvpanel")).not.toBeNull());
    await userEvent.click(screen.getByText("Notes"));
    expect(container.querySelector(".rail-body .clean-notes")!.textContent).toBe("❌ failed");
    act(() => controller.store.set({ cleanNotes: "", extraction: null }));
    expect(view()).toEqual(["Transcript:false", "Notes:true", "Extract:false"]);
  });

  it("lists every shortcut and closes the overlay on the backdrop or ×, never by a key or a click inside", async () => {
    const { container, controller } = await renderApp();
    await userEvent.click(screen.getByText("Shortcuts"));
    await screen.findByText("Keyboard shortcuts");
    const dialog = screen.getByRole("dialog", { name: "Keyboard shortcuts" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    const rows = [...dialog.querySelectorAll(".sp-row, .sp-section")].map((r) =>
      r.classList.contains("sp-section") ? `[${r.textContent}]` : `${r.querySelector("kbd")!.textContent} | ${r.querySelector("span")!.textContent}`,
    );
    expect(rows).toEqual([
      "Ctrl+Alt+L | Start / stop listening — works anywhere, even outside the app",
      "Ctrl+Shift+F | Fuse the transcript + your notes into clean notes",
      "Ctrl+Shift+D | Send to Quorvane",
      "[In the notebook]",
      "/ | Insert a block — heading, list, quote, code…",
      "# | Heading · - bullet · 1. numbered list",
      "Ctrl+B | Bold · Ctrl+I italic · Tab to indent",
    ]);
    act(() => controller.store.set({ hotkeyText: "Ctrl+Shift+K" }));
    expect(dialog.querySelector(".sp-row kbd")!.textContent).toBe("Ctrl+Shift+K");
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.keyDown(dialog, { key: "Escape" });
    await userEvent.click(screen.getByText("In the notebook"));
    expect(screen.getByText("Keyboard shortcuts")).toBeTruthy();
    await userEvent.click(container.querySelector(".shortcuts-overlay")!);
    expect(screen.queryByText("Keyboard shortcuts")).toBeNull();
    await userEvent.click(screen.getByText("Shortcuts"));
    await userEvent.click(await screen.findByRole("button", { name: "Close" }));
    expect(screen.queryByText("Keyboard shortcuts")).toBeNull();
  });

  it("shows the time and save-template overlays in the shared pattern, in their order", async () => {
    const { container, controller } = await renderApp();
    await userEvent.click(screen.getByText("Time"));
    act(() => controller.store.set({ saveTemplateOpen: true, shortcutsOpen: true }));
    await waitFor(() => expect(container.querySelectorAll(".shortcuts-overlay")).toHaveLength(3));
    expect([...container.querySelectorAll(".shortcuts-panel")].map((p) => `${p.className}|${p.querySelector("h3")!.textContent}`)).toEqual([
      "shortcuts-panel time-panel|Time",
      "shortcuts-panel save-tpl-panel|Save as template",
      "shortcuts-panel|Keyboard shortcuts",
    ]);
    await userEvent.click(container.querySelector(".time-panel .sp-close")!);
    await userEvent.click(container.querySelector(".save-tpl-panel")!.parentElement!);
    expect(controller.store.get()).toMatchObject({ timePanelOpen: false, saveTemplateOpen: false, shortcutsOpen: true });
  });

  it.each([
    ["Ctrl+Shift+D with a transcript", { transcriptText: "t" }, "d", true],
    ["Ctrl+Shift+D with clean notes", { cleanNotes: "n" }, "D", true],
    ["Ctrl+Shift+D with only notes in the editor", { scratchMarkdown: "typed" }, "d", false],
    ["Ctrl+Shift+D while an extraction runs", { transcriptText: "t", extracting: true }, "d", false],
  ])("%s", async (_name, state, key, acts) => {
    const { controller } = await renderApp();
    act(() => controller.store.set(state));
    const event = new KeyboardEvent("keydown", { key, ctrlKey: true, shiftKey: true, cancelable: true });
    act(() => void window.dispatchEvent(event));
    expect(event.defaultPrevented).toBe(true);
    expect(controller.store.get().railTab).toBe(acts ? "send" : "transcript");
  });

  it("closes the note context menu with Escape", async () => {
    const { container, controller } = await renderApp();
    act(() => controller.store.set({ contextMenu: { x: 10, y: 20, id: "n" } }));
    expect(container.querySelector(".note-ctx-menu")).not.toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(container.querySelector(".note-ctx-menu")).toBeNull();
  });

  it("keeps the rail tab and the status while the sign-in screen is shown to add an account", async () => {
    const { container, controller } = await renderApp();
    await userEvent.click(screen.getByText("Notes"));
    act(() => controller.setStatus("kept"));
    act(() => controller.accounts.addAccount());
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
      ["Extract", "false"],
    ]);
    await userEvent.click(tabs[1]);
    expect(screen.getAllByRole("tab").map((t) => t.getAttribute("aria-selected"))).toEqual(["false", "true", "false"]);
    expect(tabs[1].getAttribute("aria-controls")).toBe(screen.getByRole("tabpanel").id);
    expect(screen.getByRole("tabpanel", { name: "Notes" })).toBeTruthy();
    expect(container.querySelector(".status-text")!.getAttribute("aria-live")).toBe("polite");
    expect(container.querySelector(".status-text")!.getAttribute("role")).toBe("status");
  });

  it("moves between the rail tabs with the arrow keys, Home and End, one Tab stop among them", async () => {
    const { controller } = await renderApp();
    const tab = (name: string) => screen.getByRole("tab", { name });
    const stops = () => screen.getAllByRole("tab").map((t) => t.tabIndex);
    expect(stops()).toEqual([0, -1, -1]);
    act(() => tab("Transcript").focus());
    for (const [key, open] of [
      ["ArrowRight", "Notes"],
      ["ArrowRight", "Extract"],
      ["ArrowRight", "Transcript"],
      ["ArrowLeft", "Extract"],
      ["Home", "Transcript"],
      ["End", "Extract"],
    ] as const) {
      await userEvent.keyboard(`{${key}}`);
      expect(document.activeElement).toBe(tab(open));
      expect(screen.getByRole("tabpanel", { name: open })).toBeTruthy();
    }
    expect(controller.store.get().railTab).toBe("send");
    expect(stops()).toEqual([-1, -1, 0]);
  });

  it.each([
    ["⚠️ New South Wales needs everyone's consent — confirm the consent box above first.", true],
    ["❌ no microphone", true],
    ["🎙️ Capturing — the transcript streams in live as you go. Talk / play audio, then Stop.", false],
  ])("announces %j as an alert: %s", async (text, urgent) => {
    const { controller } = await renderApp();
    act(() => controller.setStatus(text));
    expect(said()).toBe(urgent ? text : "");
    // Announced once: the polite region stays quiet while the alert speaks.
    const line = document.querySelector(".status-text")!;
    expect(line.getAttribute("aria-live")).toBe(urgent ? "off" : "polite");
    expect(line.textContent).toBe(text);
  });

  it("keeps the whole status text as the line's tooltip and its announcement", async () => {
    const { controller, container } = await renderApp();
    const text = `❌ extract: parse failed: expected value at line 1 column 1; raw: <html>${"x".repeat(300)}… (88000 bytes in all)`;
    act(() => controller.setStatus(text));
    const line = container.querySelector(".status-text")!;
    expect(line.getAttribute("title")).toBe(text);
    expect(line.textContent!.startsWith("❌ extract: parse failed: ")).toBe(true);
    expect(said()).toBe(text);
    act(() => controller.setStatus("Added the clean notes to your note."));
    expect(line.getAttribute("title")).toBe("Added the clean notes to your note.");
    expect(said()).toBe("");
  });

  it("says a failure that comes again in the same words again", async () => {
    const { controller } = await renderApp();
    act(() => controller.failStatus("save", "❌ Couldn't save: disk full"));
    const first = screen.getByRole("alert").textContent;
    act(() => controller.failStatus("save", "❌ Couldn't save: disk full"));
    expect(screen.getByRole("alert").textContent).not.toBe(first);
    expect(said()).toBe("❌ Couldn't save: disk full");
  });

  it("shows a slot that cannot render as failed and keeps every other slot working", async () => {
    const errors = vi.spyOn(console, "error").mockImplementation(() => {});
    const { controller, container } = await renderApp();
    // State no event can bring any more (payloads are read into shape), set directly.
    act(() => controller.store.set({ speechDownload: "progress" as never }));
    const failed = () => [...container.querySelectorAll(".panel-failed")].map((e) => e.textContent!.split(":")[0]);
    expect(failed()).toEqual(["⚠️ Speech model download could not be shown"]);
    expect(childClasses(container.querySelector("main.app")!)).toEqual(["topbar", "statusbar", "consent-wrap", "workspace"]);
    act(() => controller.setStatus("still here"));
    expect(container.querySelector(".status-text")!.textContent).toBe("still here");
    act(() => controller.store.set({ jurisdiction: null as never }));
    expect(failed()).toEqual([
      "⚠️ Capture controls could not be shown",
      "⚠️ Speech model download could not be shown",
      "⚠️ Consent could not be shown",
    ]);
    await userEvent.click(screen.getByText("Notes"));
    expect(container.querySelector(".rail-body .clean-notes")).not.toBeNull();
    expect(screen.getByText("Fuse notes")).toBeTruthy();
    errors.mockRestore();
  });

  it.each([
    ["a text", "oops"],
    ["a number", 5],
    ["a list", [{ phase: "start" }]],
    ["null", null],
    ["an unknown phase", { phase: "downloading", pct: 3 }],
  ])("ignores a whisper-download payload that is %s", async (_kind, payload) => {
    const { fake, container } = await renderApp();
    act(() => fake.emit("whisper-download", { phase: "progress", pct: 12 }));
    act(() => fake.emit("whisper-download", payload));
    expect(container.querySelector(".panel-failed")).toBeNull();
    expect(container.querySelector(".speech-download")!.textContent).toBe("Downloading speech model… 12%");
  });

  it.each([
    [{ phase: "progress", pct: "37" }, "Downloading speech model… 0%"],
    [{ phase: "progress", pct: 250.7 }, "Downloading speech model… 100%"],
    [{ phase: "progress", pct: 41.9 }, "Downloading speech model… 41%"],
    [{ phase: "error", message: { text: "x" } }, null],
  ])("reads the whisper-download payload %j into shape", async (payload, text) => {
    const { fake, container } = await renderApp();
    act(() => fake.emit("whisper-download", payload));
    expect(container.querySelector(".speech-download")?.textContent ?? null).toBe(text);
    expect(container.querySelector(".panel-failed")).toBeNull();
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

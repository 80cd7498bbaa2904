// Every popup menu for the keyboard and for screen readers: the focus goes into it as it opens,
// the arrow keys move between its entries, everything focusable in it is a menu entry, and its
// roles and names pass axe-core's checks.
import { act, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import axe from "axe-core";
import { describe, expect, it } from "vitest";
import { renderApp } from "../testing/renderApp";

const ORG = (id: string, name: string) => ({ id, name, slug: id, role: "" });
const MENU_ROLES = new Set(["menuitem", "menuitemradio", "menuitemcheckbox"]);

// Everything in the menu that the keyboard can reach, by its role.
function focusables(menu: Element): string[] {
  return [...menu.querySelectorAll<HTMLElement>("button, a[href], input, select, textarea, [tabindex]")].map(
    (e) => e.getAttribute("role") ?? e.tagName.toLowerCase(),
  );
}

// axe-core's rules on roles, names and ARIA, over the open menu (colours need a real page).
async function ariaViolations(menu: Element): Promise<string[]> {
  const result = await axe.run(menu, {
    runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"] },
    rules: { "color-contrast": { enabled: false }, region: { enabled: false } },
  });
  return result.violations.flatMap((v) => v.nodes.map((n) => `${v.id}: ${n.html}`));
}

async function app() {
  const view = await renderApp({
    signedIn: false,
    setup: (f) => {
      f.signIn("ann@example.com", [ORG("a-1", "Acme"), ORG("a-2", "Globex")]);
      f.signIn("cy@example.com", []);
      f.activeEmail = "ann@example.com";
      f.accounts[0].org_id = "a-2";
      f.service["/templates/list"] = { reply: { org: [{ id: "t1", name: "Weekly sync", body: "# Sync\n", uses: 3 }], community: [] } };
      f.addNote({ id: "a", title: "Harbour", blocks: [{ type: "paragraph", content: "the note" }] });
    },
  });
  await waitFor(() => expect(view.controller.store.get().orgTemplates).toHaveLength(1));
  return view;
}

describe("popup menus", () => {
  it.each([
    ["the template menu", () => screen.getByTitle("New from a template"), "Sales / discovery call", "+ Save this note as a template…"],
    ["the account menu", () => document.querySelector(".acct-chip") as HTMLElement, "✓Globex", "+ Add account"],
    ["the export menu", () => screen.getByTitle("Export / share this note"), "Copy as Markdown", "Save as PDF…"],
  ])("%s takes the focus, moves with the arrow keys and holds only menu entries", async (_, opener, first, last) => {
    await app();
    act(() => opener().focus());
    await userEvent.keyboard("{Enter}");
    const menu = await waitFor(() => screen.getByRole("menu"));
    // The account menu starts on the workspace that is chosen.
    const start = document.activeElement as HTMLElement;
    expect(menu.contains(start)).toBe(true);
    if (first.startsWith("✓")) {
      expect(start.getAttribute("aria-checked")).toBe("true");
      await userEvent.keyboard("{Home}");
    }
    const entries = [...menu.querySelectorAll<HTMLElement>("[role^=menuitem]")];
    expect(document.activeElement).toBe(entries[0]);
    await userEvent.keyboard("{ArrowUp}");
    expect(document.activeElement?.textContent).toBe(last);
    await userEvent.keyboard("{ArrowDown}");
    expect(document.activeElement).toBe(entries[0]);
    await userEvent.keyboard("{End}{ArrowDown}{ArrowDown}");
    expect(document.activeElement).toBe(entries[1]);
    expect(focusables(menu).filter((role) => !MENU_ROLES.has(role))).toEqual([]);
    expect(await ariaViolations(menu)).toEqual([]);
    // Escape closes it and gives the focus back to what opened it.
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(opener());
  });

  it.each([
    ["a failure", { status: 502 }, "❌ Shared templates could not be loaded: 502 Bad Gateway"],
    ["the list", { reply: { org: [{ id: "t2", name: "Standup", body: "# S\n", uses: 0 }], community: [] } }, "Standup"],
  ])("an entry that goes with the focus on it hands the focus to the entry in its place: loading, then %s", async (_, answer, next) => {
    const view = await renderApp({ setup: (f) => (f.service["/templates/list"] = { status: 500 }) });
    await waitFor(() => expect(view.controller.store.get().templatesLoadError).not.toBe(""));
    view.fake.service["/templates/list"] = answer;
    const release = view.fake.hold("list_templates");
    act(() => screen.getByTitle("New from a template").focus());
    await userEvent.keyboard("{Enter}");
    const menu = await waitFor(() => screen.getByRole("menu"));
    await waitFor(() => expect(menu.textContent).toContain("Loading shared templates…"));
    await userEvent.keyboard("{End}{ArrowUp}");
    expect(document.activeElement?.textContent).toBe("Loading shared templates…");
    release();
    await waitFor(() => expect(menu.textContent).not.toContain("Loading shared templates…"));
    await waitFor(() => expect(menu.contains(document.activeElement)).toBe(true));
    expect(document.activeElement!.getAttribute("role")).toBe("menuitem");
    expect(document.activeElement!.textContent).toContain(next);
  });

  it("the account menu: the chosen workspace is a checked radio entry, the others unchecked, and each account a named group", async () => {
    await app();
    await userEvent.click(document.querySelector(".acct-chip") as HTMLElement);
    const radios = screen.getAllByRole("menuitemradio");
    expect(radios.map((r) => [r.querySelector(".acct-org-name")!.textContent, r.getAttribute("aria-checked")])).toEqual([
      ["Acme", "false"],
      ["Globex", "true"],
    ]);
    expect(screen.getAllByRole("group").map((g) => g.getAttribute("aria-label"))).toEqual(["ann@example.com", "cy@example.com"]);
  });

  it("entries and the account chip are named in words, not their parts run together", async () => {
    await renderApp({
      signedIn: false,
      setup: (f) => {
        f.signIn("ann@example.com", [
          { id: "a-1", name: "Acme", slug: "a-1", role: "owner" },
          { id: "a-2", name: "Globex", slug: "a-2", role: "" },
        ]);
        f.accounts[0].org_id = "a-1";
        f.service["/templates/list"] = {
          reply: { org: [{ id: "t1", name: "Weekly sync", body: "# S\n", uses: 3 }], community: [{ id: "c1", name: "Retro", body: "# R\n", uses: 1 }] },
        };
      },
    });
    const chip = await waitFor(() => screen.getByRole("button", { name: "Acme" }));
    await userEvent.click(chip);
    // (The test library drops the blank after the comma that a browser keeps.)
    expect(screen.getAllByRole("menuitemradio").map((r) => r.textContent)).toEqual(["✓Acme, owner", "Globex"]);
    expect(screen.getByRole("menuitemradio", { name: /^✓Acme, ?owner$/ })).toBeTruthy();
    await userEvent.keyboard("{Escape}");
    await userEvent.click(screen.getByTitle("New from a template"));
    await waitFor(() => expect(screen.getByRole("menuitem", { name: /^Weekly sync, ?3×$/ })).toBeTruthy());
    expect(screen.getByRole("menuitem", { name: /^Retro, ?1 uses$/ })).toBeTruthy();
  });

  it("the note menu holds only menu entries and passes the checks", async () => {
    const view = await app();
    await waitFor(() => expect(view.controller.store.get().notes.length).toBeGreaterThan(0));
    const row = document.querySelector(".note-item") as HTMLElement;
    await userEvent.pointer({ keys: "[MouseRight]", target: row });
    const menu = await waitFor(() => screen.getByRole("menu"));
    expect(focusables(menu).filter((role) => !MENU_ROLES.has(role))).toEqual([]);
    expect(await ariaViolations(menu)).toEqual([]);
  });
});

describe("controls that show their state by colour", () => {
  it("say it: the space chips and the view toggle are pressed or not, the visibility choice is a named group", async () => {
    const view = await renderApp({
      setup: (f) => {
        f.spaces = [{ id: "sp-1", name: "Clients" }];
        f.service["/crm/entities"] = { reply: { companies: [{ id: 1, name: "Acme" }], people: [], deals: [], projects: [] } };
      },
    });
    await waitFor(() => expect(screen.getByRole("button", { name: "Clients" })).toBeTruthy());
    const pressed = (name: string) => screen.getByRole("button", { name }).getAttribute("aria-pressed");
    expect([pressed("All"), pressed("Clients")]).toEqual(["true", "false"]);
    await userEvent.click(screen.getByRole("button", { name: "Clients" }));
    expect([pressed("All"), pressed("Clients")]).toEqual(["false", "true"]);
    await waitFor(() => expect(screen.getByRole("button", { name: "Organisations" })).toBeTruthy());
    expect([pressed("Recent"), pressed("Organisations")]).toEqual(["true", "false"]);
    await userEvent.click(screen.getByRole("button", { name: "Organisations" }));
    expect([pressed("Recent"), pressed("Organisations")]).toEqual(["false", "true"]);

    act(() => view.controller.templates.openSaveDialog());
    const group = await waitFor(() => screen.getByRole("radiogroup", { name: "Who can use it" }));
    expect(group.querySelectorAll("input[type=radio]")).toHaveLength(2);
  });

  it("the consent bar's change button says what it changes", async () => {
    const view = await renderApp();
    act(() => view.controller.store.set({ consented: true }));
    expect(screen.getByRole("button", { name: "change consent" }).textContent).toBe("change");
  });
});

describe("dialogs", () => {
  // Tab and Shift+Tab go round the open dialog's own controls, in page order, and never leave it.
  it.each([
    ["the time panel", (v: Awaited<ReturnType<typeof app>>) => v.controller.time.openPanel(), ".time-panel", ".time-hours"],
    ["the save-template dialog", (v: Awaited<ReturnType<typeof app>>) => v.controller.templates.openSaveDialog(), ".save-tpl-panel", ".save-tpl-name"],
    ["the shortcuts overlay", (v: Awaited<ReturnType<typeof app>>) => v.controller.store.set({ shortcutsOpen: true }), ".shortcuts-panel", ".sp-row"],
  ])("%s keeps Tab and Shift+Tab inside", async (_, open, css, body) => {
    const view = await app();
    view.fake.service["/time/projects"] = { reply: { projects: [{ id: "p1", title: "Harbour" }] } };
    await act(() => view.controller.time.loadTime());
    act(() => open(view));
    // The panel's body arrives in a module of its own: its controls count once it is there.
    const panel = await waitFor(() => {
      const shown = document.querySelector<HTMLElement>(css);
      expect(shown?.querySelector(body)).toBeTruthy();
      return shown!;
    });
    const stops = [...panel.querySelectorAll<HTMLElement>("button, input, select, textarea, a[href], [tabindex]")].filter(
      (e) => e.tabIndex >= 0 && !(e as HTMLButtonElement).disabled && !(e instanceof HTMLInputElement && e.type === "radio" && !e.checked),
    );
    expect(stops.length).toBeGreaterThan(0);
    const start = stops.indexOf(document.activeElement as HTMLElement);
    expect(start).toBeGreaterThanOrEqual(0);
    for (let k = 1; k <= stops.length + 1; k++) {
      await userEvent.tab();
      expect(document.activeElement).toBe(stops[(start + k) % stops.length]);
    }
    for (let k = stops.length; k >= 0; k--) {
      await userEvent.tab({ shift: true });
      expect(document.activeElement).toBe(stops[(start + k) % stops.length]);
    }
  });

  it("the save-template dialog stops once at its visibility choice, on the chosen option", async () => {
    const view = await app();
    act(() => view.controller.templates.openSaveDialog());
    await waitFor(() => expect(document.activeElement?.className).toContain("save-tpl-name"));
    await userEvent.tab();
    expect((document.activeElement as HTMLInputElement).value).toBe("org");
    await userEvent.tab();
    expect(document.activeElement?.textContent).toBe("Cancel");
    act(() => view.controller.store.set({ templateVisibility: "community" }));
    await userEvent.tab({ shift: true });
    expect((document.activeElement as HTMLInputElement).value).toBe("community");
  });
});

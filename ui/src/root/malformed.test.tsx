import { render, screen, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { PanelBoundary } from "../layout/PanelBoundary";
import { flush, renderApp } from "../testing/renderApp";

// Replies of the wrong shape in every member the UI reads.
const HOSTILE = {
  "/crm/entities": {
    companies: [{ id: 7, name: { html: "<b>x</b>" } }, null, "Acme", [1]],
    people: "everyone",
    deals: [{ title: ["a"], status: 3 }],
  },
  "/templates/list": { org: [{ id: null, name: 12, body: { md: 1 }, uses: "many" }, 5], community: "none" },
  "/time/projects": { projects: [null, { id: 9, title: false }, { id: "p", title: "Real" }] },
  "/time/timer/current": { entry: "running" },
};

describe("malformed service data", () => {
  it("is read into the shapes the UI renders, and the window stays whole", async () => {
    const { controller, container } = await renderApp({
      setup: (f) => {
        for (const [path, reply] of Object.entries(HOSTILE)) f.service[path] = { reply };
        f.overrides.list_spaces = () => [{ id: 1, name: null }, "x", { id: "s", name: "Work" }];
        f.overrides.get_auth = () => ({ signedIn: true, hasOrg: "yes", email: 5, orgs: "many", accounts: null, keyring: 42 });
      },
    });
    await waitFor(() => expect(controller.store.get().runningEntry).toBe("running"));
    await flush();
    const state = controller.store.get();
    expect(state.crmEntities).toEqual({
      // Ids keep their JSON type; a missing one is null.
      companies: [{ id: 7, name: "" }],
      people: [],
      deals: [{ id: null, title: "", status: "", contactId: null }],
      projects: [],
    });
    expect(state.orgTemplates).toEqual([{ id: "", name: "", body: "", uses: 0 }]);
    expect(state.communityTemplates).toEqual([]);
    expect(state.timeProjects).toEqual([
      { id: "", title: "" },
      { id: "p", title: "Real" },
    ]);
    expect(state.spaces).toEqual([
      { id: "", name: "" },
      { id: "s", name: "Work" },
    ]);
    // "yes" is not true: the sign-in screen, drawn whole.
    expect(state.authSummary).toEqual({
      signedIn: true,
      hasOrg: false,
      email: "",
      orgId: "",
      orgName: "",
      orgs: [],
      accounts: [],
      keyring: "",
    });
    expect(container.querySelector(".login-card")).not.toBeNull();
  });

  it("shows a panel's failure in that panel while the rest keeps working", () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const Broken = () => {
      throw new Error("companies.map is not a function");
    };
    render(
      <div>
        <PanelBoundary label="Entity browser">
          <Broken />
        </PanelBoundary>
        <button>Still here</button>
      </div>,
    );
    expect(screen.getByRole("alert").textContent!.trim()).toBe("⚠️ Entity browser could not be shown: companies.map is not a function");
    expect(screen.getByText("Still here")).toBeTruthy();
  });
});

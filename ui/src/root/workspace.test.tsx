import { act, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { FakeBridge, ServiceReply } from "../testing/fakeBridge";
import { flush, renderApp } from "../testing/renderApp";

const ORG = (id: string, name: string) => ({ id, name, slug: id, role: "owner" });

// Each service path answers by the workspace of the request; the first workspace's answers wait
// for the test's word, as a slow reply would.
function twoWorkspaces(f: FakeBridge) {
  f.signIn("ann@example.com", [ORG("org-1", "Acme")]);
  f.signIn("bob@example.com", [ORG("org-2", "Globex")]);
  f.activeEmail = "ann@example.com";
  let release: () => void = () => {};
  const gate = { held: false, open: new Promise<void>((r) => (release = r)) };
  const by = (org1: unknown, org2: unknown) => async (body: Record<string, unknown>): Promise<ServiceReply> => {
    if (body.orgId === "org-2") return { reply: org2 };
    if (gate.held) await gate.open;
    return { reply: org1 };
  };
  f.service["/crm/entities"] = by({ companies: [{ id: "c1", name: "Old Co" }] }, { companies: [{ id: "c2", name: "New Co" }] });
  f.service["/templates/list"] = by({ org: [{ id: "t1", name: "Old tpl", body: "", uses: 1 }] }, { org: [] });
  f.service["/time/projects"] = by({ projects: [{ id: "p1", title: "Old project" }] }, { projects: [{ id: "p2", title: "New project" }] });
  f.service["/time/timer/current"] = by({ entry: { id: "e1" } }, { entry: null });
  return { hold: () => (gate.held = true), release: () => release() };
}

describe("an account or workspace change", () => {
  it("clears the old workspace's data at once and drops replies of loads started before it", async () => {
    let gate!: ReturnType<typeof twoWorkspaces>;
    const { fake, controller } = await renderApp({ signedIn: false, setup: (f) => (gate = twoWorkspaces(f)) });
    const state = () => controller.store.get();
    await waitFor(() => expect(state().runningEntry).toEqual({ id: "e1" }));
    expect(state()).toMatchObject({
      crmEntities: { companies: [{ id: "c1", name: "Old Co" }] },
      orgTemplates: [{ name: "Old tpl" }],
      selectedProjectId: "p1",
    });
    act(() => controller.store.set({ timeLogOffer: { minutes: 5 } }));

    // A focus starts loads for the old workspace; their replies are slow.
    gate.hold();
    act(() => void window.dispatchEvent(new FocusEvent("focus")));
    await flush();
    // The switcher's native change, then its reload of the account state.
    fake.activeEmail = "bob@example.com";
    await act(async () => controller.refreshAuth());
    expect(state()).toMatchObject({
      authSummary: { email: "bob@example.com", orgId: "org-2" },
      crmEntities: { companies: [], people: [], deals: [], projects: [] },
      orgTemplates: [],
      communityTemplates: [],
      timeProjects: [],
      selectedProjectId: "",
      runningEntry: null,
      timeLogOffer: null,
    });

    controller.refreshServiceData();
    await waitFor(() => expect(state().selectedProjectId).toBe("p2"));
    gate.release();
    await flush();
    await flush();
    expect(state().crmEntities.companies).toEqual([{ id: "c2", name: "New Co" }]);
    expect(state().timeProjects).toEqual([{ id: "p2", title: "New project" }]);
    expect(state().orgTemplates).toEqual([]);
    expect(state().runningEntry).toBeNull();
  });

  it("keeps the data when the account state is read again without a change", async () => {
    const { controller } = await renderApp({ signedIn: false, setup: (f) => void twoWorkspaces(f) });
    await waitFor(() => expect(controller.store.get().selectedProjectId).toBe("p1"));
    await act(async () => controller.accounts.onChanged());
    await flush();
    expect(controller.store.get().crmEntities.companies).toEqual([{ id: "c1", name: "Old Co" }]);
    expect(controller.store.get().selectedProjectId).toBe("p1");
  });
});

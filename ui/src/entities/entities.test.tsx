import { fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { flush, renderApp } from "../testing/renderApp";
import type { NoteSummary } from "../types";
import { linkedNotes, stepSections, topKind, topSections } from "./browse";
import { normaliseEntities } from "./entities";
import { UNASSIGNED, type CrmEntities, type DrillStep } from "./state";

const CRM = {
  companies: [
    { id: "c1", name: "Acme" },
    { id: 2, name: "Numbered" },
    { id: "c3" },
  ],
  people: [
    { id: "p1", name: "Ann", title: "CTO", companyId: "c1" },
    { id: "p2", name: "Bob", company: "Numbered", companyId: 2 },
    { id: "p3", name: "Cy", companyId: "2" },
    { id: "p4", name: "Dee", companyId: null },
    { id: "p5", name: "Eve", companyId: "gone" },
  ],
  deals: [
    { id: "d1", title: "Renewal", status: "open", contactId: "p1" },
    { id: "d2", title: "Upsell", contactId: "p2" },
  ],
  projects: [
    { id: "j1", title: "Rollout", status: "active", companyId: "c1", contactId: "p1" },
    { id: "j2", title: "Loose" },
  ],
};

const entities = normaliseEntities(CRM)!;
const rows = (sections: ReturnType<typeof topSections>) => sections.map((s) => [s.label, s.items.map((i) => `${i.label}|${i.sub}`)]);
const step = (type: DrillStep["type"], id: DrillStep["id"], label: string): DrillStep => ({ type, id, label });

describe("records and their relations", () => {
  it("keeps ids as sent and reads a reply without companies as no change", () => {
    expect(entities.companies.map((c) => c.id)).toEqual(["c1", 2, "c3"]);
    expect(normaliseEntities({ people: [] })).toBeNull();
    expect(normaliseEntities({ companies: [], people: null })).toEqual({ companies: [], people: [], deals: [], projects: [] });
  });

  it("lists organisations with their people counts, the unassigned, and projects at the top", () => {
    expect(rows(topSections(entities))).toEqual([
      ["Organisations", ["Acme|1 people", "Numbered|1 people", "(unnamed)|0 people", "Unassigned people|1 people"]],
      ["Projects", ["Rollout|active", "Loose|"]],
    ]);
  });

  it.each<[string, DrillStep, [string, string[]][]]>([
    [
      "an organisation",
      step("org", "c1", "Acme"),
      [
        ["People", ["Ann|CTO"]],
        ["Projects", ["Rollout|active"]],
        ["Deals", ["Renewal|open"]],
      ],
    ],
    // 2 and "2" are different ids: Cy belongs to no listed organisation.
    ["a numeric id", step("org", 2, "Numbered"), [["People", ["Bob|"]], ["Deals", ["Upsell|"]]]],
    ["the unassigned", step("org", UNASSIGNED, "Unassigned people"), [["People", ["Dee|"]]]],
    [
      "a person",
      step("person", "p1", "Ann"),
      [
        ["Projects", ["Rollout|active"]],
        ["Deals", ["Renewal|open"]],
      ],
    ],
    ["a deal", step("deal", "d1", "Renewal"), []],
    ["a record that is gone", step("org", "old", "Old"), []],
  ])("drills into %s", (_, at, expected) => {
    expect(rows(stepSections(entities, at))).toEqual(expected);
  });

  it.each<[string, Partial<CrmEntities>, string | null, string[]]>([
    ["nothing", {}, null, []],
    ["people and projects", { people: entities.people, projects: entities.projects }, "person", ["People", "Projects"]],
    ["only deals", { deals: entities.deals }, "deal", ["Deals"]],
    ["only projects", { projects: entities.projects }, "project", ["Projects"]],
  ])("picks the top for %s", (_, lists, kind, sections) => {
    const e = { companies: [], people: [], deals: [], projects: [], ...lists };
    expect(topKind(e)).toBe(kind);
    expect(topSections(e).map((s) => s.label)).toEqual(sections);
  });

  it("links notes by whole name in any letter case, never for an unnamed record", () => {
    const note = (id: string, names: string[]): NoteSummary => ({
      id,
      title: id,
      created: 0,
      updated: 0,
      space: id === "n1" ? "sp" : null,
      entities: names,
      custom_title: false,
    });
    const notes = [note("n1", ["ACME"]), note("n2", ["Acme Inc", " acme"]), note("n3", ["(unnamed)"])];
    expect(linkedNotes(notes, step("org", "c1", "Acme")).map((n) => n.id)).toEqual(["n1"]);
    expect(linkedNotes(notes, { type: "org", id: "c3", label: "(unnamed)", unnamed: true })).toEqual([]);
  });
});

describe("the entity view", () => {
  it("appears with records, drills down and back, and opens a linked note", async () => {
    const { controller, container } = await renderApp({
      setup: (f) => {
        f.service["/crm/entities"] = { reply: CRM };
        f.addNote({ id: "linked", title: "Call with Ann", blocks: [], entities: ["ann"] });
        f.addNote({ id: "other", title: "Other", blocks: [] });
      },
    });
    await waitFor(() => expect(controller.store.get().openNoteId).toBe("other"));
    fireEvent.click(await screen.findByRole("button", { name: "Organisations" }));
    const view = () => container.querySelector(".entity-view") as HTMLElement;
    await waitFor(() => expect(view()).not.toBeNull());
    fireEvent.click(within(view()).getByText("Acme"));
    expect(view().querySelector(".entity-title")!.textContent).toBe("Acme");
    expect(view().querySelector(".drill-back")!.textContent).toBe("‹ Organisations");
    fireEvent.click(within(view()).getByText("Ann"));
    expect(view().querySelector(".drill-back")!.textContent).toBe("‹ Acme");
    fireEvent.click(within(view()).getByText("Renewal"));
    expect(view().querySelector(".notes-empty")!.textContent).toBe("No linked records or notes yet.");
    fireEvent.click(view().querySelector(".drill-back")!);
    fireEvent.click(within(view()).getByText("Call with Ann"));
    await waitFor(() => expect(controller.store.get().openNoteId).toBe("linked"));
    // The entity button starts again at the top.
    fireEvent.click(screen.getByRole("button", { name: "Organisations" }));
    expect(view().querySelector(".entity-title")).toBeNull();
    expect(controller.store.get().drillPath).toEqual([]);
  });

  it("keeps the records under the pointer when a reload on focus brings them in another order", async () => {
    const { fake, container } = await renderApp({ setup: (f) => (f.service["/crm/entities"] = { reply: CRM }) });
    fireEvent.click(await screen.findByRole("button", { name: "Organisations" }));
    const list = () => container.querySelector(".notes-list") as HTMLElement;
    const titles = () => [...list().querySelectorAll(".note-title")].map((t) => t.textContent);
    await waitFor(() => expect(titles()).toEqual(["Acme", "Numbered", "(unnamed)", "Unassigned people", "Rollout", "Loose"]));
    fireEvent.mouseOver(list().querySelector(".note-item")!);
    const reordered = { ...CRM, companies: [...CRM.companies].reverse(), projects: [...CRM.projects].reverse() };
    fake.service["/crm/entities"] = { reply: reordered };
    const asked = fake.callsOf("qv_entities").length;
    fireEvent.focus(window);
    await waitFor(() => expect(fake.callsOf("qv_entities")).toHaveLength(asked + 1));
    await flush();
    expect(titles()).toEqual(["Acme", "Numbered", "(unnamed)", "Unassigned people", "Rollout", "Loose"]);
    fireEvent.mouseLeave(list());
    expect(titles()).toEqual(["(unnamed)", "Numbered", "Acme", "Unassigned people", "Loose", "Rollout"]);
  });

  it("shows no entity button and no view while there are no records", async () => {
    const { controller, container } = await renderApp({ setup: (f) => (f.service["/crm/entities"] = { reply: { companies: [] } }) });
    controller.store.set({ notesView: "entities" });
    await flush();
    expect(container.querySelector(".entity-view")).toBeNull();
    expect(screen.queryByRole("button", { name: "Organisations" })).toBeNull();
  });
});

// What the entity view shows, derived from the records, the drill path and the notes each time
// it is drawn.
import type { NoteSummary } from "../types";
import { UNASSIGNED, type CrmEntities, type Deal, type DrillStep, type DrillType, type Project, type RecordId } from "./state";

export const UNNAMED = "(unnamed)";

const TOP_LABELS: Record<DrillType, string> = {
  org: "Organisations",
  person: "People",
  project: "Projects",
  deal: "Deals",
};

export interface EntityRow extends DrillStep {
  sub: string;
}

export interface EntitySection {
  label: string;
  items: EntityRow[];
}

export function topKind(e: CrmEntities): DrillType | null {
  if (e.companies.length > 0) return "org";
  if (e.people.length > 0) return "person";
  if (e.projects.length > 0) return "project";
  if (e.deals.length > 0) return "deal";
  return null;
}

export function topLabel(kind: DrillType): string {
  return TOP_LABELS[kind];
}

function row(type: DrillType, id: RecordId, label: string, sub: string): EntityRow {
  return label === "" ? { type, id, label: UNNAMED, sub, unnamed: true } : { type, id, label, sub };
}

// Absent, null and empty ids name no record.
function present(id: RecordId): boolean {
  return id !== null && id !== "";
}

function same(a: RecordId, b: RecordId): boolean {
  return present(a) && a === b;
}

const projectRow = (p: Project) => row("project", p.id, p.title, p.status);
const dealRow = (d: Deal) => row("deal", d.id, d.title, d.status);

function peopleOf(e: CrmEntities, orgId: RecordId) {
  return orgId === UNASSIGNED ? e.people.filter((p) => !present(p.companyId)) : e.people.filter((p) => same(p.companyId, orgId));
}

function section(label: string, items: EntityRow[]): EntitySection[] {
  return items.length > 0 ? [{ label, items }] : [];
}

export function topSections(e: CrmEntities): EntitySection[] {
  const kind = topKind(e);
  const out: EntitySection[] = [];
  if (kind === "org") {
    // People per company counted in one pass: a workspace of thousands of companies and people
    // would take seconds counting each company's people anew.
    const counts = new Map<RecordId, number>();
    for (const p of e.people) if (present(p.companyId)) counts.set(p.companyId, (counts.get(p.companyId) ?? 0) + 1);
    const items = e.companies.map((c) => row("org", c.id, c.name, `${present(c.id) ? (counts.get(c.id) ?? 0) : 0} people`));
    const unassigned = peopleOf(e, UNASSIGNED).length;
    if (unassigned > 0) items.push(row("org", UNASSIGNED, "Unassigned people", `${unassigned} people`));
    out.push({ label: "Organisations", items });
  } else if (kind === "person") {
    out.push({ label: "People", items: e.people.map((p) => row("person", p.id, p.name, p.title || p.company)) });
  } else if (kind === "deal") {
    out.push({ label: "Deals", items: e.deals.map(dealRow) });
  }
  out.push(...section("Projects", e.projects.map(projectRow)));
  return out;
}

export function stepSections(e: CrmEntities, step: DrillStep): EntitySection[] {
  if (step.type === "org") {
    const people = peopleOf(e, step.id);
    const personIds = people.map((p) => p.id).filter(present);
    const projects = step.id === UNASSIGNED ? [] : e.projects.filter((p) => same(p.companyId, step.id));
    const deals = e.deals.filter((d) => present(d.contactId) && personIds.includes(d.contactId));
    return [
      ...section("People", people.map((p) => row("person", p.id, p.name, p.title))),
      ...section("Projects", projects.map(projectRow)),
      ...section("Deals", deals.map(dealRow)),
    ];
  }
  if (step.type === "person") {
    return [
      ...section("Projects", e.projects.filter((p) => same(p.contactId, step.id)).map(projectRow)),
      ...section("Deals", e.deals.filter((d) => same(d.contactId, step.id)).map(dealRow)),
    ];
  }
  return [];
}

// Notes of every space whose entities name the record, whole and in any letter case.
export function linkedNotes(notes: NoteSummary[], step: DrillStep): NoteSummary[] {
  if (step.unnamed) return [];
  const label = step.label.toLowerCase();
  return notes.filter((n) => n.entities.some((name) => name.toLowerCase() === label));
}

// The back button's text for the path shown.
export function backLabel(path: DrillStep[], kind: DrillType): string {
  return `‹ ${path.length > 1 ? path[path.length - 2].label : topLabel(kind)}`;
}

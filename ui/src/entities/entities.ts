// The workspace's CRM records, loaded from the service.
import { invoke } from "../shell";
import type { Root } from "../root/context";
import { asList, asText, isObject, type Fields } from "../root/normalise";
import type { CrmEntities, DrillStep, RecordId } from "./state";

// Ids keep their JSON type: records are related by exact equality of what the service sent.
function asId(value: unknown): RecordId {
  if (typeof value === "string") return value;
  if (typeof value === "number" && Number.isFinite(value)) return value;
  return null;
}

function records<T>(value: unknown, read: (item: Fields) => T): T[] {
  return asList(value).filter(isObject).map(read);
}

// The records of a `qv_entities` reply, or null when it has no list of companies (then nothing
// changes).
export function normaliseEntities(reply: unknown): CrmEntities | null {
  if (!isObject(reply) || !Array.isArray(reply.companies)) return null;
  return {
    companies: records(reply.companies, (c) => ({ id: asId(c.id), name: asText(c.name) })),
    people: records(reply.people, (p) => ({
      id: asId(p.id),
      name: asText(p.name),
      title: asText(p.title),
      company: asText(p.company),
      companyId: asId(p.companyId),
    })),
    deals: records(reply.deals, (d) => ({
      id: asId(d.id),
      title: asText(d.title),
      status: asText(d.status),
      contactId: asId(d.contactId),
    })),
    projects: records(reply.projects, (p) => ({
      id: asId(p.id),
      title: asText(p.title),
      status: asText(p.status),
      companyId: asId(p.companyId),
      contactId: asId(p.contactId),
    })),
  };
}

export class Entities {
  constructor(private readonly root: Root) {}

  // A failed call or an unusable reply leaves the records as they are; why it failed is kept in
  // `crmLoadError` for the account switch to report.
  loadEntities = async (): Promise<void> => {
    const ticket = this.root.workspace.ticket();
    let entities: CrmEntities | null = null;
    let failure = "";
    try {
      entities = normaliseEntities(await invoke("qv_entities"));
      if (entities === null) failure = "the service sent no list of records";
    } catch (reason) {
      failure = String(reason);
    }
    if (!this.root.workspace.current(ticket)) return;
    this.root.store.set(entities ? { crmEntities: entities, crmLoadError: "" } : { crmLoadError: failure });
  };

  // The entity button of the view toggle: the entity view, from its top.
  showEntities = (): void => {
    this.root.store.set({ notesView: "entities", drillPath: [] });
  };

  drillInto = (step: DrillStep): void => {
    this.root.store.set((s) => ({ drillPath: [...s.drillPath, { ...step }] }));
  };

  back = (): void => {
    this.root.store.set((s) => ({ drillPath: s.drillPath.slice(0, -1) }));
  };
}

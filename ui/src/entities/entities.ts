// The workspace's CRM records, loaded from the service.
import { invoke } from "../shell";
import type { Root } from "../root/context";
import { isObject, textRecords } from "../root/normalise";
import type { CrmEntities } from "./state";

// The records of a `qv_entities` reply, or null when it has no list of companies (then nothing
// changes).
export function normaliseEntities(reply: unknown): CrmEntities | null {
  if (!isObject(reply) || !Array.isArray(reply.companies)) return null;
  return {
    companies: textRecords(reply.companies, ["id", "name"] as const),
    people: textRecords(reply.people, ["id", "name", "title", "company", "companyId"] as const),
    deals: textRecords(reply.deals, ["id", "title", "status", "contactId"] as const),
    projects: textRecords(reply.projects, ["id", "title", "status", "companyId", "contactId"] as const),
  };
}

export class Entities {
  constructor(private readonly root: Root) {}

  // Never reports a failure: a failed call or an unusable reply leaves the records as they are.
  loadEntities = async (): Promise<void> => {
    const ticket = this.root.workspace.ticket();
    let reply: unknown;
    try {
      reply = await invoke("qv_entities");
    } catch {
      return;
    }
    const entities = normaliseEntities(reply);
    if (entities && this.root.workspace.current(ticket)) this.root.store.set({ crmEntities: entities });
  };
}

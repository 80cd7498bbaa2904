// A record's id as the service sent it: ids are compared by JSON type and value, so 7 and "7"
// are different records. null when the member is missing, null or not a text or number.
export type RecordId = string | number | null;

export interface Company {
  id: RecordId;
  name: string;
}
export interface Person {
  id: RecordId;
  name: string;
  title: string;
  company: string;
  companyId: RecordId;
}
export interface Deal {
  id: RecordId;
  title: string;
  status: string;
  contactId: RecordId;
}
export interface Project {
  id: RecordId;
  title: string;
  status: string;
  companyId: RecordId;
  contactId: RecordId;
}

export interface CrmEntities {
  companies: Company[];
  people: Person[];
  deals: Deal[];
  projects: Project[];
}

export type DrillType = "org" | "person" | "deal" | "project";

// The organisation step that stands for the people without one.
export const UNASSIGNED = "__unassigned__";

export interface DrillStep {
  type: DrillType;
  id: RecordId;
  label: string;
  // The record has no name or title of its own: it is shown as "(unnamed)" and links no note.
  unnamed?: boolean;
}

export interface EntitiesState {
  crmEntities: CrmEntities;
  drillPath: DrillStep[];
  // Why the last load of the records failed ("" when it did not).
  crmLoadError: string;
}

export const NO_ENTITIES: CrmEntities = { companies: [], people: [], deals: [], projects: [] };

export function initialEntitiesState(): EntitiesState {
  return { crmEntities: NO_ENTITIES, drillPath: [], crmLoadError: "" };
}

export interface Company {
  id: string;
  name: string;
}
export interface Person {
  id: string;
  name: string;
  title: string;
  company: string;
  companyId: string;
}
export interface Deal {
  id: string;
  title: string;
  status: string;
  contactId: string;
}
export interface Project {
  id: string;
  title: string;
  status: string;
  companyId: string;
  contactId: string;
}

export interface CrmEntities {
  companies: Company[];
  people: Person[];
  deals: Deal[];
  projects: Project[];
}

export type DrillType = "org" | "person" | "deal" | "project";

export interface DrillStep {
  type: DrillType;
  id: string;
  label: string;
}

export interface EntitiesState {
  crmEntities: CrmEntities;
  drillPath: DrillStep[];
}

export const NO_ENTITIES: CrmEntities = { companies: [], people: [], deals: [], projects: [] };

export function initialEntitiesState(): EntitiesState {
  return { crmEntities: NO_ENTITIES, drillPath: [] };
}

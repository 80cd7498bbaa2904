export interface SharedTemplate {
  id: string;
  name: string;
  body: string;
  uses: number;
}

export type TemplateVisibility = "org" | "community";

export interface TemplatesState {
  templateMenuOpen: boolean;
  orgTemplates: SharedTemplate[];
  communityTemplates: SharedTemplate[];
  saveTemplateOpen: boolean;
  templateName: string;
  templateVisibility: TemplateVisibility;
}

export function initialTemplatesState(): TemplatesState {
  return {
    templateMenuOpen: false,
    orgTemplates: [],
    communityTemplates: [],
    saveTemplateOpen: false,
    templateName: "",
    templateVisibility: "org",
  };
}

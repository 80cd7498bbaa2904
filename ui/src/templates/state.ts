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
  // A `create_template` call is running; the dialog's save button waits for it.
  savingTemplate: boolean;
  // Why the last save failed, shown in the dialog until the next attempt or a success.
  templateSaveError: string;
  // A load of the shared templates is running.
  templatesLoading: boolean;
  // Why the last load of the shared templates failed ("" when it did not); opening the menu
  // then loads them again.
  templatesLoadError: string;
}

export function initialTemplatesState(): TemplatesState {
  return {
    templateMenuOpen: false,
    orgTemplates: [],
    communityTemplates: [],
    saveTemplateOpen: false,
    templateName: "",
    templateVisibility: "org",
    savingTemplate: false,
    templateSaveError: "",
    templatesLoading: false,
    templatesLoadError: "",
  };
}

// Templates: the built-in ones and those shared through the service (the workspace's and the
// community's); a note starts from one, and the open note can be saved as one.
import { invoke } from "../shell";
import type { Root } from "../root/context";
import { asList, asNumber, asText, isObject } from "../root/normalise";
import { markdownToBlocks } from "../markdown";
import { EMPTY_DOCUMENT, focusEditor, unsavedText, type Notebook } from "../notebook/notebook";
import { noteExport } from "../notebook/noteExport";
import { caretAfterFirstLabel, plainAfterLabels } from "./fields";
import { newNoteId, noteTitleFromMarkdown } from "../notebook/title";
import type { SharedTemplate } from "./state";

// How many community templates the menu offers.
export const COMMUNITY_SHOWN = 8;

export const NOTHING_TO_SAVE = "Nothing to save yet — write or fuse some notes first.";
export const SAVED_TO_ORG = "Saved to your org templates — your team will see it.";
export const PUBLISHED = "Published to the community gallery — others can now use it.";

export function normaliseTemplates(value: unknown): SharedTemplate[] {
  return asList(value)
    .filter(isObject)
    .map((t) => ({
      id: asText(t.id),
      name: asText(t.name),
      body: asText(t.body),
      uses: Math.max(0, Math.floor(asNumber(t.uses))),
    }));
}

// What a template button carries: the body, and the service's id for a shared template.
export interface TemplateChoice {
  body: string;
  id?: string;
}

type TemplatesRoot = Root & { readonly notebook: Notebook };

export class Templates {
  // Loads of the shared templates in flight.
  private loads = 0;

  constructor(private readonly root: TemplatesRoot) {}

  // A failed call or a null reply changes no list; the menu says why and loads again when opened.
  loadTemplates = async (): Promise<void> => {
    const { store, workspace } = this.root;
    const ticket = workspace.ticket();
    this.loads += 1;
    store.set({ templatesLoading: true });
    let reply: unknown = null;
    let failure = "";
    try {
      reply = await invoke("list_templates");
      if (reply === null || reply === undefined) failure = "the service sent no templates";
    } catch (reason) {
      failure = String(reason);
    } finally {
      this.loads -= 1;
      store.set({ templatesLoading: this.loads > 0 });
    }
    if (!workspace.current(ticket)) return;
    if (failure !== "") {
      store.set({ templatesLoadError: failure });
      return;
    }
    const lists = isObject(reply) ? reply : {};
    store.set({
      orgTemplates: normaliseTemplates(lists.org),
      communityTemplates: normaliseTemplates(lists.community),
      templatesLoadError: "",
    });
  };

  // Opening the menu after a failed load tries again.
  toggleMenu = (): void => {
    const { templateMenuOpen, templatesLoadError, templatesLoading } = this.root.store.get();
    this.root.store.set({ templateMenuOpen: !templateMenuOpen });
    if (!templateMenuOpen && templatesLoadError !== "" && !templatesLoading) void this.loadTemplates();
  };

  closeMenu = (): void => {
    this.root.store.set({ templateMenuOpen: false });
  };

  applyTemplate = async (template: TemplateChoice): Promise<void> => {
    this.closeMenu();
    const created = await this.createNoteFromMarkdown(template.body);
    if (!created || template.id === undefined) return;
    // The use count is the service's business; nothing waits for it.
    void invoke("use_template", { id: template.id }).then(
      () => this.loadTemplates(),
      () => {},
    );
  };

  // A new note holding the Markdown as blocks. The open note is saved first; when that fails it
  // stays open with its edits, and no note is created. True when the new note is open.
  createNoteFromMarkdown = async (markdown: string): Promise<boolean> => {
    const { notebook } = this.root;
    const saved = notebook.hasPendingAutosave() ? await notebook.flushAutosave() : await notebook.saveOpenNote();
    if (!saved.ok) {
      this.root.failStatus("save", unsavedText(saved.error));
      return false;
    }
    const ticket = this.root.navigation.begin();
    let editor;
    try {
      editor = this.root.editor.current ?? (await this.root.editor.ready);
    } catch {
      return false;
    }
    if (!this.root.navigation.isCurrent(ticket)) return false;
    // Templates are foreign text: they become blocks only through the safe import, which keeps
    // no media, so a template never learns when it is used.
    const blocks = plainAfterLabels(markdownToBlocks(markdown));
    const id = newNoteId();
    // A long template is shown a slice at a time; the note is written once all of it is in.
    if (!(await notebook.showNewNote(blocks.length > 0 ? blocks : EMPTY_DOCUMENT, id, ticket))) return false;
    if (!caretAfterFirstLabel(editor)) focusEditor(editor, editor.document[0]);
    const document = editor.document;
    const title = noteTitleFromMarkdown(editor, document);
    try {
      await invoke("save_note", { id, title, blocks: await noteExport.json(document) });
    } catch {
      // The autosave that follows the replace writes it.
    }
    await notebook.reloadNotes();
    return true;
  };

  openSaveDialog = (): void => {
    this.root.store.set({ templateMenuOpen: false, saveTemplateOpen: true, templateSaveError: "" });
  };

  closeSaveDialog = (): void => {
    this.root.store.set({ saveTemplateOpen: false, templateSaveError: "" });
  };

  saveAsTemplate = async (): Promise<void> => {
    const state = this.root.store.get();
    if (state.savingTemplate) return;
    const editor = this.root.editor.current;
    let markdown = "";
    try {
      markdown = editor ? await noteExport.markdown(editor) : "";
    } catch {
      markdown = "";
    }
    if (!markdown.trim()) {
      this.root.setStatus(NOTHING_TO_SAVE);
      return;
    }
    const name = state.templateName.trim() || "Untitled template";
    const visibility = state.templateVisibility;
    this.root.store.set({ savingTemplate: true, templateSaveError: "" });
    this.root.clearStatus("templates");
    let failure: string | null = null;
    try {
      await invoke("create_template", {
        name,
        description: "",
        category: "",
        body: markdown,
        visibility,
        authorName: "",
      });
    } catch (error) {
      failure = String(error);
    }
    void this.loadTemplates();
    if (failure !== null) {
      // The dialog keeps what was typed so the save can be tried again; the status line no
      // longer shows an earlier success.
      const text = `❌ ${failure}`;
      this.root.store.set({ savingTemplate: false, templateSaveError: text });
      this.root.failStatus("templates", text);
      return;
    }
    this.root.store.set({
      savingTemplate: false,
      templateSaveError: "",
      saveTemplateOpen: false,
      templateName: "",
      templateVisibility: "org",
    });
    this.root.setStatus(visibility === "community" ? PUBLISHED : SAVED_TO_ORG);
  };
}

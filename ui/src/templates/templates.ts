// Templates shared through the service: the workspace's and the community's.
import { invoke } from "../shell";
import type { Root } from "../root/context";
import { asList, asNumber, asText, isObject } from "../root/normalise";
import type { SharedTemplate } from "./state";

export function normaliseTemplates(value: unknown): SharedTemplate[] {
  return asList(value)
    .filter(isObject)
    .map((t) => ({ id: asText(t.id), name: asText(t.name), body: asText(t.body), uses: asNumber(t.uses) }));
}

export class Templates {
  constructor(private readonly root: Root) {}

  // Never reports a failure: a failed call or a null reply changes nothing.
  loadTemplates = async (): Promise<void> => {
    const ticket = this.root.workspace.ticket();
    let reply: unknown;
    try {
      reply = await invoke("list_templates");
    } catch {
      return;
    }
    if (reply === null || reply === undefined || !this.root.workspace.current(ticket)) return;
    const lists = isObject(reply) ? reply : {};
    this.root.store.set({
      orgTemplates: normaliseTemplates(lists.org),
      communityTemplates: normaliseTemplates(lists.community),
    });
  };

  openSaveDialog = (): void => {
    this.root.store.set({ templateMenuOpen: false, saveTemplateOpen: true });
  };

  closeSaveDialog = (): void => {
    this.root.store.set({ saveTemplateOpen: false });
  };
}

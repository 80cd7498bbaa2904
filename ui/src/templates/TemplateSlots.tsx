import { useMemo, useRef, type RefObject } from "react";
import { menuKeys, useEscapeReturnsFocus, useFocusIntoMenu, useOutsidePressCloses } from "../layout/popupMenu";
import { useController, useRootState } from "../root/useRoot";
import { HOVER_LIMIT, label, labelText, showsNothing } from "../display/text";
import { WindowedRows } from "../display/WindowedRows";
import { PointerHoldContext, useHeldOrder, usePointerHold } from "../display/heldOrder";
import { BUILTIN_TEMPLATES } from "./builtin";
import { COMMUNITY_SHOWN } from "./templates";
import type { SharedTemplate } from "./state";

// Beside "New note": the template menu's button and, while it is open, the menu.
export function TemplateButtonSlot() {
  const { templates } = useController();
  const open = useRootState((s) => s.templateMenuOpen);
  const toggle = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  useEscapeReturnsFocus(open, templates.closeMenu, toggle);
  useOutsidePressCloses(open, templates.closeMenu, { menu, opener: toggle });
  return (
    <>
      <button
        ref={toggle}
        type="button"
        className="btn primary sm new-tmpl-toggle"
        title="New from a template"
        aria-label="New from a template"
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={templates.toggleMenu}
      >
        ▾
      </button>
      {open && (
        <>
          <div className="tmpl-backdrop" onClick={templates.closeMenu} />
          <TemplateMenu menu={menu} />
        </>
      )}
    </>
  );
}

// The row height of a menu entry until one has been drawn and measured.
const ITEM_PX = 31;

function SharedItem({ template, uses }: { template: SharedTemplate; uses: string | null }) {
  const { templates } = useController();
  const name = label(template.name);
  // A template the service sent without a name still says what it is, to the eye and to a reader.
  const shown = showsNothing(name.text) ? "Untitled template" : name.text;
  return (
    <button
      type="button"
      role="menuitem"
      className="menu-item tmpl-item tmpl-item-row"
      title={name.title}
      onClick={() => void templates.applyTemplate({ body: template.body, id: template.id })}
    >
      <span className="tmpl-item-name">{shown}</span>
      {/* Read out, the name and the count would run together ("Weekly sync3×"). */}
      {uses !== null && <span className="visually-hidden">, </span>}
      {uses !== null && <span className="tmpl-uses">{uses}</span>}
    </button>
  );
}

// The menu hangs under its button and scrolls within 62 % of the window's height; in a short window
// it also stops above the bottom edge.
function fitToWindow(menu: HTMLDivElement | null) {
  if (menu === null) return;
  const room = window.innerHeight - menu.getBoundingClientRect().top - 8;
  menu.style.maxHeight = `${Math.max(120, Math.min(window.innerHeight * 0.62, room))}px`;
}

interface KeyedTemplate {
  key: string;
  template: SharedTemplate;
}

const templateKey = (t: KeyedTemplate) => t.key;

// Templates keyed by id (numbered when an id repeats), held in place under the pointer: a reload on
// a focus of the window may bring them in another order (by their use, say).
function useHeldTemplates(list: SharedTemplate[]): readonly KeyedTemplate[] {
  const keyed = useMemo(() => {
    const seen = new Map<string, number>();
    return list.map((template) => {
      const n = (seen.get(template.id) ?? 0) + 1;
      seen.set(template.id, n);
      return { key: n === 1 ? template.id : `${template.id}:${n}`, template };
    });
  }, [list]);
  return useHeldOrder(keyed, templateKey);
}

// `menu` receives the menu's element (a press on it is not outside it).
export function TemplateMenu({ menu }: { menu?: RefObject<HTMLDivElement | null> }) {
  const { hold, listProps } = usePointerHold();
  return (
    <PointerHoldContext.Provider value={hold}>
      <TemplateMenuItems pointer={listProps} menu={menu} />
    </PointerHoldContext.Provider>
  );
}

function TemplateMenuItems({
  pointer,
  menu,
}: {
  pointer: ReturnType<typeof usePointerHold>["listProps"];
  menu?: RefObject<HTMLDivElement | null>;
}) {
  const { templates } = useController();
  const org = useHeldTemplates(useRootState((s) => s.orgTemplates));
  const community = useHeldTemplates(useRootState((s) => s.communityTemplates));
  const loading = useRootState((s) => s.templatesLoading);
  const loadError = useRootState((s) => s.templatesLoadError);
  const own = useRef<HTMLDivElement | null>(null);
  const element = menu ?? own;
  useFocusIntoMenu(true, element);
  const shared = org.length > 0 || community.length > 0;
  return (
    <div
      className="popup-menu tmpl-menu tmpl-menu-scroll"
      role="menu"
      aria-label="New from a template"
      ref={(div) => {
        element.current = div;
        fitToWindow(div);
      }}
      onKeyDown={menuKeys}
      {...pointer}
    >
      <div className="tmpl-menu-h" role="presentation">
        Built-in
      </div>
      {BUILTIN_TEMPLATES.map((t) => (
        <button
          key={t.key}
          type="button"
          role="menuitem"
          className="menu-item tmpl-item"
          onClick={() => void templates.applyTemplate({ body: t.body })}
        >
          {t.name}
        </button>
      ))}
      {/* The shared templates: what the menu knows of them while they load or after a failed load. */}
      {/* Entries that cannot be chosen, so the arrow keys reach them and a screen reader says them. */}
      {!shared && loading && (
        <div className="menu-item tmpl-menu-note" role="menuitem" aria-disabled="true" tabIndex={-1}>
          Loading shared templates…
        </div>
      )}
      {!shared && !loading && loadError !== "" && (
        <div
          className="menu-item tmpl-menu-note tmpl-menu-error"
          role="menuitem"
          aria-disabled="true"
          tabIndex={-1}
          title={labelText(loadError, HOVER_LIMIT)}
        >
          ❌ Shared templates could not be loaded: {label(loadError, 120).text}
        </div>
      )}
      {org.length > 0 && (
        <>
          <div className="tmpl-menu-h" role="presentation">
            Your org
          </div>
          {/* The workspace may share any number of templates: only those in view are drawn. */}
          <WindowedRows count={org.length} rowPx={ITEM_PX} keyOf={(i) => org[i].key}>
            {(i) => <SharedItem template={org[i].template} uses={org[i].template.uses > 0 ? `${org[i].template.uses}×` : null} />}
          </WindowedRows>
        </>
      )}
      {community.length > 0 && (
        <>
          <div className="tmpl-menu-h" role="presentation">
            Community
          </div>
          {community.slice(0, COMMUNITY_SHOWN).map(({ key, template }) => (
            <SharedItem key={key} template={template} uses={`${template.uses} uses`} />
          ))}
        </>
      )}
      <div className="tmpl-divider" role="separator" />
      <button type="button" role="menuitem" className="menu-item tmpl-item tmpl-save" onClick={templates.openSaveDialog}>
        + Save this note as a template…
      </button>
    </div>
  );
}

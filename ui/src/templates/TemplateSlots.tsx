import { useRef } from "react";
import { useEscapeReturnsFocus } from "../layout/popupMenu";
import { useController, useRootState } from "../root/useRoot";
import { BUILTIN_TEMPLATES } from "./builtin";
import { COMMUNITY_SHOWN } from "./templates";
import type { SharedTemplate } from "./state";

// Beside "New note": the template menu's button and, while it is open, the menu.
export function TemplateButtonSlot() {
  const { templates } = useController();
  const open = useRootState((s) => s.templateMenuOpen);
  const toggle = useRef<HTMLButtonElement>(null);
  useEscapeReturnsFocus(open, templates.closeMenu, toggle);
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
          <TemplateMenu />
        </>
      )}
    </>
  );
}

function SharedItem({ template, uses }: { template: SharedTemplate; uses: string | null }) {
  const { templates } = useController();
  return (
    <button
      type="button"
      className="tmpl-item tmpl-item-row"
      onClick={() => void templates.applyTemplate({ body: template.body, id: template.id })}
    >
      <span className="tmpl-item-name" title={template.name}>
        {template.name}
      </span>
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

export function TemplateMenu() {
  const { templates } = useController();
  const org = useRootState((s) => s.orgTemplates);
  const community = useRootState((s) => s.communityTemplates);
  return (
    <div className="tmpl-menu tmpl-menu-scroll" role="menu" ref={fitToWindow}>
      <div className="tmpl-menu-h">Built-in</div>
      {BUILTIN_TEMPLATES.map((t) => (
        <button key={t.key} type="button" className="tmpl-item" onClick={() => void templates.applyTemplate({ body: t.body })}>
          {t.name}
        </button>
      ))}
      {org.length > 0 && (
        <>
          <div className="tmpl-menu-h">Your org</div>
          {org.map((t, i) => (
            <SharedItem key={`${i}:${t.id}`} template={t} uses={t.uses > 0 ? `${t.uses}×` : null} />
          ))}
        </>
      )}
      {community.length > 0 && (
        <>
          <div className="tmpl-menu-h">Community</div>
          {community.slice(0, COMMUNITY_SHOWN).map((t, i) => (
            <SharedItem key={`${i}:${t.id}`} template={t} uses={`${t.uses} uses`} />
          ))}
        </>
      )}
      <div className="tmpl-divider" />
      <button type="button" className="tmpl-item tmpl-save" onClick={templates.openSaveDialog}>
        + Save this note as a template…
      </button>
    </div>
  );
}

import { useEffect, useId, useRef, type ReactNode } from "react";

export interface OverlayProps {
  title: string;
  className?: string;
  onClose: () => void;
  children?: ReactNode;
}

// What Tab can reach in a panel: enabled controls and fields in the page's tab order, of a group of
// radio buttons only the chosen one (or the first while none is chosen), as the web view does.
const FOCUSABLE = "a[href], button, input, select, textarea, [tabindex]";

export function tabStops(panel: HTMLElement): HTMLElement[] {
  const all = [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (e) => e.tabIndex >= 0 && !(e as HTMLButtonElement).disabled && !e.closest("[hidden], [inert]") && (e as HTMLInputElement).type !== "hidden",
  );
  return all.filter((e) => {
    if (!(e instanceof HTMLInputElement) || e.type !== "radio" || e.name === "") return true;
    const group = all.filter((r) => r instanceof HTMLInputElement && r.type === "radio" && r.name === e.name) as HTMLInputElement[];
    const chosen = group.find((r) => r.checked);
    return chosen ? chosen === e : group[0] === e;
  });
}

// The open overlays, the newest last: only the newest keeps the focus.
const stack: HTMLElement[] = [];

// A dimmed backdrop with a centred panel; it closes on the backdrop or "×", never by a key. While it
// is open the focus stays in the panel: Tab and Shift+Tab go round its controls, and the dimmed
// page behind cannot be reached.
export function Overlay({ title, className, onClose, children }: OverlayProps) {
  const titleId = useId();
  const close = useRef<HTMLButtonElement>(null);
  const panel = useRef<HTMLDivElement>(null);
  // Where the press and the release of the pointer landed: only a press and a release both on the
  // backdrop close the overlay, so a drag that starts in the panel (selecting a field's text) and
  // ends outside it keeps it open, and so does one from the backdrop into the panel (the click of
  // either lands on the backdrop, the two ends' common ancestor).
  const onBackdrop = useRef({ press: false, release: false });
  // The focus moves into the panel as it opens and back to the control that opened it as it goes,
  // unless the panel's own content has already placed it (an input focused on open).
  useEffect(() => {
    const box = panel.current;
    if (!box) return;
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!box.contains(document.activeElement)) close.current?.focus();
    stack.push(box);
    const onTop = () => stack[stack.length - 1] === box;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Tab" || !onTop() || event.altKey || event.ctrlKey || event.metaKey) return;
      const stops = tabStops(box);
      if (stops.length === 0) return;
      const at = stops.indexOf(document.activeElement as HTMLElement);
      const first = stops[0];
      const last = stops[stops.length - 1];
      // From outside the panel (or a place Tab does not stop at) to its first or last stop; from an
      // end round to the other end; anywhere else the web view's own order holds.
      let next: HTMLElement | null = null;
      if (at < 0) next = event.shiftKey ? last : first;
      else if (event.shiftKey && at === 0) next = last;
      else if (!event.shiftKey && at === stops.length - 1) next = first;
      if (next === null) return;
      event.preventDefault();
      next.focus();
    };
    // Whatever moves the focus out (a script, a control behind), it comes back to the panel.
    const onFocusIn = (event: FocusEvent) => {
      if (!onTop() || !(event.target instanceof Node) || box.contains(event.target)) return;
      (tabStops(box)[0] ?? close.current)?.focus();
    };
    document.addEventListener("keydown", onKey, true);
    document.addEventListener("focusin", onFocusIn);
    return () => {
      document.removeEventListener("keydown", onKey, true);
      document.removeEventListener("focusin", onFocusIn);
      stack.splice(stack.indexOf(box), 1);
      if (opener && opener.isConnected) opener.focus();
    };
  }, []);
  return (
    <div
      className="shortcuts-overlay"
      onMouseDown={(e) => {
        onBackdrop.current = { press: e.target === e.currentTarget, release: false };
      }}
      onMouseUp={(e) => {
        onBackdrop.current.release = e.target === e.currentTarget;
      }}
      onClick={(e) => {
        const { press, release } = onBackdrop.current;
        onBackdrop.current = { press: false, release: false };
        if (press && release && e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={panel}
        className={className ? `shortcuts-panel ${className}` : "shortcuts-panel"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
      >
        <div className="sp-head">
          <h3 id={titleId}>{title}</h3>
          <button ref={close} type="button" className="sp-close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

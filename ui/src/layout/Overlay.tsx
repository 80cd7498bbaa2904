import { useEffect, useId, useRef, type ReactNode } from "react";

export interface OverlayProps {
  title: string;
  className?: string;
  onClose: () => void;
  // Where the focus goes as the overlay closes when the control that opened it has gone (a
  // menu's entry).
  returnTo?: () => HTMLElement | null;
  children?: ReactNode;
}

// A dimmed backdrop with a centred panel; it closes on the backdrop or "×", never by a key.
export function Overlay({ title, className, onClose, returnTo, children }: OverlayProps) {
  const titleId = useId();
  const close = useRef<HTMLButtonElement>(null);
  const fallback = useRef(returnTo);
  fallback.current = returnTo;
  // Where the press and the release of the pointer landed: only a press and a release both on the
  // backdrop close the overlay, so a drag that starts in the panel (selecting a field's text) and
  // ends outside it keeps it open, and so does one from the backdrop into the panel (the click of
  // either lands on the backdrop, the two ends' common ancestor).
  const onBackdrop = useRef({ press: false, release: false });
  // The focus moves into the panel as it opens and back to the control that opened it as it goes,
  // unless the panel's own content has already placed it (an input focused on open).
  useEffect(() => {
    const active = document.activeElement;
    const opener = active instanceof HTMLElement && active !== document.body ? active : null;
    if (!close.current?.closest(".shortcuts-panel")?.contains(document.activeElement)) close.current?.focus();
    return () => {
      if (opener && opener.isConnected) opener.focus();
      else fallback.current?.()?.focus();
    };
  }, []);
  // A modal panel keeps the keyboard: Tab and Shift+Tab go round its own controls.
  useEffect(() => {
    const keys = (event: KeyboardEvent) => {
      const panel = close.current?.closest<HTMLElement>("[aria-modal=true]");
      // WebKitGTK names Shift+Tab (the ISO_Left_Tab key) "Unidentified"; its code is still Tab.
      const tab = event.key === "Tab" || event.code === "Tab";
      if (!tab || event.altKey || event.ctrlKey || event.metaKey || !panel) return;
      // Only the topmost dialog answers.
      const modals = document.querySelectorAll("[aria-modal=true]");
      if (modals[modals.length - 1] !== panel) return;
      event.preventDefault();
      nextStop(panel, event.shiftKey ? -1 : 1)?.focus();
    };
    document.addEventListener("keydown", keys, true);
    return () => document.removeEventListener("keydown", keys, true);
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

const FOCUSABLE = "button, a[href], input, select, textarea, [tabindex]";

// The controls Tab stops at inside `panel`, in page order: enabled, shown and not taken out of the
// order; of a group of radio buttons only the chosen one, as the browser does.
export function tabStops(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => {
    if (el.tabIndex < 0 || (el as HTMLButtonElement).disabled || el.closest("[hidden], [inert]")) return false;
    if (getComputedStyle(el).visibility === "hidden") return false;
    if (el instanceof HTMLInputElement && el.type === "radio" && !el.checked && el.name !== "") {
      const radios = panel.querySelectorAll<HTMLInputElement>("input[type=radio]");
      if ([...radios].some((r) => r.name === el.name && r.checked)) return false;
    }
    return true;
  });
}

// The stop after (`step` 1) or before (-1) the focused element, going round at either end; the
// first or last stop when the focus is elsewhere.
function nextStop(panel: HTMLElement, step: 1 | -1): HTMLElement | undefined {
  const stops = tabStops(panel);
  if (stops.length === 0) return undefined;
  const active = document.activeElement;
  const at = active instanceof HTMLElement ? stops.indexOf(active) : -1;
  if (at >= 0) return stops[(at + step + stops.length) % stops.length];
  if (!(active instanceof Node) || !panel.contains(active)) return step === 1 ? stops[0] : stops[stops.length - 1];
  // Inside the panel but on no stop (a text clicked): the neighbour in page order.
  const following = (el: HTMLElement) => (active.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING) !== 0;
  if (step === 1) return stops.find(following) ?? stops[0];
  return [...stops].reverse().find((el) => !following(el)) ?? stops[stops.length - 1];
}

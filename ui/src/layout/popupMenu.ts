import { useEffect, useRef, type KeyboardEvent, type RefObject } from "react";
import { useController } from "../root/useRoot";
import { closeOnOutsidePress } from "./outsidePress";

// While a popup menu is open, Escape closes it and gives the focus back to the control that opened
// it, so the keyboard user goes on from where they were.
export function useEscapeReturnsFocus(open: boolean, close: () => void, opener: RefObject<HTMLElement | null>): void {
  const { onEscape } = useController();
  useEffect(() => {
    if (!open) return;
    return onEscape(() => {
      close();
      opener.current?.focus();
    });
  }, [open, close, opener, onEscape]);
}

export interface OutsidePressOptions {
  // The popup's element: a press on it acts as usual.
  menu: RefObject<HTMLElement | null>;
  // A press here acts as usual too (a control that toggles the popup and holds it).
  holder?: RefObject<HTMLElement | null>;
  // Where the focus goes when it was in the popup as it closed.
  opener?: RefObject<HTMLElement | null>;
}

// While a popup is open, the first press anywhere outside it only closes it (see outsidePress.ts).
export function useOutsidePressCloses(open: boolean, close: () => void, { menu, holder, opener }: OutsidePressOptions): void {
  // The latest close, so a new function each render does not register the popup again.
  const latest = useRef(close);
  useEffect(() => {
    latest.current = close;
  });
  useEffect(() => {
    if (!open) return;
    return closeOnOutsidePress({
      inside: (target) => !!(menu.current?.contains(target) || holder?.current?.contains(target)),
      close: () => {
        const focusWasInside = !!menu.current?.contains(document.activeElement);
        latest.current();
        if (focusWasInside) opener?.current?.focus();
      },
    });
  }, [open, menu, holder, opener]);
}

// The entries of a menu, in their order on screen.
const MENU_ITEMS = "[role=menuitem], [role=menuitemradio], [role=menuitemcheckbox]";

function menuItems(menu: HTMLElement): HTMLElement[] {
  return [...menu.querySelectorAll<HTMLElement>(MENU_ITEMS)].filter((item) => !item.closest("[hidden]"));
}

// The keys of an open menu: Up and Down move between its entries (round from one end to the other),
// Home and End to the first and the last.
export function menuKeys(event: KeyboardEvent<HTMLElement>): void {
  const keys = ["ArrowDown", "ArrowUp", "Home", "End"];
  if (!keys.includes(event.key) || event.altKey || event.ctrlKey || event.metaKey) return;
  const items = menuItems(event.currentTarget);
  if (items.length === 0) return;
  event.preventDefault();
  const at = items.indexOf(document.activeElement as HTMLElement);
  let next: number;
  if (event.key === "Home") next = 0;
  else if (event.key === "End") next = items.length - 1;
  else if (at < 0) next = event.key === "ArrowDown" ? 0 : items.length - 1;
  else next = (at + (event.key === "ArrowDown" ? 1 : -1) + items.length) % items.length;
  items[next].focus();
}

// As a menu opens, the focus moves to its chosen entry (the one marked checked), else its first.
// While it is open, an entry that goes with the focus on it (a "Loading…" entry replaced by the
// list, a row scrolled out of a long list) hands the focus to the entry now in its place, so the
// keyboard stays in the menu instead of falling to the page.
export function useFocusIntoMenu(open: boolean, menu: RefObject<HTMLElement | null>): void {
  useEffect(() => {
    const element = menu.current;
    if (!open || !element) return;
    const items = menuItems(element);
    const chosen = items.find((item) => item.getAttribute("aria-checked") === "true");
    (chosen ?? items[0])?.focus();
    let at = -1;
    const track = () => {
      const active = document.activeElement;
      at = active instanceof HTMLElement && element.contains(active) ? menuItems(element).indexOf(active) : -1;
    };
    track();
    const rehome = () => {
      const active = document.activeElement;
      if (at < 0 || (active !== null && active !== document.body)) return;
      const now = menuItems(element);
      if (now.length > 0) now[Math.min(at, now.length - 1)].focus({ preventScroll: true });
    };
    const watch = new MutationObserver(rehome);
    watch.observe(element, { childList: true, subtree: true });
    document.addEventListener("focusin", track);
    return () => {
      watch.disconnect();
      document.removeEventListener("focusin", track);
    };
  }, [open, menu]);
}

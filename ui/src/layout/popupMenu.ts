import { useEffect, useRef, type RefObject } from "react";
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

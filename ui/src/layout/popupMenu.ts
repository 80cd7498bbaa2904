import { useEffect, type RefObject } from "react";
import { useController } from "../root/useRoot";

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

import { useEffect, useRef, type RefObject } from "react";

// A control that is disabled while its request runs loses the focus to the page body the moment it
// is disabled. When it had the focus then, it gets it back as soon as it is usable again, unless
// the user has put the focus somewhere else meanwhile. When the control stays unusable after it (a
// Log button whose field the success emptied), `fallback` takes the focus.
export function useFocusBack(
  control: RefObject<HTMLElement | null>,
  disabled: boolean,
  fallback?: RefObject<HTMLElement | null>,
): void {
  const held = useRef(false);
  // Read while the control is still enabled and focused: the render that disables it comes before
  // the page applies it.
  if (disabled && !held.current && typeof document !== "undefined" && control.current !== null) {
    held.current = document.activeElement === control.current;
  }
  useEffect(() => {
    if (disabled || !held.current) return;
    held.current = false;
    const active = document.activeElement;
    if (active !== null && active !== document.body) return;
    const usable = control.current !== null && !control.current.matches(":disabled");
    (usable ? control.current : fallback?.current)?.focus();
  }, [disabled, control, fallback]);
}

// Lists that reorder by themselves (a note moves to the top when it is saved, records come back
// from the service in another order) never move a row under the pointer: while the pointer is over
// the list, every new list is shown in the order already on screen, and the new order is taken when
// the pointer leaves, on keyboard navigation in the list, or at once when nobody points at it. So a
// click lands on the row that was under the pointer when the hand moved there.
import { createContext, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";

// `next` shown in the order of `shown`: rows still there keep their places (`keep` makes each from
// the row shown and its new version; the new version by default), rows gone are left out, and new
// rows go in before the first row that follows them in `next` and was shown (at the end when none
// does). Keys are unique within a list. Gives `next` itself when that is what would be shown.
export function holdOrder<T>(
  shown: readonly T[],
  next: readonly T[],
  keyOf: (item: T) => string,
  keep?: (shown: T, next: T) => T,
): readonly T[] {
  const fresh = new Map<string, T>();
  for (const item of next) fresh.set(keyOf(item), item);
  const wasShown = new Set<string>();
  for (const item of shown) wasShown.add(keyOf(item));
  const newBefore = new Map<string, T[]>();
  let pending: T[] = [];
  for (const item of next) {
    const key = keyOf(item);
    if (!wasShown.has(key)) pending.push(item);
    else if (pending.length > 0) {
      newBefore.set(key, pending);
      pending = [];
    }
  }
  const out: T[] = [];
  for (const old of shown) {
    const key = keyOf(old);
    const now = fresh.get(key);
    if (now === undefined) continue;
    const inserted = newBefore.get(key);
    if (inserted) out.push(...inserted);
    out.push(keep ? keep(old, now) : now);
  }
  out.push(...pending);
  return out.length === next.length && out.every((item, i) => item === next[i]) ? next : out;
}

// Whether the pointer is over one list (with everything in it that reorders), and the lists in it
// to tell when they may take their new order.
export class PointerHold {
  private over = false;
  private readonly lists = new Set<() => void>();

  get held(): boolean {
    return this.over;
  }

  // The pointer came over the list or moved within it.
  pointed = (): void => {
    this.over = true;
  };

  // The pointer left: every list shows its new order.
  left = (): void => {
    this.over = false;
    this.release();
  };

  // Keyboard navigation: every list shows its new order now; the next one waits again while the
  // pointer stays.
  release = (): void => {
    for (const take of [...this.lists]) take();
  };

  subscribe(take: () => void): () => void {
    this.lists.add(take);
    return () => {
      this.lists.delete(take);
    };
  }
}

export const PointerHoldContext = createContext<PointerHold | null>(null);

// A hold for one list element: give `hold` to the lists inside through PointerHoldContext and
// spread `listProps` on the element.
export function usePointerHold(): { hold: PointerHold; listProps: { onMouseOver: () => void; onMouseLeave: () => void } } {
  const [hold] = useState(() => new PointerHold());
  const listProps = useMemo(() => ({ onMouseOver: hold.pointed, onMouseLeave: hold.left }), [hold]);
  return { hold, listProps };
}

// The rows of `next` as they are to be shown under the nearest PointerHold (as they come, without
// one). `keyOf` and `keep` are read when a new list arrives; pass functions that do not change.
export function useHeldOrder<T>(next: readonly T[], keyOf: (item: T) => string, keep?: (shown: T, next: T) => T): readonly T[] {
  const hold = useContext(PointerHoldContext);
  const shown = useRef<readonly T[] | null>(null);
  const [taken, setTaken] = useState(0);
  const items = useMemo(
    () => (hold?.held && shown.current !== null ? holdOrder(shown.current, next, keyOf, keep) : next),
    // `taken` asks for the new order after a release.
    [next, taken, hold],
  );
  const differs = useRef(false);
  differs.current = items !== next;
  useLayoutEffect(() => {
    shown.current = items;
  });
  useEffect(() => {
    if (!hold) return;
    return hold.subscribe(() => {
      if (!differs.current) return;
      shown.current = null;
      setTaken((n) => n + 1);
    });
  }, [hold]);
  return items;
}

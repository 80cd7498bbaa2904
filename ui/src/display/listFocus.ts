// What the keyboard lists (the notes list, the search hits) share: whether the focus has fallen out
// of the page, and how many rows a page key moves.

// The focus went to the body, or its element left the page.
export function focusIsLost(): boolean {
  const active = document.activeElement;
  return active === null || active === document.body || !active.isConnected;
}

// The rows that fit in the scroller's height, less one, so the row moved from stays in sight.
export function rowsInPage(scroller: HTMLElement | null | undefined, from: HTMLElement, fallbackRowPx: number): number {
  const rowPx = from.getBoundingClientRect().height || fallbackRowPx;
  return Math.max(1, Math.floor((scroller?.clientHeight ?? 0) / rowPx) - 1);
}

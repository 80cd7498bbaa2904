// Only the rows in view (and a screen's height above and below) are drawn, with spacers standing
// for the rest, so a notebook of thousands of notes paints and scrolls as fast as a short one. A
// list that has no height yet (hidden, or not laid out) draws its first rows.
export const FIRST_ROWS = 40;
const OVERSCAN_PX = 600;

// The rows [start, end) that meet the band from `top` to `top + height`, given each row's offset
// (offsets[i] is where row i starts; the last entry is the total height).
export function rowWindow(offsets: ArrayLike<number>, top: number, height: number): [number, number] {
  const count = offsets.length - 1;
  if (height <= 0) return [0, Math.min(count, FIRST_ROWS)];
  const from = top - OVERSCAN_PX;
  const to = top + height + OVERSCAN_PX;
  // First row whose end is below `from`.
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid + 1] > from) hi = mid;
    else lo = mid + 1;
  }
  const start = lo;
  // First row that starts at or after `to`.
  hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (offsets[mid] >= to) hi = mid;
    else lo = mid + 1;
  }
  return [start, Math.max(start, lo)];
}

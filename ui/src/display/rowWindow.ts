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

// The rows to draw as ascending, disjoint [from, to) spans: the window [start, end) and each row of
// `keep` outside it. A row that has the focus is kept, so it keeps its element (and the focus) when
// the list moves it away from the rows in view.
export function drawnSpans(start: number, end: number, keep: readonly number[] = []): Array<[number, number]> {
  const spans: Array<[number, number]> = [];
  const rows = [...keep.filter((i) => i >= 0 && (i < start || i >= end))];
  if (end > start) rows.push(start);
  rows.sort((a, b) => a - b);
  for (const row of rows) {
    const to = row === start && end > start ? end : row + 1;
    const last = spans[spans.length - 1];
    if (last && row <= last[1]) last[1] = Math.max(last[1], to);
    else spans.push([row, to]);
  }
  return spans;
}

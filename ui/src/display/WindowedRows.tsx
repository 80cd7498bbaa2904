import { Fragment, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { drawnSpans, rowWindow } from "./rowWindow";

// A list from the service may hold any number of rows. Only the rows that meet the visible part
// of the nearest scrolling ancestor (and a screen's height around it) are drawn, with spacers
// standing for the rest, so a menu of 100,000 entries opens as fast as one of ten. The rows are
// of one height; the first drawn row is measured, `rowPx` stands until then. Rows are keyed by
// `keyOf` (by index without it), so a list that reorders moves their elements along. The row
// `keep` (the keyboard's place in the list) is drawn wherever it lies, so the focus in it survives
// scrolling.
export function WindowedRows({
  count,
  rowPx,
  keyOf,
  keep,
  children: row,
}: {
  count: number;
  rowPx: number;
  keyOf?: (index: number) => string;
  keep?: number;
  children: (index: number) => ReactNode;
}) {
  const top = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: 0 });
  const [size, setSize] = useState(rowPx);
  const offsets = useMemo(() => {
    const at = new Float64Array(count + 1);
    for (let i = 1; i <= count; i++) at[i] = i * size;
    return at;
  }, [count, size]);

  // Where the list stands in its scroller's visible band: read before the first paint, then once
  // per frame while the scroller scrolls or resizes.
  useLayoutEffect(() => {
    const start = top.current;
    const scroller = start ? scrollingAncestor(start) : null;
    if (!start || !scroller) return;
    let frame = 0;
    const read = () => {
      frame = 0;
      const band = scroller.getBoundingClientRect();
      const next = { top: Math.max(0, band.top - start.getBoundingClientRect().top), height: scroller.clientHeight };
      setView((v) => (v.top === next.top && v.height === next.height ? v : next));
    };
    const schedule = () => {
      if (frame === 0) frame = requestAnimationFrame(read);
    };
    read();
    scroller.addEventListener("scroll", schedule, { passive: true });
    const resize = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(schedule);
    resize?.observe(scroller);
    return () => {
      scroller.removeEventListener("scroll", schedule);
      resize?.disconnect();
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, [count > 0]);

  const [first, end] = rowWindow(offsets, view.top, view.height);

  // The drawn rows give the real height (fonts and styles decide it).
  useLayoutEffect(() => {
    const drawn = top.current?.nextElementSibling;
    if (!(drawn instanceof HTMLElement) || drawn.classList.contains("windowed-spacer")) return;
    const style = getComputedStyle(drawn);
    const height =
      drawn.getBoundingClientRect().height + (parseFloat(style.marginTop) || 0) + (parseFloat(style.marginBottom) || 0);
    if (height > 0 && Math.abs(height - size) > 0.5) setSize(height);
  });

  // The window and the kept row, with spacers for the rows between them; one keyed list, so the
  // kept row keeps its element as it moves into the window and out again.
  const spans = drawnSpans(first, end, keep !== undefined && keep < count ? [keep] : []);
  const items: ReactNode[] = [];
  let drawnTo = spans.length > 0 ? spans[0][0] : first;
  const above = offsets[drawnTo];
  for (const [from, to] of spans) {
    if (from > drawnTo) {
      const height = offsets[from] - offsets[drawnTo];
      items.push(<div key={`gap:${from}`} className="windowed-spacer" style={{ height }} aria-hidden="true" />);
    }
    for (let i = from; i < to; i++) items.push(<Fragment key={`row:${keyOf ? keyOf(i) : i}`}>{row(i)}</Fragment>);
    drawnTo = to;
  }
  return (
    <>
      <div ref={top} className="windowed-spacer" style={{ height: above }} aria-hidden="true" />
      {items}
      <div className="windowed-spacer" style={{ height: offsets[count] - offsets[drawnTo] }} aria-hidden="true" />
    </>
  );
}

function scrollingAncestor(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at !== null; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === "auto" || overflow === "scroll") return at;
  }
  return document.scrollingElement instanceof HTMLElement ? document.scrollingElement : null;
}

import { Fragment, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { rowWindow } from "./rowWindow";

// A list from the service may hold any number of rows. Only the rows that meet the visible part
// of the nearest scrolling ancestor (and a screen's height around it) are drawn, with spacers
// standing for the rest, so a menu of 100,000 entries opens as fast as one of ten. The rows are
// of one height (single lines); the first drawn row is measured, `rowPx` stands until then. Rows
// are keyed by `keyOf` (by index without it), so a list that reorders moves their elements along.
export function WindowedRows({
  count,
  rowPx,
  keyOf,
  children: row,
}: {
  count: number;
  rowPx: number;
  keyOf?: (index: number) => string;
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

  return (
    <>
      <div ref={top} className="windowed-spacer" style={{ height: offsets[first] }} aria-hidden="true" />
      {Array.from({ length: end - first }, (_, k) => (
        <Fragment key={keyOf ? keyOf(first + k) : first + k}>{row(first + k)}</Fragment>
      ))}
      <div className="windowed-spacer" style={{ height: offsets[count] - offsets[end] }} aria-hidden="true" />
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

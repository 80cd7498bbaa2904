import { Fragment, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { rowWindow } from "./rowWindow";

// A list from the service may hold any number of rows. Only the rows that meet the visible part
// of the nearest scrolling ancestor (and a screen's height around it) are drawn, with spacers
// standing for the rest, so a menu of 100,000 entries opens as fast as one of ten. The rows are
// of one height; the first drawn row is measured, `rowPx` stands until then. The row `keep` (the
// keyboard's place in the list) is drawn wherever it lies, so the focus in it survives scrolling.
export function WindowedRows({
  count,
  rowPx,
  keep,
  children: row,
}: {
  count: number;
  rowPx: number;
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

  // One keyed list, so the kept row keeps its element as it moves into the window and out again.
  const spacer = (key: string, height: number) => (
    <div key={key} className="windowed-spacer" style={{ height }} aria-hidden="true" />
  );
  const drawn = (index: number) => <Fragment key={index}>{row(index)}</Fragment>;
  const kept = keep !== undefined && keep >= 0 && keep < count && (keep < first || keep >= end) ? keep : null;
  const items: ReactNode[] = [];
  if (kept !== null && kept < first) items.push(drawn(kept), spacer("kept-before", offsets[first] - offsets[kept + 1]));
  for (let i = first; i < end; i++) items.push(drawn(i));
  if (kept !== null && kept >= end) items.push(spacer("kept-after", offsets[kept] - offsets[end]), drawn(kept));
  const last = kept !== null && kept >= end ? kept + 1 : end;
  return (
    <>
      <div
        ref={top}
        className="windowed-spacer"
        style={{ height: kept !== null && kept < first ? offsets[kept] : offsets[first] }}
        aria-hidden="true"
      />
      {items}
      <div className="windowed-spacer" style={{ height: offsets[count] - offsets[last] }} aria-hidden="true" />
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

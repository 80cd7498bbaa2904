// Long work on the page's one thread, cut into slices with a frame drawn between them.

// Resolves once the next frame has been drawn (after a timer where the page draws no frames).
export function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame !== "function" || document.visibilityState === "hidden") setTimeout(resolve, 0);
    else requestAnimationFrame(() => setTimeout(resolve, 0));
  });
}

// Work that gives the page a frame whenever it has run for `budgetMs` since the last one. Work
// that ends within its first budget never waits, so small jobs finish in the turn that started them.
export class Slicer {
  private started = performance.now();
  frames = 0;

  constructor(readonly budgetMs = SLICE_MS) {}

  // Whether this slice's time is up.
  due(): boolean {
    return performance.now() - this.started >= this.budgetMs;
  }

  // Lets a frame be drawn when this slice's time is up.
  async pause(): Promise<void> {
    if (!this.due()) return;
    await nextFrame();
    this.frames += 1;
    this.started = performance.now();
  }
}

// The script time of one slice: with the frame's own layout and paint, well under the 1 s in which
// a window must answer, and short enough that typing and scrolling stay smooth while work runs.
export const SLICE_MS = 50;

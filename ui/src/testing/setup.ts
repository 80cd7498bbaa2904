import { afterEach, vi } from "vitest";
import { cleanup, configure } from "@testing-library/react";
import { removeBridge } from "./fakeBridge";

// The editor makes the first render of each file slow on a busy machine.
configure({ asyncUtilTimeout: 5000 });

// jsdom lacks the layout APIs that the editor's component kit asks for.
if (!window.matchMedia) {
  window.matchMedia = (query: string) =>
    ({
      matches: false,
      media: query,
      onchange: null,
      addListener: () => {},
      removeListener: () => {},
      addEventListener: () => {},
      removeEventListener: () => {},
      dispatchEvent: () => false,
    }) as MediaQueryList;
}
if (!("ResizeObserver" in window)) {
  (window as unknown as { ResizeObserver: unknown }).ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
}
if (!Range.prototype.getClientRects) {
  Range.prototype.getClientRects = () => [] as unknown as DOMRectList;
  Range.prototype.getBoundingClientRect = () => new DOMRect();
}
if (!document.elementFromPoint) document.elementFromPoint = () => null;

// A browser takes the focus off a control that becomes disabled (it falls to the page body); jsdom
// leaves it there, which would hide every fault in giving it back. (jsdom's blur() ignores a
// disabled control: the focus goes through an element that is then removed, which jsdom does
// fix up to the body.)
new MutationObserver(() => {
  const active = document.activeElement;
  if (!(active instanceof HTMLElement) || !("disabled" in active) || active.disabled !== true) return;
  const passing = document.createElement("span");
  passing.tabIndex = -1;
  document.body.append(passing);
  passing.focus();
  passing.remove();
}).observe(document, { attributes: true, attributeFilter: ["disabled"], subtree: true });

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
  removeBridge();
  localStorage.clear();
});

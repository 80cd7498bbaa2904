// While a popup menu is open, the first press outside it only closes it: the click goes nowhere
// else, wherever it lands (a status-bar chip, a row, the editor, another button). The window sees
// the press before any element does, so no layer order can let an element under the pointer act.
// A secondary press (right button) closes the menu too and then goes on, so a right-click on a row
// opens that row's own menu in place of the open one.

export interface OpenPopup {
  // The press lands on the popup itself (or on the control that toggles it): it acts as usual.
  inside(target: Node): boolean;
  close(): void;
  // For a place registered for as long as it exists (a library's menus): whether a popup shows there
  // now. Left out: it shows while registered.
  shown?(): boolean;
}

const open = new Set<OpenPopup>();
// The press under way closed a menu: its remaining events (mouse down and up, click) are dropped.
let pressClosed = false;
// The press under way was already judged by its pointer event; its mouse event follows.
let judgedByPointer = false;
// A press handed on to a library's own outside-press handling (see pressOutsideForLibraries).
let handingOn = false;

function drop(event: Event, cancel: boolean): void {
  if (cancel) event.preventDefault();
  event.stopImmediatePropagation();
}

function judge(event: MouseEvent): void {
  pressClosed = false;
  const popups = [...open].filter((p) => p.shown?.() ?? true);
  if (popups.length === 0) return;
  const target = event.target instanceof Node ? event.target : null;
  if (target !== null && popups.some((p) => p.inside(target))) return;
  // Each stays registered until its component lets go of it: a menu closed by a right-click may
  // open again at once (another row's menu) without being drawn anew.
  for (const popup of popups) popup.close();
  if (event.button !== 2) pressClosed = true;
}

function onPointerDown(event: PointerEvent): void {
  if (handingOn) return;
  judgedByPointer = true;
  judge(event);
  // Not cancelled: the mouse press that follows is, which keeps the focus and the text selection
  // where they are.
  if (pressClosed) drop(event, false);
}

function onMouseDown(event: MouseEvent): void {
  if (handingOn) return;
  if (!judgedByPointer) judge(event);
  judgedByPointer = false;
  if (pressClosed) drop(event, true);
}

function onRelease(event: MouseEvent): void {
  if (!pressClosed) return;
  drop(event, true);
  // The click comes right after the release; a release that makes no click (it ended outside the
  // window) must not leave the next click dropped.
  if (event.type === "mouseup") setTimeout(() => (pressClosed = false), 0);
}

function onClick(event: MouseEvent): void {
  // A click from the keyboard (Enter or Space on a button) is no press of the pointer.
  if (!pressClosed || event.detail === 0) return;
  pressClosed = false;
  drop(event, true);
}

let installed = false;

function install(): void {
  if (installed || typeof window === "undefined") return;
  installed = true;
  window.addEventListener("pointerdown", onPointerDown, true);
  window.addEventListener("mousedown", onMouseDown, true);
  window.addEventListener("pointerup", onRelease, true);
  window.addEventListener("mouseup", onRelease, true);
  window.addEventListener("click", onClick, true);
  window.addEventListener("auxclick", onClick, true);
}

// Closes the popups of a library that closes them itself on a press outside them (the editor's
// menus): a press of the page's root, outside every element, is handed to its listeners in place of
// the press the window dropped.
export function pressOutsideForLibraries(): void {
  handingOn = true;
  try {
    document.documentElement.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, cancelable: true, button: 0 }));
  } finally {
    handingOn = false;
  }
}

// Registers an open popup; returns the way to take it back (when it closes by other means).
export function closeOnOutsidePress(popup: OpenPopup): () => void {
  install();
  open.add(popup);
  return () => {
    open.delete(popup);
  };
}

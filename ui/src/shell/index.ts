// The page's only way to the native side: named commands over the web view's message handler,
// and named events that the native side pushes through window.__brimnoteEmit.

export type Envelope = { ok: true; value: string } | { ok: false; error: string };

export interface NativeBridge {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<Envelope>;
}

export type EventHandler<T = unknown> = (payload: T) => void;
export type UnlistenFn = () => void;

declare global {
  interface Window {
    webkit?: { messageHandlers?: { brimnote?: NativeBridge; brimnoteHover?: { postMessage(message: null): void } } };
    __brimnoteEmit?: (name: string, payloadJson?: string) => void;
    __brimnoteBeforeClose?: () => Promise<void>;
  }
}

function bridge(): NativeBridge | undefined {
  return window.webkit?.messageHandlers?.brimnote;
}

function errorText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

// Settles once: with the command's JSON result, or rejects with the bare error text (a string).
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const target = bridge();
  if (!target) throw "the native bridge is not available";
  let envelope: Envelope;
  try {
    envelope = await target.postMessage({ cmd, args });
  } catch (reason) {
    throw errorText(reason);
  }
  if (!envelope || typeof envelope !== "object") throw `malformed reply to ${cmd}`;
  if (envelope.ok === true) {
    try {
      return JSON.parse(envelope.value) as T;
    } catch (reason) {
      throw `malformed reply to ${cmd}: ${errorText(reason)}`;
    }
  }
  throw typeof envelope.error === "string" ? envelope.error : String(envelope.error);
}

const handlers = new Map<string, Set<EventHandler>>();
let listening = false;

// The native side keeps the events it sends before the page listens (those of start-up) and sends
// them once told. That happens once, after the first subscriptions of this page are in place: the
// ones made in the same turn as the first are in place before the kept events arrive.
function announceListening(): void {
  if (listening) return;
  listening = true;
  queueMicrotask(() => {
    invoke("plugin:event|listen").catch((reason: unknown) => {
      console.error("[shell] the native side did not take the page's listening:", reason);
    });
  });
}

// Subscribing needs no native call: every event reaches the page, handlers filter by name.
export function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  announceListening();
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  // A wrapper keeps two subscriptions of the same function apart.
  const entry: EventHandler = (payload) => handler(payload as T);
  set.add(entry);
  let active = true;
  return Promise.resolve(() => {
    if (!active) return;
    active = false;
    handlers.get(event)?.delete(entry);
  });
}

// Delivers one native event to every handler of that name; one handler's exception does not
// keep the others from running.
export function emit(name: string, payloadJson?: string): void {
  const set = handlers.get(name);
  if (!set || set.size === 0) return;
  let payload: unknown = null;
  if (payloadJson !== undefined && payloadJson !== "") {
    try {
      payload = JSON.parse(payloadJson);
    } catch {
      console.error(`[shell] event ${name}: payload is not JSON`);
      return;
    }
  }
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (reason) {
      console.error(`[shell] handler of ${name} failed:`, reason);
    }
  }
}

window.__brimnoteEmit = emit;

const beforeClose = new Set<() => Promise<void>>();

// `handler` runs when the window is about to close; the window waits (a short while) for it to
// settle. For saving what would otherwise be lost, such as edits not yet saved.
export function onBeforeClose(handler: () => Promise<void>): UnlistenFn {
  const entry = () => handler();
  beforeClose.add(entry);
  return () => {
    beforeClose.delete(entry);
  };
}

window.__brimnoteBeforeClose = async () => {
  await Promise.allSettled([...beforeClose].map((handler) => handler()));
};

// The native side opens only whole mailto:, tel:, http:// and https:// addresses.
export function openUrl(url: string): Promise<void> {
  return invoke<void>("plugin:opener|open_url", { url });
}

// Names the next print (the file a print to PDF offers). The page's own title reaches the window
// only a while after it is set, maybe after the print dialog has asked for it; this name is there
// once the call has answered.
export function namePrint(title: string): Promise<void> {
  return invoke<void>("shell:print_title", { title });
}

// The web view reads a tooltip only when the pointer moves: when the title of the element under a
// resting pointer changes (Start turns into Stop), the native side is told, and hands the view the
// pointer's place again, so the tooltip that shows follows the control's text. Once per frame at most.
export function watchHoveredTitles(): () => void {
  const target = window.webkit?.messageHandlers?.brimnoteHover;
  if (!target || typeof MutationObserver === "undefined") return () => {};
  let pending = false;
  const observer = new MutationObserver((records) => {
    if (pending || !records.some((r) => r.target instanceof Element && r.target.matches(":hover"))) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      target.postMessage(null);
    });
  });
  observer.observe(document.documentElement, { subtree: true, attributes: true, attributeFilter: ["title"] });
  return () => observer.disconnect();
}

import { useRootState } from "../root/useRoot";
import { labelText } from "../display/text";

// Characters of a result said at once; a reply of pages is read from its place on screen.
const SAID_LIMIT = 600;

// Says results that land away from the focus (clean notes in a tab not on view, the extraction, the
// CRM send, a quote, the assistant's reply) to screen readers. The region is on the page from the
// start, so a reader hears each text that arrives in it; a repeat of the same text differs by an
// invisible character, so it is heard again.
export function Announcer() {
  const { text, count } = useRootState((s) => s.announcement);
  return (
    <span className="visually-hidden" role="status" aria-live="polite" aria-atomic="true">
      {text === "" ? "" : `${labelText(text, SAID_LIMIT)}${count % 2 === 0 ? "" : "\u00a0"}`}
    </span>
  );
}

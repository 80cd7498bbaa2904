import { useRef } from "react";
import { useFocusBack } from "../layout/focusBack";
import { useController, useRootState } from "../root/useRoot";

// The second action of the top bar.
export function SendButton() {
  const { extraction } = useController();
  const extracting = useRootState((s) => s.extracting);
  const button = useRef<HTMLButtonElement>(null);
  useFocusBack(button, extracting);
  return (
    <button
      ref={button}
      type="button"
      className="btn qv"
      disabled={extracting}
      title="Send to Quorvane (Ctrl+Shift+D)"
      onClick={() => void extraction.runExtraction()}
    >
      {extracting ? "Reading…" : "→ Send to Quorvane"}
    </button>
  );
}

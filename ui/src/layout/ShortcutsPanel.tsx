import { Overlay } from "./Overlay";

export default function ShortcutsPanel({ hotkey, onClose }: { hotkey: string; onClose: () => void }) {
  return (
    <Overlay title="Keyboard shortcuts" onClose={onClose}>
      <div className="sp-row">
        <kbd>{hotkey}</kbd>
        <span>Start / stop listening — works anywhere, even outside the app</span>
      </div>
      <div className="sp-row">
        <kbd>Ctrl+Shift+F</kbd>
        <span>Fuse the transcript + your notes into clean notes</span>
      </div>
      <div className="sp-row">
        <kbd>Ctrl+Shift+D</kbd>
        <span>Send to Quorvane</span>
      </div>
      <div className="sp-section">In the notebook</div>
      <div className="sp-row">
        <kbd>/</kbd>
        <span>Insert a block — heading, list, quote, code…</span>
      </div>
      <div className="sp-row">
        <kbd>#</kbd>
        <span>
          Heading · <kbd>-</kbd> bullet · <kbd>1.</kbd> numbered list
        </span>
      </div>
      <div className="sp-row">
        <kbd>Ctrl+B</kbd>
        <span>
          Bold · <kbd>Ctrl+I</kbd> italic · <kbd>Tab</kbd> to indent
        </span>
      </div>
    </Overlay>
  );
}

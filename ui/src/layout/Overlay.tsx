import { useEffect, useId, useRef, type ReactNode } from "react";

export interface OverlayProps {
  title: string;
  className?: string;
  onClose: () => void;
  children?: ReactNode;
}

// A dimmed backdrop with a centred panel; it closes on the backdrop or "×", never by a key.
export function Overlay({ title, className, onClose, children }: OverlayProps) {
  const titleId = useId();
  const close = useRef<HTMLButtonElement>(null);
  // The focus moves into the panel as it opens and back to the control that opened it as it goes,
  // unless the panel's own content has already placed it (an input focused on open).
  useEffect(() => {
    const opener = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!close.current?.closest(".shortcuts-panel")?.contains(document.activeElement)) close.current?.focus();
    return () => {
      if (opener && opener.isConnected) opener.focus();
    };
  }, []);
  return (
    <div
      className="shortcuts-overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        className={className ? `shortcuts-panel ${className}` : "shortcuts-panel"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
      >
        <div className="sp-head">
          <h3 id={titleId}>{title}</h3>
          <button ref={close} type="button" className="sp-close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

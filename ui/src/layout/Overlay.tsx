import { useId, type ReactNode } from "react";

export interface OverlayProps {
  title: string;
  className?: string;
  onClose: () => void;
  children?: ReactNode;
}

// A dimmed backdrop with a centred panel; it closes on the backdrop or "×", never by a key.
export function Overlay({ title, className, onClose, children }: OverlayProps) {
  const titleId = useId();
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
          <button type="button" className="sp-close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

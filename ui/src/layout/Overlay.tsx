import type { ReactNode } from "react";

export interface OverlayProps {
  title: string;
  className?: string;
  onClose: () => void;
  children: ReactNode;
}

// A dimmed backdrop with a centred panel; it closes on the backdrop or "×", never by a key.
export function Overlay({ title, className, onClose, children }: OverlayProps) {
  return (
    <div
      className="shortcuts-overlay"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div className={className ? `shortcuts-panel ${className}` : "shortcuts-panel"} role="dialog" aria-label={title}>
        <div className="sp-head">
          <h3>{title}</h3>
          <button className="sp-close" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

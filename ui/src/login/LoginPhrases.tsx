import { useEffect, useState } from "react";

export const LOGIN_PHRASES = [
  "Never scribble in a meeting again",
  "Every conversation, captured",
  "Turn talk into action items",
  "Your notes, quietly building your CRM",
  "Remember every promise you made",
  "Show up present, not scribbling",
  "From messy notes to clean follow-ups",
  "Nothing said gets lost",
];

const LANES = [
  ["p1", 0],
  ["p2", 3],
  ["p3", 6],
] as const;

export const PHRASE_CYCLE_MS = 3800;

export function LoginPhrases() {
  const [counter, setCounter] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setCounter((c) => c + 1), PHRASE_CYCLE_MS);
    return () => clearInterval(timer);
  }, []);
  return (
    <div className="login-phrases" aria-hidden="true">
      {LANES.map(([lane, offset]) => (
        // A new key per cycle re-creates the span, which restarts its animation.
        <span key={`${lane}-${counter}`} className={`lp ${lane}`}>
          {LOGIN_PHRASES[(counter + offset) % LOGIN_PHRASES.length]}
        </span>
      ))}
    </div>
  );
}

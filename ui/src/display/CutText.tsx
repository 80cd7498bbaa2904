import { label } from "./text";

// A span of outside text cut to `limit` characters; a cut one carries the whole text (up to the
// tooltip's limit) on hover.
export function CutText({ text, limit, className }: { text: string; limit?: number; className?: string }) {
  const shown = label(text, limit);
  return (
    <span className={className} title={shown.title}>
      {shown.text}
    </span>
  );
}

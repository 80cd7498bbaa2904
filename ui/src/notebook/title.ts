import type { Editor } from "../root/context";

const TITLE_LIMIT = 80;

// Cuts to `limit` UTF-16 units without leaving the first half of a surrogate pair at the end.
export function cutUtf16(text: string, limit: number): string {
  if (text.length <= limit) return text;
  let end = limit;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

// The title of a note: the first line of its Markdown that is not empty once heading marks and
// emphasis, code, quote and list characters are taken out.
export function titleFromMarkdown(markdown: string): string {
  for (const raw of markdown.split("\n")) {
    const line = raw
      .replace(/^#+\s*/, "")
      .replace(/[*_`>#-]/g, "")
      .trim();
    if (line) return cutUtf16(line, TITLE_LIMIT);
  }
  return "Untitled";
}

export function noteTitleFromMarkdown(editor: Editor): string {
  let markdown: string;
  try {
    markdown = editor.blocksToMarkdownLossy();
  } catch {
    return "Untitled";
  }
  return titleFromMarkdown(markdown);
}

export function newNoteId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `n-${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

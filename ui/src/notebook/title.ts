import type { Editor } from "../root/context";
import { noteExport } from "./noteExport";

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
  return leadingTitle(markdown, true) ?? "Untitled";
}

// The title from the start of a note's Markdown: null when that start has no line with text yet
// and is not the whole note (a last line without its line feed may go on).
function leadingTitle(markdown: string, whole: boolean): string | null {
  let from = 0;
  while (from < markdown.length) {
    let end = markdown.indexOf("\n", from);
    if (end < 0) {
      if (!whole) return null;
      end = markdown.length;
    }
    const line = markdown
      .slice(from, end)
      .replace(/^#+\s*/, "")
      .replace(/[*_`>#-]/g, "")
      .trim();
    if (line) return cutUtf16(line, TITLE_LIMIT);
    from = end + 1;
  }
  return whole ? "Untitled" : null;
}

// The title of the editor's document, from as much of its Markdown as its first line needs.
export function noteTitleFromMarkdown(editor: Editor, blocks = editor.document): string {
  try {
    return noteExport.leadingMarkdown(editor, blocks, leadingTitle) ?? "Untitled";
  } catch {
    return "Untitled";
  }
}

export function newNoteId(): string {
  if (typeof crypto !== "undefined" && typeof crypto.randomUUID === "function") return crypto.randomUUID();
  return `n-${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

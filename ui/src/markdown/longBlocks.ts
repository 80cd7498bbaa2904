// A block of foreign text longer than a page of pages (a reply sent as one paragraph of megabytes)
// becomes several blocks. The browser lays out a paragraph whole whenever any of it changes, so one
// block of megabytes would hold the window for seconds when it is shown and at every keystroke in
// it; cut into blocks, a note of any length is shown a part at a time and stays quick to edit.
// No character is lost: each cut falls after a blank (after a line break in code) where there is
// one near the end of a part, else at the part's end.
import type { PartialBlock } from "@blocknote/core";
import type { InlineRun, TextRun } from "./inline";

// The most characters one block of text holds.
export const LONG_BLOCK_CHARS = 32_000;

const SAME_KIND = new Set(["paragraph", "quote", "codeBlock"]);
const LIST_ITEM = new Set(["bulletListItem", "numberedListItem", "checkListItem", "toggleListItem"]);

type Run = InlineRun;

function runLength(run: Run): number {
  if (run.type === "text") return run.text.length;
  let n = 0;
  for (const part of run.content) n += part.text.length;
  return n;
}

// The first `limit` characters of the runs, as one text.
function leadingText(runs: Run[], limit: number): string {
  let out = "";
  for (const run of runs) {
    if (out.length >= limit) break;
    if (run.type === "text") out += run.text.slice(0, limit - out.length);
    else for (const part of run.content) out += part.text.slice(0, Math.max(0, limit - out.length));
  }
  return out;
}

// Where to cut the runs' text so the first part holds at most `limit` characters.
function cutPoint(runs: Run[], limit: number, code: boolean): number {
  const lead = leadingText(runs, limit + 1);
  const window = lead.slice(0, limit);
  const low = Math.floor(limit / 2);
  if (code) {
    const line = window.lastIndexOf("\n");
    if (line >= low) return line + 1;
  }
  for (let i = window.length - 1; i >= low; i--) {
    const c = window.charCodeAt(i);
    if (c === 0x20 || c === 0x0a || c === 0x09) return i + 1;
  }
  // No blank near the end: cut at the limit, never between the halves of a surrogate pair.
  const last = window.charCodeAt(limit - 1);
  return last >= 0xd800 && last <= 0xdbff ? limit - 1 : limit;
}

function cutTexts(parts: TextRun[], at: number): [TextRun[], TextRun[]] {
  const head: TextRun[] = [];
  const tail: TextRun[] = [];
  let seen = 0;
  for (const part of parts) {
    const end = seen + part.text.length;
    if (end <= at) head.push(part);
    else if (seen >= at) tail.push(part);
    else {
      head.push({ ...part, text: part.text.slice(0, at - seen) });
      tail.push({ ...part, text: part.text.slice(at - seen) });
    }
    seen = end;
  }
  return [head, tail];
}

// The runs before and after character `at`; a link cut in two keeps its address in both.
function cutRuns(runs: Run[], at: number): [Run[], Run[]] {
  const head: Run[] = [];
  const tail: Run[] = [];
  let seen = 0;
  for (const run of runs) {
    const length = runLength(run);
    const end = seen + length;
    if (end <= at) head.push(run);
    else if (seen >= at) tail.push(run);
    else if (run.type === "text") {
      const [a, b] = cutTexts([run], at - seen);
      head.push(...a);
      tail.push(...b);
    } else {
      const [a, b] = cutTexts(run.content, at - seen);
      head.push({ ...run, content: a });
      tail.push({ ...run, content: b });
    }
    seen = end;
  }
  return [head, tail];
}

function totalLength(runs: Run[]): number {
  let n = 0;
  for (const run of runs) n += runLength(run);
  return n;
}

// The runs in parts of at most `limit` characters.
export function cutLongText(runs: Run[], limit = LONG_BLOCK_CHARS, code = false): Run[][] {
  const parts: Run[][] = [];
  let rest = runs;
  let length = totalLength(rest);
  while (length > limit) {
    const at = cutPoint(rest, limit, code);
    const [head, tail] = cutRuns(rest, at);
    parts.push(head);
    rest = tail;
    length -= at;
  }
  parts.push(rest);
  return parts;
}

// The blocks with every block of text longer than LONG_BLOCK_CHARS cut into several, at every depth.
// The first part keeps the block's kind; paragraphs, quotes and code go on as blocks of their
// kind, a heading's text goes on in paragraphs after it, a list item's in paragraphs inside it.
export function withoutLongBlocks(blocks: PartialBlock[], limit = LONG_BLOCK_CHARS): PartialBlock[] {
  const out: PartialBlock[] = [];
  for (const block of blocks) {
    const b = block as PartialBlock & { content?: unknown; children?: PartialBlock[] };
    const children = b.children ? withoutLongBlocks(b.children, limit) : b.children;
    const content = Array.isArray(b.content) ? (b.content as Run[]) : null;
    if (!content || totalLength(content) <= limit) {
      out.push(children === b.children ? block : ({ ...b, children } as PartialBlock));
      continue;
    }
    const [first, ...rest] = cutLongText(content, limit, b.type === "codeBlock");
    if (b.type !== undefined && SAME_KIND.has(b.type)) {
      out.push({ ...b, content: first, children } as PartialBlock);
      for (const part of rest) out.push({ type: b.type, ...(b.props ? { props: b.props } : {}), content: part } as PartialBlock);
    } else if (b.type !== undefined && LIST_ITEM.has(b.type)) {
      const more = rest.map((part) => ({ type: "paragraph", content: part }) as PartialBlock);
      out.push({ ...b, content: first, children: [...more, ...(children ?? [])] } as PartialBlock);
    } else {
      out.push({ ...b, content: first, children } as PartialBlock);
      for (const part of rest) out.push({ type: "paragraph", content: part } as PartialBlock);
    }
  }
  return out;
}

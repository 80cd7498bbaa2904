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

// Where to cut `lead` (the next characters of the text, at least `limit` + 1 of them unless the
// text ends sooner) so the first part holds at most `limit` characters.
function cutPoint(lead: string, limit: number, code: boolean): number {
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

// One run cut before character `at`; a link cut in two keeps its address in both parts.
function cutRun(run: Run, at: number): [Run, Run] {
  if (run.type === "text") return [{ ...run, text: run.text.slice(0, at) }, { ...run, text: run.text.slice(at) }];
  const [a, b] = cutTexts(run.content, at);
  return [
    { ...run, content: a },
    { ...run, content: b },
  ];
}

function totalLength(runs: Run[]): number {
  let n = 0;
  for (const run of runs) n += runLength(run);
  return n;
}

// The runs in parts of at most `limit` characters. One pass: each cut reads only the runs it
// takes and the part of the next one that it needs, so a text of many short runs (code spans,
// marks) is cut in time that grows with its length.
export function cutLongText(runs: Run[], limit = LONG_BLOCK_CHARS, code = false): Run[][] {
  let remaining = totalLength(runs);
  if (remaining <= limit) return [runs];
  const parts: Run[][] = [];
  // The runs not taken yet: `carry` (the tail of a run cut before), then runs[i...].
  let carry: Run | null = null;
  let i = 0;
  while (remaining > limit) {
    // The text of the next limit + 1 characters.
    let lead = "";
    for (let j = i, first = carry; lead.length <= limit && (first !== null || j < runs.length); ) {
      const run = first ?? runs[j++];
      first = null;
      if (run.type === "text") lead += run.text.slice(0, limit + 1 - lead.length);
      else for (const part of run.content) lead += part.text.slice(0, Math.max(0, limit + 1 - lead.length));
    }
    const at = cutPoint(lead, limit, code);
    const head: Run[] = [];
    let taken = 0;
    while (taken < at) {
      const run = carry ?? runs[i];
      if (carry !== null) carry = null;
      else i++;
      const length = runLength(run);
      if (taken + length <= at) {
        head.push(run);
        taken += length;
      } else {
        const [a, b] = cutRun(run, at - taken);
        head.push(a);
        carry = b;
        taken = at;
      }
    }
    parts.push(head);
    remaining -= at;
  }
  parts.push(carry !== null ? [carry, ...runs.slice(i)] : runs.slice(i));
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

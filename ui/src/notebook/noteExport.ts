// The open note as Markdown and as JSON text, without doing again the work already done for the
// parts of it that did not change, and in slices between frames when a long note asks for much.
//
// The editor hands out the same block object for a top-level block until that block changes, so
// whatever was computed for a block (or a run of blocks) is kept with it.
//
// Markdown: the editor's export turns the blocks into HTML, the HTML element by element into
// Markdown, and trims the whole. A run of blocks that does not cut through a list (consecutive list
// items make one list) thus gives its untrimmed Markdown to the whole, which is the trimmed
// concatenation of its runs' Markdown, plus a line feed. A run's untrimmed Markdown is read between
// two marker paragraphs, which the trimming then leaves alone.
import type { Block, PartialBlock } from "@blocknote/core";
import type { Editor } from "../root/context";
import { Slicer } from "./slices";

const MARKER = "Z0brimnotepart0Z";
const MARKER_BLOCK = { type: "paragraph", content: [{ type: "text", text: MARKER, styles: {} }] } as PartialBlock;
// The marker's own lines: before the run, "MARKER\n\n"; after it the trimmed end, "MARKER\n".
const BEFORE = `${MARKER}\n\n`;
const AFTER = `${MARKER}\n`;

// A run ends after a block whose id hashes to 0 modulo this (so runs stay the same when blocks
// elsewhere change), or once it holds RUN_CHARS of text.
const RUN_SPREAD = 16;
const RUN_CHARS = 16_000;
// Less than this much text not yet exported is exported at once, without slices.
const AT_ONCE_CHARS = 60_000;

const LIST_TYPES = new Set(["bulletListItem", "numberedListItem", "checkListItem", "toggleListItem"]);

type AnyBlock = Block;

interface Run {
  blocks: AnyBlock[];
  chars: number;
}

function idHash(id: string): number {
  let h = 2166136261;
  for (let i = 0; i < id.length; i++) h = Math.imul(h ^ id.charCodeAt(i), 16777619);
  return h >>> 0;
}

// The characters of a block's text, its children's included; a rough measure of export work.
export function textSize(block: PartialBlock): number {
  let n = 0;
  const content = (block as { content?: unknown }).content;
  if (typeof content === "string") n += content.length;
  else if (Array.isArray(content)) for (const part of content) n += inlineSize(part);
  else if (content && typeof content === "object") {
    const rows = (content as { rows?: { cells?: unknown[] }[] }).rows;
    if (Array.isArray(rows))
      for (const row of rows)
        for (const cell of row.cells ?? []) {
          if (Array.isArray(cell)) for (const part of cell) n += inlineSize(part);
          else if (cell && typeof cell === "object" && Array.isArray((cell as { content?: unknown }).content))
            for (const part of (cell as { content: unknown[] }).content) n += inlineSize(part);
        }
  }
  for (const child of (block as { children?: PartialBlock[] }).children ?? []) n += textSize(child);
  return n + 1;
}

function inlineSize(part: unknown): number {
  if (typeof part === "string") return part.length;
  if (!part || typeof part !== "object") return 0;
  const p = part as { text?: unknown; content?: unknown };
  let n = typeof p.text === "string" ? p.text.length : 0;
  if (Array.isArray(p.content)) for (const inner of p.content) n += inlineSize(inner);
  return n;
}

// The document cut into runs; a run never ends between two list items.
function runsOf(blocks: AnyBlock[]): Run[] {
  const runs: Run[] = [];
  let current: Run = { blocks: [], chars: 0 };
  for (let i = 0; i < blocks.length; i++) {
    const block = blocks[i];
    current.blocks.push(block);
    current.chars += textSize(block);
    const next = blocks[i + 1];
    if (next === undefined) break;
    const inList = LIST_TYPES.has(block.type) && LIST_TYPES.has(next.type);
    if (!inList && (idHash(block.id) % RUN_SPREAD === 0 || current.chars >= RUN_CHARS)) {
      runs.push(current);
      current = { blocks: [], chars: 0 };
    }
  }
  if (current.blocks.length > 0) runs.push(current);
  return runs;
}

export class NoteExport {
  // A run's untrimmed Markdown, under its first block; valid while every block of the run is the same.
  private markdownOfRun = new WeakMap<object, { blocks: AnyBlock[]; markdown: string }>();
  private jsonOfBlock = new WeakMap<object, string>();

  private cachedRun(run: Run): string | null {
    const kept = this.markdownOfRun.get(run.blocks[0]);
    if (!kept || kept.blocks.length !== run.blocks.length) return null;
    for (let i = 0; i < run.blocks.length; i++) if (kept.blocks[i] !== run.blocks[i]) return null;
    return kept.markdown;
  }

  private exportRun(editor: Editor, run: Run): string {
    const cached = this.cachedRun(run);
    if (cached !== null) return cached;
    const framed = editor.blocksToMarkdownLossy([MARKER_BLOCK, ...run.blocks, MARKER_BLOCK] as PartialBlock[]);
    if (!framed.startsWith(BEFORE) || !framed.endsWith(AFTER) || framed.length < BEFORE.length + AFTER.length)
      throw new Error("the note's Markdown could not be read");
    const markdown = framed.slice(BEFORE.length, framed.length - AFTER.length);
    this.markdownOfRun.set(run.blocks[0], { blocks: run.blocks, markdown });
    return markdown;
  }

  // Text of the runs not exported yet.
  private pendingChars(runs: Run[]): number {
    let n = 0;
    for (const run of runs) if (this.cachedRun(run) === null) n += run.chars;
    return n;
  }

  // The editor's lossy Markdown export of `blocks`, computed now. Throws as the export does.
  markdownNow(editor: Editor, blocks: AnyBlock[] = editor.document): string {
    let whole = "";
    for (const run of runsOf(blocks)) whole += this.exportRun(editor, run);
    return whole.trim() + "\n";
  }

  // The same, in slices between frames when much of it is new. `blocks` is the document as it
  // was when asked: later changes do not reach this export.
  async markdown(editor: Editor, blocks: AnyBlock[] = editor.document, slicer = new Slicer()): Promise<string> {
    const runs = runsOf(blocks);
    if (this.pendingChars(runs) < AT_ONCE_CHARS) {
      let whole = "";
      for (const run of runs) whole += this.exportRun(editor, run);
      return whole.trim() + "\n";
    }
    const parts: string[] = [];
    for (const run of runs) {
      await slicer.pause();
      parts.push(this.exportRun(editor, run));
    }
    return parts.join("").trim() + "\n";
  }

  // The note's title source: its Markdown up to the first line that has text, exported run by run,
  // so a long note is not exported whole for its first line. `pick` gets the Markdown so far and
  // whether it is the whole note; it returns the title once it can tell.
  leadingMarkdown<T>(editor: Editor, blocks: AnyBlock[], pick: (markdown: string, whole: boolean) => T | null): T | null {
    const runs = runsOf(blocks);
    let markdown = "";
    for (let i = 0; i < runs.length; i++) {
      markdown += this.exportRun(editor, runs[i]);
      const last = i === runs.length - 1;
      const found = pick(last ? markdown.trim() + "\n" : markdown.trimStart(), last);
      if (found !== null) return found;
    }
    return runs.length === 0 ? pick("\n", true) : null;
  }

  private blockJson(block: AnyBlock): string {
    let json = this.jsonOfBlock.get(block);
    if (json === undefined) {
      json = JSON.stringify(block);
      this.jsonOfBlock.set(block, json);
    }
    return json;
  }

  // JSON.stringify(blocks), with each block's text kept for as long as the block is the same.
  jsonNow(blocks: AnyBlock[]): string {
    let out = "[";
    for (let i = 0; i < blocks.length; i++) out += (i > 0 ? "," : "") + this.blockJson(blocks[i]);
    return out + "]";
  }

  // The same, in slices between frames.
  async json(blocks: AnyBlock[], slicer = new Slicer()): Promise<string> {
    const parts: string[] = [];
    for (const block of blocks) {
      if (slicer.due()) await slicer.pause();
      parts.push(this.blockJson(block));
    }
    return `[${parts.join(",")}]`;
  }
}

// One for the page: what it keeps lives as long as the blocks it was computed for.
export const noteExport = new NoteExport();

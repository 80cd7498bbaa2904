// Putting many blocks into the editor: a slice at a time, with a frame drawn between slices, so a
// note of megabytes never holds the window for longer than a slice takes. Each slice is sized from
// how long the ones before it took, frame included, so slices stay short on a slow machine and few
// on a fast one. A few blocks go in at once, as one step, as before.
import type { PartialBlock } from "@blocknote/core";
import type { LoadedEditor } from "../root/editorSlot";
import { textSize } from "./noteExport";
import { nextFrame } from "./slices";

// Up to this weight is put in at once.
export const AT_ONCE_WEIGHT = 600;
// A block weighs one, plus one per this many characters of its text.
const CHARS_PER_WEIGHT = 100;
// The first slice, before any has been timed.
const FIRST_SLICE_WEIGHT = 200;
// What a slice may take, its frame's layout and paint included.
const SLICE_TARGET_MS = 150;
// Each slice weighs at least this share of the document it goes into (its other blocks counted as
// one each). Part of what the editor takes for a slice grows with the document (100 ms a slice at
// 35,000 blocks), so slices sized by time alone shrink to a block or two and a note of 4 MB took
// hours; growing with the document, they keep the whole build's time in proportion to its length,
// and a slice's to the document's.
const MIN_SHARE_OF_DOCUMENT = 0.02;

export function weightOf(block: PartialBlock): number {
  return 1 + textSize(block) / CHARS_PER_WEIGHT;
}

export interface BuildRequest {
  blocks: PartialBlock[];
  // The top-level blocks [from, to) of the document that the blocks take the place of; to = from
  // puts them in before block `from`.
  from: number;
  to: number;
  // A note being shown is no step to undo; an edit's slices are undone as one step.
  history: "outside" | "one-step";
  // How far a sliced build is, in percent, after each slice.
  progress?(percent: number): void;
  // False once the build is no longer wanted: it stops before its next slice.
  wanted?(): boolean;
}

// "stopped": the build was no longer wanted and the document holds the slices put in so far.
export type BuildOutcome = "done" | "stopped";

export function isLarge(blocks: PartialBlock[]): boolean {
  let weight = 0;
  for (const block of blocks) {
    weight += weightOf(block);
    if (weight > AT_ONCE_WEIGHT) return true;
  }
  return false;
}

// Builds the blocks into the document. The editor takes no edits while a sliced build runs, so
// the blocks land as one piece. Throws as the editor does when it refuses a block, with the
// document as it was.
export async function buildBlocks(loaded: LoadedEditor, request: BuildRequest): Promise<BuildOutcome> {
  const { editor, splice, hold } = loaded;
  const { blocks, history } = request;
  const options = history === "outside" ? { outsideHistory: true } : { time: Date.now() };
  if (!isLarge(blocks)) {
    splice(editor, request.from, request.to, blocks, options);
    return "done";
  }
  const weights = blocks.map(weightOf);
  const total = weights.reduce((a, b) => a + b, 0);
  // What the blocks take the place of, put back if the editor refuses a slice part of the way.
  const replaced = editor.document.slice(request.from, request.to);
  // The document's blocks that stay.
  const others = editor.document.length - replaced.length;
  let at = request.from;
  let replaceTo = request.to;
  let spliced = false;
  hold(editor, true);
  try {
    let next = 0;
    let built = 0;
    // Weight built per millisecond, from the slices so far.
    let rate: number | null = null;
    while (next < blocks.length) {
      const started = performance.now();
      const floor = (built + others) * MIN_SHARE_OF_DOCUMENT;
      const target = Math.max(rate === null ? FIRST_SLICE_WEIGHT : rate * SLICE_TARGET_MS, floor, 1);
      let end = next;
      let weight = 0;
      while (end < blocks.length && (end === next || weight + weights[end] <= target)) weight += weights[end++];
      splice(editor, at, replaceTo, blocks.slice(next, end), options);
      spliced = true;
      at += end - next;
      replaceTo = at;
      next = end;
      built += weight;
      request.progress?.(Math.min(99, Math.floor((built / total) * 100)));
      await nextFrame();
      const measured = weight / Math.max(1, performance.now() - started);
      rate = rate === null ? measured : (rate + measured) / 2;
      if (next < blocks.length && request.wanted && !request.wanted()) return "stopped";
    }
    return "done";
  } catch (error) {
    if (spliced) {
      try {
        splice(editor, request.from, replaceTo, replaced, options);
      } catch {
        // The slices in so far stay.
      }
    }
    throw error;
  } finally {
    hold(editor, false);
  }
}

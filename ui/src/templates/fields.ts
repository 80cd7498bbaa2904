// Field lines of a template ("**Company:** "): what the user types after a label is plain text.
import type { PartialBlock } from "@blocknote/core";
import type { Editor } from "../root/context";

type Run = { type?: unknown; text?: unknown; styles?: Record<string, unknown> };

const styled = (run: Run) => run.styles !== undefined && Object.values(run.styles).some((v) => v !== false);

// A styled label ("Company:") that ends its line is followed by a plain blank: the caret after it
// then takes no style from the label. Markdown drops the blank at a line's end, so it is put back.
export function plainAfterLabels(blocks: PartialBlock[]): PartialBlock[] {
  return blocks.map((block) => {
    const content = (block as { content?: unknown }).content;
    const children = (block as { children?: PartialBlock[] }).children;
    const next = { ...block } as PartialBlock & { content?: unknown; children?: PartialBlock[] };
    if (Array.isArray(children) && children.length > 0) next.children = plainAfterLabels(children);
    if (!Array.isArray(content)) return next;
    const runs = content as Run[];
    const out: Run[] = [];
    runs.forEach((run, i) => {
      out.push(run);
      const after = runs[i + 1];
      const endsLine = after === undefined || (after.type === "text" && typeof after.text === "string" && after.text.startsWith("\n"));
      if (run.type === "text" && typeof run.text === "string" && run.text.endsWith(":") && styled(run) && endsLine)
        out.push({ type: "text", text: " ", styles: {} });
    });
    next.content = out as typeof next.content;
    return next;
  });
}

// Where typing starts in a note made from a template: after the first field label's blank. False
// when the note has no field line.
export function caretAfterFirstLabel(editor: Editor): boolean {
  let at = -1;
  editor.prosemirrorState.doc.descendants((node, pos) => {
    if (at >= 0) return false;
    if (node.isText && node.text?.endsWith(":") && node.marks.length > 0) at = pos + node.nodeSize;
    return true;
  });
  if (at < 0 || !editor.prosemirrorView?.dom?.isConnected) return false;
  const after = editor.prosemirrorState.doc.textBetween(at, Math.min(at + 1, editor.prosemirrorState.doc.content.size));
  editor._tiptapEditor.commands.setTextSelection(after === " " ? at + 1 : at);
  editor.focus();
  return true;
}

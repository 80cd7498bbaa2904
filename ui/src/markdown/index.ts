// The one way foreign Markdown (service replies, templates, assistant answers, extraction records)
// enters the editor.
//
// The editor's own Markdown import renders the text to HTML and moves parts of it into the live
// document, where an <img onerror> in a list item runs as the app and images are fetched before any
// filter sees the blocks. This path never builds HTML or DOM: it reads the Markdown into a small tree
// and writes editor blocks directly. Whatever it does not understand, raw HTML included, stays text;
// images become their description; links keep only http, https and mailto addresses; nothing here
// fetches anything.
import type { PartialBlock } from "@blocknote/core";
import { parseBlocks, splitLines, type MdBlock } from "./blocks";
import { parseInline, safeHref, type InlineRun, type References } from "./inline";
import { withoutRemoteMedia } from "./safeBlocks";
import { withoutLongBlocks } from "./longBlocks";

export { safeHref, withoutRemoteMedia };
export type { InlineRun };

type Block = PartialBlock;

function listBlocks(list: MdBlock & { kind: "list" }, refs: References): Block[] {
  const inline = (text: string) => parseInline(text, refs);
  return list.items.map((item, index) => {
    const [first, ...rest] = item.children;
    const lead = first && first.kind === "paragraph" ? first : undefined;
    const children = toBlocks(lead ? rest : item.children, refs);
    const content = lead ? inline(lead.text) : [];
    if (item.checked !== undefined)
      return { type: "checkListItem", props: { checked: item.checked }, content, children } as Block;
    if (list.ordered)
      return {
        type: "numberedListItem",
        ...(index === 0 && list.start !== 1 ? { props: { start: list.start } } : {}),
        content,
        children,
      } as Block;
    return { type: "bulletListItem", content, children } as Block;
  });
}

// `refs`: the document's link reference definitions, for the blocks' inline text.
function toBlocks(tree: MdBlock[], refs: References): Block[] {
  const inline = (text: string) => parseInline(text, refs);
  const out: Block[] = [];
  for (const node of tree) {
    switch (node.kind) {
      case "paragraph":
        out.push({ type: "paragraph", content: inline(node.text) } as Block);
        break;
      case "heading":
        out.push({ type: "heading", props: { level: Math.min(node.level, 3) }, content: inline(node.text) } as Block);
        break;
      case "code":
        out.push({
          type: "codeBlock",
          props: { language: /^[\w+#.-]{1,32}$/.test(node.language) ? node.language.toLowerCase() : "" },
          content: node.text === "" ? [] : [{ type: "text", text: node.text, styles: {} }],
        } as Block);
        break;
      case "quote":
        // A quote block holds one paragraph of text; other blocks inside it keep their own kind.
        for (const child of node.children) {
          if (child.kind === "paragraph" || child.kind === "heading")
            out.push({ type: "quote", content: inline(child.text) } as Block);
          else out.push(...toBlocks([child], refs));
        }
        break;
      case "list":
        out.push(...listBlocks(node, refs));
        break;
      case "table":
        out.push({
          type: "table",
          content: {
            type: "tableContent",
            headerRows: 1,
            rows: node.rows.map((cells) => ({ cells: cells.map((cell) => inline(cell)) })),
          },
        } as Block);
        break;
      case "rule":
        out.push({ type: "divider" } as Block);
        break;
    }
  }
  return out;
}

// Editor blocks for the editor's default schema from Markdown text. Never creates DOM, never fetches.
// A text of megabytes in one paragraph comes as several blocks (see longBlocks.ts).
export function markdownToBlocks(markdown: string): Block[] {
  const refs: References = new Map();
  const tree = parseBlocks(splitLines(markdown), 0, refs);
  return withoutRemoteMedia(withoutLongBlocks(toBlocks(tree, refs)));
}

import type { PartialBlock } from "@blocknote/core";

export interface Shapes extends Array<Shape> {}
export type Shape = [string, string] | [string, string, Shapes] | [string, string, Shapes, Record<string, unknown>];

// A block as (type, its text with inline marks spelled out, children, props), so that a case reads
// as the document it stands for: `<bold+italic>x</>` for styled text, `{href:text}` for a link,
// cells as `a|b` and rows parted by `/` for a table.
export function shape(blocks: PartialBlock[]): Shape[] {
  return blocks.map((block) => {
    const b = block as { type: string; props?: Record<string, unknown>; content?: unknown; children?: PartialBlock[] };
    let text = "";
    if (Array.isArray(b.content)) text = runs(b.content);
    else if (b.content && typeof b.content === "object")
      text = (b.content as { rows: { cells: unknown[][] }[] }).rows.map((r) => r.cells.map((c) => runs(c)).join("|")).join("/");
    const children = shape(b.children ?? []);
    return b.props ? [b.type, text, children, b.props] : children.length ? [b.type, text, children] : [b.type, text];
  });
}

export function runs(content: unknown[]): string {
  return content
    .map((part) => {
      const p = part as { type: string; text?: string; styles?: Record<string, boolean>; href?: string; content?: unknown[] };
      if (p.type === "link") return `{${p.href}:${runs(p.content ?? [])}}`;
      const marks = Object.keys(p.styles ?? {}).sort().join("+");
      return marks ? `<${marks}>${p.text}</>` : p.text;
    })
    .join("");
}

// All the text of blocks, cells and children included.
export function allText(value: unknown): string {
  if (Array.isArray(value)) return value.map(allText).join("");
  if (value && typeof value === "object") {
    const v = value as Record<string, unknown>;
    return (typeof v.text === "string" ? v.text : "") + allText(v.content) + allText(v.rows) + allText(v.cells) + allText(v.children);
  }
  return "";
}

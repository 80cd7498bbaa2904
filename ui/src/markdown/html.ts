// Pasted HTML (from a web page, a word processor, a spreadsheet) to editor blocks.
//
// The markup is parsed into an inert document: DOMParser's "text/html" document has no browsing
// context, so its scripts never run, its handlers never fire and its images and frames never load.
// That document is only read; none of its nodes ever enters the page. What the editor can hold
// becomes blocks and styles: headings, paragraphs, bullet, numbered and check lists with their
// nesting, quotes, code blocks, tables, dividers, bold, italic, underline, strike, inline code and
// links whose address passes the Markdown import's address rule. Every other element gives only
// its text; images, frames, scripts, style sheets, classes, colours and attributes do not come along.
import type { PartialBlock } from "@blocknote/core";
import { linkHref } from "./inline";

type Block = PartialBlock;

interface Styles {
  bold?: true;
  italic?: true;
  underline?: true;
  strike?: true;
  code?: true;
}
interface TextRun {
  type: "text";
  text: string;
  styles: Styles;
}
interface LinkRun {
  type: "link";
  href: string;
  content: TextRun[];
}
export type PastedRun = TextRun | LinkRun;

type Space = "normal" | "pre" | "pre-line";

// What an element passes on to the text inside it.
interface Inherited {
  bold: boolean;
  italic: boolean;
  underline: boolean;
  strike: boolean;
  code: boolean;
  href: string | null;
  space: Space;
}

// The kind of block that loose text becomes where it stands.
type TextKind = { type: "paragraph" } | { type: "heading"; level: number } | { type: "quote" };

// Blocks being gathered, and the text of the block in progress.
interface Sink {
  blocks: Block[];
  line: Line;
  kind: TextKind;
}

// Elements read to this depth; below it a subtree gives its text only. (WebKit's parser stops
// nesting at 512; this keeps the reading's own recursion small for any parser.)
const MAX_ELEMENT_DEPTH = 200;
// Lists nest at most this deep, as in the Markdown import; deeper items stand beside the deepest.
const MAX_NESTING = 12;
// A table wider than this keeps the rest of a row in its last cell.
const MAX_COLUMNS = 64;
const MAX_SPAN = 64;

// Never read: no text a reader saw, or content that is not text at all.
const SKIPPED = new Set([
  "head", "title", "meta", "link", "base", "style", "script", "noscript", "template", "iframe", "frame",
  "frameset", "object", "embed", "applet", "param", "source", "track", "video", "audio", "canvas", "svg",
  "math", "map", "area", "input", "select", "datalist", "option", "optgroup", "textarea", "button",
  "progress", "meter", "colgroup", "col", "picture", "portal", "dialog",
]);

// Elements that start and end a block of text.
const BLOCK = new Set([
  "html", "body", "p", "div", "section", "article", "main", "header", "footer", "aside", "nav", "address",
  "center", "figure", "figcaption", "details", "summary", "fieldset", "legend", "form", "hgroup", "dl", "dt",
  "dd", "caption", "tr", "td", "th", "thead", "tbody", "tfoot", "search",
]);

const HEADING = /^h([1-6])$/;
const BOLD_TAGS = new Set(["b", "strong"]);
const ITALIC_TAGS = new Set(["i", "em", "cite", "var", "dfn"]);
const UNDERLINE_TAGS = new Set(["u", "ins"]);
const STRIKE_TAGS = new Set(["s", "strike", "del"]);
const CODE_TAGS = new Set(["code", "kbd", "samp", "tt"]);
const LIST_TAGS = new Set(["ul", "ol", "dir", "menu"]);

// An emoji drawn as an image (chat and social sites do that) arrives as its character.
const EMOJI = /^(?:\p{Extended_Pictographic}|\p{Regional_Indicator}|[\u200d\ufe0f\u20e3#*0-9\u{1f3fb}-\u{1f3ff}])+$/u;
const EMOJI_PICTURE = /\p{Extended_Pictographic}|\p{Regional_Indicator}/u;

// Declarations of a style attribute, property names in lower case, in the order of their last
// occurrence (the last one of a name wins).
function declarations(style: string | null): Map<string, string> {
  const out = new Map<string, string>();
  if (!style) return out;
  for (const part of style.split(";")) {
    const colon = part.indexOf(":");
    if (colon <= 0) continue;
    const name = part.slice(0, colon).trim().toLowerCase();
    out.delete(name);
    out.set(name, part.slice(colon + 1).replace(/!important/i, "").trim().toLowerCase());
  }
  return out;
}

function weightIsBold(value: string): boolean | undefined {
  if (value === "bold" || value === "bolder") return true;
  if (value === "normal" || value === "lighter") return false;
  const n = Number(value);
  return Number.isFinite(n) && value !== "" ? n >= 600 : undefined;
}

// What `el` and its style attribute pass on to the text inside.
function inherit(from: Inherited, tag: string, el: Element, css: Map<string, string>): Inherited {
  const next = { ...from };
  if (BOLD_TAGS.has(tag)) next.bold = true;
  if (ITALIC_TAGS.has(tag)) next.italic = true;
  if (UNDERLINE_TAGS.has(tag)) next.underline = true;
  if (STRIKE_TAGS.has(tag)) next.strike = true;
  if (CODE_TAGS.has(tag)) next.code = true;
  // The address as written, checked by the same rule as Markdown links.
  if (tag === "a") next.href = linkHref((el.getAttribute("href") ?? "").trim());
  const weight = css.get("font-weight");
  const bold = weight === undefined ? undefined : weightIsBold(weight);
  if (bold !== undefined) next.bold = bold;
  const fontStyle = css.get("font-style");
  if (fontStyle === "normal") next.italic = false;
  else if (fontStyle && /^(italic|oblique)\b/.test(fontStyle)) next.italic = true;
  // A decoration is drawn over the text inside; "none" on an inner element does not take it away.
  const decoration = `${css.get("text-decoration") ?? ""} ${css.get("text-decoration-line") ?? ""}`;
  if (/\bunderline\b/.test(decoration)) next.underline = true;
  if (/\bline-through\b/.test(decoration)) next.strike = true;
  // White space as the longhand (which Chromium now writes) or the shorthand says, the later one winning.
  for (const [name, value] of css) {
    if (name === "white-space") {
      if (/^(pre|pre-wrap|break-spaces)$/.test(value)) next.space = "pre";
      else if (value === "pre-line") next.space = "pre-line";
      else if (value === "normal" || value === "nowrap") next.space = "normal";
    } else if (name === "white-space-collapse") {
      if (value === "preserve" || value === "break-spaces") next.space = "pre";
      else if (value === "preserve-breaks") next.space = "pre-line";
      else if (value === "collapse") next.space = "normal";
    }
  }
  return next;
}

// Hidden from the reader where it was copied: not part of what they saw. Word's list markers
// ("mso-list: Ignore") are read by the list paragraph itself.
function hidden(el: Element, css: Map<string, string>): boolean {
  return el.hasAttribute("hidden") || css.get("display") === "none" || css.get("mso-list") === "ignore";
}

interface Piece {
  text: string;
  styles: Styles;
  href: string | null;
}

const stylesOf = (from: Inherited): Styles => {
  const s: Styles = {};
  if (from.bold) s.bold = true;
  if (from.italic) s.italic = true;
  // A link is underlined by its own look.
  if (from.underline && !from.href) s.underline = true;
  if (from.strike) s.strike = true;
  if (from.code) s.code = true;
  return s;
};

const sameStyles = (a: Styles, b: Styles) =>
  a.bold === b.bold && a.italic === b.italic && a.underline === b.underline && a.strike === b.strike && a.code === b.code;

const BREAK = "\n";

// The inline text of one block in progress, white space collapsed as a browser shows it.
class Line {
  private pieces: Piece[] = [];
  // Whether the text so far ends where a collapsible space is dropped (start, space or break).
  private atSpace = true;

  add(text: string, from: Inherited) {
    if (text === "") return;
    if (from.space === "normal") text = text.replace(/[ \t\n\r\f]+/g, " ");
    else {
      text = text.replace(/\r\n?/g, "\n");
      if (from.space === "pre-line") text = text.replace(/[ \t\f]+/g, " ");
    }
    text = text.replace(/\u00a0/g, " ");
    if (from.space === "normal" && this.atSpace && text.startsWith(" ")) text = text.slice(1);
    if (text === "") return;
    this.push(text, from);
  }

  lineBreak(from: Inherited) {
    this.trimEnd();
    this.push(BREAK, from);
  }

  private push(text: string, from: Inherited) {
    // Line ends inside preserved text become breaks of their own.
    const parts = text.split("\n");
    parts.forEach((part, i) => {
      if (i > 0) {
        this.trimEnd();
        this.pieces.push({ text: BREAK, styles: {}, href: null });
        this.atSpace = true;
      }
      if (part === "") return;
      this.pieces.push({ text: part, styles: stylesOf(from), href: from.href });
      this.atSpace = part.endsWith(" ");
    });
  }

  private trimEnd() {
    for (let last = this.pieces[this.pieces.length - 1]; last && last.text !== BREAK; last = this.pieces[this.pieces.length - 1]) {
      const trimmed = last.text.replace(/ +$/, "");
      if (trimmed !== "") {
        last.text = trimmed;
        break;
      }
      this.pieces.pop();
    }
    this.atSpace = true;
  }

  get empty() {
    return this.pieces.length === 0;
  }

  // The paragraphs of the text: two or more breaks in a row part them; single breaks stay line
  // breaks. Empty paragraphs are left out.
  finish(): PastedRun[][] {
    this.trimEnd();
    const paragraphs: Piece[][] = [[]];
    let breaks = 0;
    for (const piece of this.pieces) {
      if (piece.text === BREAK) {
        breaks++;
        continue;
      }
      const current = paragraphs[paragraphs.length - 1];
      if (breaks >= 2 && current.length) paragraphs.push([]);
      else if (breaks === 1 && current.length) current.push({ text: BREAK, styles: {}, href: null });
      breaks = 0;
      let text = piece.text;
      // A space after a line break is where the next line starts.
      const before = paragraphs[paragraphs.length - 1];
      if (!before.length || before[before.length - 1].text === BREAK) text = text.replace(/^ +/, "");
      if (text !== "") before.push({ ...piece, text });
    }
    this.pieces = [];
    this.atSpace = true;
    return paragraphs.filter((p) => p.length).map(runsOf);
  }
}

// Pieces to editor runs: neighbours of the same styles merged, link pieces grouped into links.
function runsOf(pieces: Piece[]): PastedRun[] {
  const out: PastedRun[] = [];
  for (const piece of pieces) {
    const last = out[out.length - 1];
    const run: TextRun = { type: "text", text: piece.text, styles: piece.styles };
    if (piece.href === null) appendText(out, run);
    else if (last?.type === "link" && last.href === piece.href) appendText(last.content, run);
    else out.push({ type: "link", href: piece.href, content: [run] });
  }
  return out;
}

function appendText<T extends PastedRun>(runs: T[], run: TextRun) {
  const last = runs[runs.length - 1];
  if (last && last.type === "text" && sameStyles(last.styles, run.styles)) last.text += run.text;
  else runs.push(run as T);
}

const withoutBold = (runs: PastedRun[]): PastedRun[] =>
  runs.map((r) => (r.type === "link" ? { ...r, content: r.content.map(plainWeight) } : plainWeight(r)));

function plainWeight(run: TextRun): TextRun {
  if (!run.styles.bold) return run;
  const { bold: _, ...rest } = run.styles;
  return { ...run, styles: rest };
}

function unstruck(run: TextRun): TextRun {
  if (!run.styles.strike) return run;
  const { strike: _, ...rest } = run.styles;
  return { ...run, styles: rest };
}

const ROOT_STYLE: Inherited = { bold: false, italic: false, underline: false, strike: false, code: false, href: null, space: "normal" };

function newSink(kind: TextKind = { type: "paragraph" }): Sink {
  return { blocks: [], line: new Line(), kind };
}

// The text in progress becomes blocks of the sink's kind.
function endText(sink: Sink) {
  if (sink.line.empty) return;
  for (const content of sink.line.finish()) {
    if (sink.kind.type === "heading")
      sink.blocks.push({ type: "heading", props: { level: sink.kind.level }, content: withoutBold(content) } as Block);
    else sink.blocks.push({ type: sink.kind.type, content } as Block);
  }
}

// The text under `root` (elements that are never read left out), blocks inside it as paragraphs of
// their own; no recursion, so any depth is fine.
function textOf(root: Element, from: Inherited, line: Line) {
  const stack: (Node | "leave")[] = [root];
  while (stack.length) {
    const node = stack.pop()!;
    if (node === "leave") {
      line.lineBreak(from);
      line.lineBreak(from);
      continue;
    }
    if (node.nodeType === 3) {
      line.add((node as Text).data, from);
      continue;
    }
    if (node.nodeType !== 1) continue;
    const el = node as Element;
    const tag = el.localName;
    if (SKIPPED.has(tag) || hidden(el, declarations(el.getAttribute("style")))) continue;
    if (tag === "br") {
      line.lineBreak(from);
      continue;
    }
    const block = node !== root && !INLINE_TEXT.has(tag);
    if (block) {
      stack.push("leave");
      line.lineBreak(from);
      line.lineBreak(from);
    }
    for (let child = el.lastChild; child; child = child.previousSibling) stack.push(child);
  }
}

// The text of a code block as written: white space kept, <br> and the ends of block elements (one
// per line, as code viewers write them) as line ends.
function codeText(pre: Element): string {
  let text = "";
  const newline = () => {
    if (text !== "" && !text.endsWith("\n")) text += "\n";
  };
  const stack: (Node | "leave")[] = [pre];
  while (stack.length) {
    const node = stack.pop()!;
    if (node === "leave") {
      newline();
      continue;
    }
    if (node.nodeType === 3) {
      text += (node as Text).data;
      continue;
    }
    if (node.nodeType !== 1) continue;
    const el = node as Element;
    const tag = el.localName;
    if (SKIPPED.has(tag) || hidden(el, declarations(el.getAttribute("style")))) continue;
    if (tag === "br") {
      text += "\n";
      continue;
    }
    if (node !== pre && !INLINE_TEXT.has(tag)) {
      newline();
      stack.push("leave");
    }
    for (let child = el.lastChild; child; child = child.previousSibling) stack.push(child);
  }
  return text.replace(/\r\n?/g, "\n").replace(/\u00a0/g, " ").replace(/\n$/, "");
}

// Inline elements, whose text runs on with its neighbours.
const INLINE_TEXT = new Set([
  "a", "abbr", "b", "bdi", "bdo", "big", "cite", "code", "data", "dfn", "del", "em", "font", "i", "ins", "kbd",
  "label", "mark", "nobr", "q", "rp", "rt", "ruby", "s", "samp", "small", "span", "strike", "strong", "sub",
  "sup", "time", "tt", "u", "var", "wbr",
]);

class HtmlReader {
  // The list level a pasted item declares (Word's and web word processors' flat lists).
  private readonly levels = new WeakMap<object, number>();

  read(body: Element): Block[] {
    const sink = newSink();
    this.children(body, ROOT_STYLE, sink, 0);
    endText(sink);
    return this.settle(sink.blocks, 0);
  }

  private children(parent: Element, from: Inherited, sink: Sink, depth: number) {
    for (let child = parent.firstChild; child; child = child.nextSibling) this.node(child, from, sink, depth);
  }

  private node(node: Node, from: Inherited, sink: Sink, depth: number) {
    if (node.nodeType === 3) {
      sink.line.add((node as Text).data, from);
      return;
    }
    if (node.nodeType !== 1) return;
    const el = node as Element;
    const tag = el.localName;
    if (SKIPPED.has(tag)) return;
    const css = declarations(el.getAttribute("style"));
    if (hidden(el, css)) return;
    const inner = inherit(from, tag, el, css);
    if (depth >= MAX_ELEMENT_DEPTH) {
      textOf(el, inner, sink.line);
      return;
    }
    if (tag === "br") return sink.line.lineBreak(from);
    if (tag === "img") {
      const alt = (el.getAttribute("alt") ?? "").trim();
      if (alt.length <= 32 && EMOJI.test(alt) && EMOJI_PICTURE.test(alt)) sink.line.add(alt, inner);
      return;
    }
    if (tag === "hr") {
      endText(sink);
      sink.blocks.push({ type: "divider" } as Block);
      return;
    }
    if (tag === "pre") {
      endText(sink);
      this.code(el, sink);
      return;
    }
    if (LIST_TAGS.has(tag)) {
      endText(sink);
      this.list(el, tag === "ol", inner, sink, depth);
      return;
    }
    if (tag === "li") {
      // An item outside any list.
      endText(sink);
      this.item(el, false, inner, sink, depth);
      return;
    }
    if (tag === "table") {
      endText(sink);
      this.table(el, inner, sink, depth);
      return;
    }
    const heading = HEADING.exec(tag);
    const quote = tag === "blockquote";
    if (heading || quote) {
      endText(sink);
      const outer = sink.kind;
      // A quote holds one paragraph of text; a heading inside it is quoted text too.
      if (quote || outer.type !== "quote") sink.kind = quote ? { type: "quote" } : { type: "heading", level: Math.min(Number(heading![1]), 3) };
      this.children(el, inner, sink, depth + 1);
      endText(sink);
      sink.kind = outer;
      return;
    }
    // Word writes list items as paragraphs: its list style says so, or, once WebKit has cleaned the
    // pasted markup of styles it does not know, the paragraph's class.
    const msoList = tag === "p" ? /^l\d+\s+level(\d+)/.exec(css.get("mso-list") ?? "") : null;
    if (msoList || (tag === "p" && /^MsoListParagraph/i.test(el.getAttribute("class") ?? ""))) {
      endText(sink);
      this.wordListParagraph(el, msoList ? Number(msoList[1]) : points(css.get("margin-left")), inner, sink, depth, !!msoList);
      return;
    }
    const display = css.get("display");
    if (BLOCK.has(tag) || display === "block" || display === "list-item") {
      endText(sink);
      this.children(el, inner, sink, depth + 1);
      endText(sink);
      return;
    }
    this.children(el, inner, sink, depth + 1);
  }

  private code(pre: Element, sink: Sink) {
    const text = codeText(pre);
    if (text.trim() === "") return;
    const codeChild = pre.firstElementChild?.localName === "code" ? pre.firstElementChild : null;
    const classes = `${pre.getAttribute("class") ?? ""} ${codeChild?.getAttribute("class") ?? ""}`;
    const language = /(?:^|\s)(?:language|lang)-([\w+#.-]{1,32})(?:\s|$)/.exec(classes)?.[1].toLowerCase() ?? "";
    sink.blocks.push({ type: "codeBlock", props: { language }, content: [{ type: "text", text, styles: {} }] } as Block);
  }

  private list(list: Element, ordered: boolean, from: Inherited, sink: Sink, depth: number) {
    const start = ordered ? Number.parseInt(list.getAttribute("start") ?? "", 10) : NaN;
    let last: Block | undefined;
    for (let child = list.firstChild; child; child = child.nextSibling) {
      const tag = child.nodeType === 1 ? (child as Element).localName : "";
      if (tag === "li") {
        const item = this.item(child as Element, ordered, from, sink, depth + 1);
        if (item && !last && ordered && Number.isSafeInteger(start) && start >= 0 && start !== 1)
          item.props = { ...item.props, start } as never;
        last = item ?? last;
      } else if (LIST_TAGS.has(tag) && last) {
        // A list directly inside a list (as Google Docs writes nesting) belongs to the item before it.
        const nested = newSink();
        nested.blocks = last.children as Block[];
        this.list(child as Element, tag === "ol", from, nested, depth + 1);
      } else {
        this.node(child, from, sink, depth + 1);
        endText(sink);
      }
    }
  }

  // One list item from `li`, added to the sink; null when it holds nothing.
  private item(li: Element, ordered: boolean, from: Inherited, sink: Sink, depth: number): Block | null {
    const inside = newSink();
    const checked = checkedState(li);
    this.children(li, from, inside, depth + 1);
    endText(inside);
    return this.addItem(inside.blocks, ordered, checked, levelOf(li), sink);
  }

  private addItem(blocks: Block[], ordered: boolean, checked: boolean | undefined, level: number | undefined, sink: Sink): Block | null {
    const [first, ...rest] = blocks;
    const lead = first && (first.type === "paragraph" || first.type === "heading" || first.type === "quote");
    let content = lead ? (first.content as PastedRun[]) : [];
    const children = lead ? rest : blocks;
    if (content.length === 0 && children.length === 0 && checked === undefined) return null;
    // Word processors strike through done items as their look; the editor draws done items itself.
    if (checked) content = content.map((r) => (r.type === "link" ? { ...r, content: r.content.map(unstruck) } : unstruck(r)));
    const item = (
      checked !== undefined
        ? { type: "checkListItem", props: { checked }, content, children }
        : { type: ordered ? "numberedListItem" : "bulletListItem", content, children }
    ) as Block;
    if (level !== undefined) this.levels.set(item, level);
    sink.blocks.push(item);
    return item;
  }

  // A paragraph of a Word list: its level from the list style, or its indent where that is gone
  // (only how levels compare matters); its kind from the marker Word writes before the text. A
  // paragraph of the list class with no marker is an ordinary paragraph.
  private wordListParagraph(p: Element, level: number, from: Inherited, sink: Sink, depth: number, listed: boolean) {
    let marker = "";
    for (const span of p.querySelectorAll("[style]"))
      if (declarations(span.getAttribute("style")).get("mso-list") === "ignore" && !marker) marker = (span.textContent ?? "").trim();
    const inside = newSink();
    this.children(p, from, inside, depth + 1);
    endText(inside);
    const first = inside.blocks[0];
    if (!marker && first && Array.isArray(first.content)) {
      // Without Word's marker span the marker is the text's start.
      const run = (first.content as PastedRun[])[0];
      const m = run?.type === "text" ? WORD_MARKER.exec(run.text) : null;
      if (m && run.type === "text") {
        marker = m[1];
        run.text = run.text.slice(m[0].length);
      }
    }
    if (!marker && !listed) {
      sink.blocks.push(...inside.blocks);
      return;
    }
    this.addItem(inside.blocks, /^\(?[0-9a-zA-Z]{1,4}[.)]$/.test(marker), undefined, level, sink);
  }

  private table(table: Element, from: Inherited, sink: Sink, depth: number) {
    const rows: Element[] = [];
    let headRows = 0;
    for (const part of table.children) {
      if (part.localName === "tr") rows.push(part);
      else if (part.localName === "caption") {
        // The table's title goes before it.
        this.children(part, from, sink, depth + 1);
        endText(sink);
      }
      else if (part.localName === "thead" || part.localName === "tbody" || part.localName === "tfoot")
        for (const row of part.children)
          if (row.localName === "tr") {
            rows.push(row);
            if (part.localName === "thead" && rows.length - 1 === headRows) headRows++;
          }
    }
    const cellsOf = (row: Element) => [...row.children].filter((c) => c.localName === "td" || c.localName === "th");
    const cellCount = rows.reduce((n, r) => n + cellsOf(r).length, 0);
    // A table used for layout (a one-cell frame, a "presentation" table, tables within tables) gives
    // its content as blocks.
    const role = table.getAttribute("role");
    if (cellCount <= 1 || role === "presentation" || role === "none" || table.querySelector("table")) {
      for (const row of rows)
        for (const cell of cellsOf(row)) {
          this.children(cell, from, sink, depth + 1);
          endText(sink);
        }
      return;
    }
    const grid: (PastedRun[] | undefined)[][] = rows.map(() => []);
    let spare = cellCount;
    rows.forEach((row, r) => {
      let c = 0;
      for (const cell of cellsOf(row)) {
        while (grid[r][c] !== undefined) c++;
        const content = this.cellContent(cell, inherit(from, cell.localName, cell, declarations(cell.getAttribute("style"))), depth);
        if (c >= MAX_COLUMNS) {
          const into = grid[r][MAX_COLUMNS - 1]!;
          if (content.length) into.push(...(into.length ? [{ type: "text", text: " ", styles: {} } as TextRun] : []), ...content);
          continue;
        }
        const span = (name: string) => Math.min(Math.max(Number.parseInt(cell.getAttribute(name) ?? "1", 10) || 1, 1), MAX_SPAN);
        const across = Math.min(span("colspan"), MAX_COLUMNS - c);
        const down = Math.min(span("rowspan"), rows.length - r);
        // Merged cells take the room they cover, as long as that stays within the table's own size.
        const cover = across * down - 1 <= spare ? [across, down] : [1, 1];
        spare -= cover[0] * cover[1] - 1;
        for (let dr = 0; dr < cover[1]; dr++)
          for (let dc = 0; dc < cover[0]; dc++) grid[r + dr][c + dc] = dr === 0 && dc === 0 ? content : [];
        c += cover[0];
      }
    });
    const width = grid.reduce((w, row) => Math.max(w, row.length), 0);
    const header = headRows > 0 || (rows.length > 1 && cellsOf(rows[0]).every((c) => c.localName === "th")) ? 1 : 0;
    const cellRows = grid.map((row, r) => ({
      cells: Array.from({ length: width }, (_, c) => (header && r === 0 ? withoutBold(row[c] ?? []) : (row[c] ?? []))),
    }));
    if (cellRows.every((row) => row.cells.every((cell) => cell.length === 0))) return;
    sink.blocks.push({
      type: "table",
      content: { type: "tableContent", ...(header ? { headerRows: 1 } : {}), rows: cellRows },
    } as Block);
  }

  // A cell's text, its blocks one per line.
  private cellContent(cell: Element, from: Inherited, depth: number): PastedRun[] {
    const inside = newSink();
    this.children(cell, from, inside, depth + 1);
    endText(inside);
    const out: PastedRun[] = [];
    const add = (blocks: Block[]) => {
      for (const block of blocks) {
        if (Array.isArray(block.content) && block.content.length) {
          const runs = block.content as PastedRun[];
          if (out.length) runs.unshift({ type: "text", text: "\n", styles: {} });
          for (const run of runs) {
            if (run.type === "text") appendText(out, run);
            else out.push(run);
          }
        }
        if (block.children?.length) add(block.children as Block[]);
      }
    };
    add(inside.blocks);
    return out;
  }

  // Items that declare a list level nest under the item before them of a lower level, and no block
  // nests deeper than the Markdown import allows.
  private settle(blocks: Block[], depth: number): Block[] {
    const out: Block[] = [];
    const open: { level: number; block: Block }[] = [];
    for (const block of blocks) {
      const level = this.levels.get(block);
      if (level === undefined) {
        open.length = 0;
        out.push(block);
        continue;
      }
      while (open.length && open[open.length - 1].level >= level) open.pop();
      const parent = open[open.length - 1];
      if (parent) (parent.block.children as Block[]).push(block);
      else out.push(block);
      open.push({ level, block });
    }
    return out.flatMap((block) => {
      const children = (block.children ?? []) as Block[];
      if (depth + 1 < MAX_NESTING) return [{ ...block, children: this.settle(children, depth + 1) }];
      return [{ ...block, children: [] }, ...flatten(children)];
    });
  }
}

// Blocks and all their descendants as one flat list, in document order.
function flatten(blocks: Block[]): Block[] {
  const out: Block[] = [];
  const stack = [...blocks].reverse();
  while (stack.length) {
    const block = stack.pop()!;
    out.push({ ...block, children: [] });
    stack.push(...[...((block.children ?? []) as Block[])].reverse());
  }
  return out;
}

// A list marker Word writes as text: a bullet of its symbol fonts, or a number or letter with its
// stop, then the space to the text.
const WORD_MARKER = /^([\u00b7\u2022\uf0b7\uf0a7\uf0d8\u25aa\u25cf\u25cb\u25a0\u25e6o§\-–]|\(?[0-9]{1,3}[.)]|\(?[a-zA-Z]{1,4}[.)])\s+/;

const POINTS: Record<string, number> = { pt: 1, px: 0.75, in: 72, cm: 72 / 2.54, mm: 72 / 25.4, pc: 12, em: 12 };

// A CSS length in points, 0 when it is none.
function points(length: string | undefined): number {
  const m = /^(-?[\d.]+)(pt|px|in|cm|mm|pc|em)?$/.exec(length ?? "");
  return m ? Math.round(Number(m[1]) * (POINTS[m[2] ?? "px"] ?? 0)) || 0 : 0;
}

// A check list item's state: an ARIA checkbox item, or a checkbox before the item's text.
function checkedState(li: Element): boolean | undefined {
  const aria = li.getAttribute("aria-checked");
  if (li.getAttribute("role") === "checkbox" && (aria === "true" || aria === "false")) return aria === "true";
  const stack: Node[] = [li];
  while (stack.length) {
    const node = stack.pop()!;
    if (node.nodeType === 3) {
      if ((node as Text).data.trim() !== "") return undefined;
      continue;
    }
    if (node.nodeType !== 1) continue;
    const el = node as Element;
    if (el.localName === "input") {
      if ((el.getAttribute("type") ?? "").toLowerCase() === "checkbox") return el.hasAttribute("checked");
      continue;
    }
    if (node !== li && (LIST_TAGS.has(el.localName) || SKIPPED.has(el.localName))) continue;
    for (let child = el.lastChild; child; child = child.previousSibling) stack.push(child);
  }
  return undefined;
}

// The list level an item declares (Google Docs, Word on the web), from 1.
function levelOf(li: Element): number | undefined {
  const n = Number.parseInt(li.getAttribute("aria-level") ?? li.getAttribute("data-aria-level") ?? "", 10);
  return Number.isSafeInteger(n) && n >= 1 && n <= 100 ? n : undefined;
}

// Editor blocks from pasted HTML; an empty list when it holds no text. Never creates a node in the
// page, never fetches.
export function htmlToBlocks(html: string): Block[] {
  const doc = new DOMParser().parseFromString(html, "text/html");
  return new HtmlReader().read(doc.body ?? doc.documentElement);
}

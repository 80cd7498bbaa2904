import { normalizeLabel, scanDestination, scanLabel, scanTitle, type References } from "./inline";

// Block-level Markdown to a small tree: headings, paragraphs, fenced and indented code, quotes,
// bullet / numbered / task lists with nesting, pipe tables, rules. HTML is not a block type here:
// a line of it is an ordinary paragraph, so it reaches the note as the text it is.

export type MdBlock =
  | { kind: "paragraph"; text: string }
  | { kind: "heading"; level: number; text: string }
  | { kind: "code"; language: string; text: string }
  | { kind: "quote"; children: MdBlock[] }
  | { kind: "list"; ordered: boolean; start: number; items: MdItem[] }
  | { kind: "table"; rows: string[][] }
  | { kind: "rule" };

export interface MdItem {
  checked?: boolean;
  children: MdBlock[];
}

// Quotes and lists nested deeper than this are kept as the text they are written as.
const MAX_DEPTH = 12;

const FENCE_LINE = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const ATX = /^ {0,3}(#{1,6})(?:[ \t]+|$)(.*)$/;
const RULE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const QUOTE = /^ {0,3}>/;
const ITEM = /^( {0,3})([-+*]|\d{1,9}[.)])([ \t]+|$)(.*)$/;
const DELIMITER_ROW = /^ {0,3}\|?[ \t]*:?-+:?[ \t]*(\|[ \t]*:?-+:?[ \t]*)*\|?[ \t]*$/;

// Leading tabs as spaces to the next multiple of four, so indentation can be counted in columns.
function expandTabs(line: string): string {
  if (!line.includes("\t")) return line;
  let out = "";
  let i = 0;
  for (; i < line.length && (line[i] === " " || line[i] === "\t"); i++) out += line[i] === " " ? " " : " ".repeat(4 - (out.length % 4));
  return out + line.slice(i);
}

// An opening code fence; a backtick fence's info text holds no backtick.
function fenceOf(line: string): RegExpExecArray | null {
  const m = FENCE_LINE.exec(line);
  return m && !(m[1][0] === "`" && m[2].includes("`")) ? m : null;
}

// A line continuing a paragraph lazily (outside its quote or list item) carries this mark, so the
// container's own parse keeps it as paragraph text; input never holds it (NUL is replaced).
const LAZY = "\u0000";
const lazy = (line: string) => (line.startsWith(LAZY) ? line : LAZY + line.trimStart());
const paragraphText = (line: string) => (line.startsWith(LAZY) ? line.slice(1) : line).trimStart();

// Lines gathered for a quote or list item, and whether they end in an open paragraph, the only
// block an unindented line may continue lazily.
class Gathered {
  readonly lines: string[] = [];
  private fence: RegExp | null = null;
  private paragraph = false;

  // `at`: the line's indent when the caller has it already.
  push(line: string, at = indentOf(line)) {
    this.lines.push(line);
    const first = line[at];
    if (this.fence) {
      if ((first === "`" || first === "~") && this.fence.test(line)) this.fence = null;
      return;
    }
    // Indented code does not start inside a paragraph, and leaves the state as it was otherwise.
    if (at >= 4) return;
    if (first === undefined) this.paragraph = false;
    else if (first === LAZY) this.paragraph = true;
    else if (first === "`" || first === "~") {
      const fence = fenceOf(line);
      if (fence) {
        this.fence = new RegExp(`^ {0,3}${fence[1][0] === "`" ? "`" : "~"}{${fence[1].length},}[ \\t]*$`);
        this.paragraph = false;
      } else this.paragraph = true;
    } else if (first === "#" && ATX.test(line)) this.paragraph = false;
    else if ((first === "-" || first === "*" || first === "_") && RULE.test(line)) this.paragraph = false;
    else if (first === "=" && this.paragraph && /^ {0,3}=+[ \t]*$/.test(line)) this.paragraph = false;
    else this.paragraph = true;
  }

  get acceptsLazy() {
    return this.paragraph && !this.fence;
  }
}

const indentOf = (line: string) => line.length - line.trimStart().length;
const blank = (line: string) => line.trim() === "";

function splitRow(line: string): string[] {
  let s = paragraphText(line).trim();
  if (s.startsWith("|")) s = s.slice(1);
  if (s.endsWith("|") && !s.endsWith("\\|")) s = s.slice(0, -1);
  const cells: string[] = [];
  let cell = "";
  for (let i = 0; i < s.length; i++) {
    if (s[i] === "\\" && s[i + 1] === "|") {
      cell += "|";
      i++;
    } else if (s[i] === "|") {
      cells.push(cell.trim());
      cell = "";
    } else cell += s[i];
  }
  cells.push(cell.trim());
  return cells;
}

// A header row followed by a delimiter row with as many cells.
function isTableStart(lines: string[], i: number): boolean {
  if (i + 1 >= lines.length || !lines[i].includes("|") || !lines[i + 1].includes("|") || !DELIMITER_ROW.test(lines[i + 1])) return false;
  return splitRow(lines[i]).length === splitRow(lines[i + 1]).length;
}

// Whether `line` ends a paragraph by starting a block of its own.
function interrupts(line: string): boolean {
  if (fenceOf(line) || QUOTE.test(line) || RULE.test(line)) return true;
  const atx = ATX.exec(line);
  if (atx) return true;
  const item = ITEM.exec(line);
  // An ordered item interrupts a paragraph only when it starts at 1, and no empty item does.
  return !!item && item[4].trim() !== "" && (!/\d/.test(item[2]) || parseInt(item[2], 10) === 1);
}

// A link reference definition `[label]: destination "title"` at `p`: records it (the first one of a
// label wins) and returns where the text after it starts, or -1 when there is none.
function definition(s: string, p: number, refs: References): number {
  const labelEnd = scanLabel(s, p);
  if (labelEnd === -1 || s[labelEnd] !== ":") return -1;
  const label = s.slice(p + 1, labelEnd - 1);
  if (label.trim() === "") return -1;
  const skip = (k: number) => {
    while (s[k] === " " || s[k] === "\t") k++;
    if (s[k] === "\n") k++;
    while (s[k] === " " || s[k] === "\t") k++;
    return k;
  };
  const at = skip(labelEnd + 1);
  const dest = scanDestination(s, at);
  if (!dest) return -1;
  // The rest of a line is blank: the index after that line, or -1.
  const lineEnd = (k: number) => {
    while (s[k] === " " || s[k] === "\t") k++;
    return k === s.length ? k : s[k] === "\n" ? k + 1 : -1;
  };
  const titleAt = skip(dest.end);
  const title = titleAt > dest.end ? scanTitle(s, titleAt) : -1;
  let end = title === -1 ? -1 : lineEnd(title);
  if (end === -1) end = lineEnd(dest.end);
  if (end === -1) return -1;
  const key = normalizeLabel(label);
  if (!refs.has(key)) refs.set(key, dest.dest);
  return end;
}

// A paragraph's text without the link reference definitions it starts with.
function withoutDefinitions(text: string, refs: References): string {
  let p = 0;
  while (text[p] === "[") {
    const end = definition(text, p, refs);
    if (end === -1) break;
    p = end;
  }
  return p === 0 ? text : text.slice(p);
}

export function parseBlocks(lines: string[], depth = 0, refs: References = new Map()): MdBlock[] {
  const out: MdBlock[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (blank(line)) {
      i++;
      continue;
    }

    const fence = fenceOf(line);
    if (fence) {
      const marker = fence[1];
      const indent = indentOf(line);
      const body: string[] = [];
      const close = new RegExp(`^ {0,3}${marker[0] === "`" ? "`" : "~"}{${marker.length},}[ \\t]*$`);
      for (i++; i < lines.length; i++) {
        if (close.test(lines[i])) {
          i++;
          break;
        }
        body.push(lines[i].slice(Math.min(indent, indentOf(lines[i]))));
      }
      out.push({ kind: "code", language: fence[2].trim().split(/\s+/)[0] ?? "", text: body.join("\n") });
      continue;
    }

    const atx = ATX.exec(line);
    if (atx) {
      out.push({ kind: "heading", level: atx[1].length, text: atx[2].replace(/(?:^|[ \t]+)#+[ \t]*$/, "").trim() });
      i++;
      continue;
    }

    if (RULE.test(line)) {
      out.push({ kind: "rule" });
      i++;
      continue;
    }

    if (QUOTE.test(line) && depth < MAX_DEPTH) {
      const inner = new Gathered();
      while (i < lines.length) {
        const current = lines[i];
        if (QUOTE.test(current)) inner.push(current.replace(/^ {0,3}> ?/, ""));
        // A lazy continuation of the quote's last paragraph.
        else if (!blank(current) && inner.acceptsLazy && !interrupts(current)) inner.push(lazy(current));
        else break;
        i++;
      }
      out.push({ kind: "quote", children: parseBlocks(inner.lines, depth + 1, refs) });
      continue;
    }

    const item = ITEM.exec(line);
    if (item && depth < MAX_DEPTH) {
      i = parseList(lines, i, depth, out, refs);
      continue;
    }

    if (isTableStart(lines, i)) {
      const width = splitRow(lines[i]).length;
      const rows = [splitRow(lines[i])];
      for (i += 2; i < lines.length && !blank(lines[i]) && lines[i].includes("|") && !interrupts(lines[i]); i++) {
        const cells = splitRow(lines[i]).slice(0, width);
        while (cells.length < width) cells.push("");
        rows.push(cells);
      }
      out.push({ kind: "table", rows });
      continue;
    }

    if (indentOf(line) >= 4) {
      const body: string[] = [];
      while (i < lines.length && (indentOf(lines[i]) >= 4 || blank(lines[i]))) body.push(lines[i++].slice(4));
      while (body.length && blank(body[body.length - 1])) body.pop();
      out.push({ kind: "code", language: "", text: body.join("\n") });
      continue;
    }

    const paragraph = [paragraphText(line)];
    for (i++; i < lines.length; i++) {
      const next = lines[i];
      if (blank(next)) break;
      if (next.startsWith(LAZY)) {
        paragraph.push(paragraphText(next));
        continue;
      }
      if (/^ {0,3}=+[ \t]*$/.test(next) || /^ {0,3}-+[ \t]*$/.test(next)) {
        const text = withoutDefinitions(paragraph.join("\n"), refs);
        // Definitions alone make no heading: the underline is then a line of its own.
        if (text.trim() !== "") {
          out.push({ kind: "heading", level: next.trim()[0] === "=" ? 1 : 2, text: text.trimEnd() });
          paragraph.length = 0;
          i++;
          break;
        }
        paragraph.length = 0;
        if (interrupts(next)) break;
        paragraph.push(paragraphText(next));
        continue;
      }
      if (interrupts(next) || isTableStart(lines, i)) break;
      paragraph.push(paragraphText(next));
    }
    const text = paragraph.length ? withoutDefinitions(paragraph.join("\n"), refs) : "";
    if (text.trim() !== "") out.push({ kind: "paragraph", text: text.trimEnd() });
  }
  return out;
}

// One list (items of the same kind of marker) from line `i`; returns the line after it.
function parseList(lines: string[], i: number, depth: number, out: MdBlock[], refs: References): number {
  const first = ITEM.exec(lines[i])!;
  const ordered = /\d/.test(first[2]);
  const bullet = first[2][first[2].length - 1];
  const list: MdBlock & { kind: "list" } = { kind: "list", ordered, start: ordered ? parseInt(first[2], 10) : 1, items: [] };
  while (i < lines.length) {
    const item = ITEM.exec(lines[i]);
    // A rule written with the list's own marker ends the list rather than starting an item.
    if (!item || RULE.test(lines[i]) || /\d/.test(item[2]) !== ordered || item[2][item[2].length - 1] !== bullet) break;
    const spaces = item[3].length;
    const column = item[1].length + item[2].length + (spaces === 0 || spaces > 4 || item[4] === "" ? 1 : spaces);
    const gathered = new Gathered();
    // Content after five or more spaces is indented code, one space being the marker's.
    gathered.push(spaces > 4 ? " ".repeat(spaces - 1) + item[4] : item[4]);
    let lastBlank = false;
    for (i++; i < lines.length; i++) {
      const line = lines[i];
      const indent = indentOf(line);
      if (indent === line.length) {
        // An item that starts empty ends at its first blank line.
        if (gathered.lines.length === 1 && blank(gathered.lines[0])) break;
        gathered.push("", 0);
        lastBlank = true;
        continue;
      }
      if (indent >= column) gathered.push(line.slice(column), indent - column);
      else if (!lastBlank && gathered.acceptsLazy && !interrupts(line) && !ITEM.test(line)) gathered.push(lazy(line));
      else break;
      lastBlank = false;
    }
    const body = gathered.lines;
    while (body.length && blank(body[body.length - 1])) body.pop();
    let checked: boolean | undefined;
    const task = /^\[([ xX])\](?:[ \t]+|$)/.exec(body[0] ?? "");
    if (task) {
      checked = task[1] !== " ";
      body[0] = body[0].slice(task[0].length);
    }
    list.items.push({ checked, children: parseBlocks(body, depth + 1, refs) });
  }
  out.push(list);
  return i;
}

export function splitLines(markdown: string): string[] {
  const lines = markdown.replace(/\r\n?/g, "\n").replace(/\u0000/g, "\uFFFD").split("\n").map(expandTabs);
  // The text's last line break ends its last line rather than starting an empty one.
  if (lines.length > 1 && lines[lines.length - 1] === "") lines.pop();
  return lines;
}

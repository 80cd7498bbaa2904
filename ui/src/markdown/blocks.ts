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

const FENCE = /^ {0,3}(`{3,}|~{3,})[ \t]*([^`]*)$/;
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

const indentOf = (line: string) => line.length - line.trimStart().length;
const blank = (line: string) => line.trim() === "";

function splitRow(line: string): string[] {
  let s = line.trim();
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
  if (FENCE.test(line) || QUOTE.test(line) || RULE.test(line)) return true;
  const atx = ATX.exec(line);
  if (atx) return true;
  const item = ITEM.exec(line);
  // An ordered item interrupts a paragraph only when it starts at 1, and no empty item does.
  return !!item && item[4].trim() !== "" && (!/\d/.test(item[2]) || parseInt(item[2], 10) === 1);
}

export function parseBlocks(lines: string[], depth = 0): MdBlock[] {
  const out: MdBlock[] = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (blank(line)) {
      i++;
      continue;
    }

    const fence = FENCE.exec(line);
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
      const inner: string[] = [];
      while (i < lines.length) {
        const current = lines[i];
        if (QUOTE.test(current)) inner.push(current.replace(/^ {0,3}> ?/, ""));
        // A lazy continuation of the quote's last paragraph.
        else if (!blank(current) && inner.length && !blank(inner[inner.length - 1]) && !interrupts(current)) inner.push(current);
        else break;
        i++;
      }
      out.push({ kind: "quote", children: parseBlocks(inner, depth + 1) });
      continue;
    }

    const item = ITEM.exec(line);
    if (item && depth < MAX_DEPTH) {
      i = parseList(lines, i, depth, out);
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

    const paragraph = [line.trim()];
    for (i++; i < lines.length; i++) {
      const next = lines[i];
      if (blank(next)) break;
      if (/^ {0,3}=+[ \t]*$/.test(next) || /^ {0,3}-+[ \t]*$/.test(next)) {
        out.push({ kind: "heading", level: next.trim()[0] === "=" ? 1 : 2, text: paragraph.join("\n") });
        paragraph.length = 0;
        i++;
        break;
      }
      if (interrupts(next) || isTableStart(lines, i)) break;
      paragraph.push(next.trim());
    }
    if (paragraph.length) out.push({ kind: "paragraph", text: paragraph.join("\n") });
  }
  return out;
}

// One list (items of the same kind of marker) from line `i`; returns the line after it.
function parseList(lines: string[], i: number, depth: number, out: MdBlock[]): number {
  const first = ITEM.exec(lines[i])!;
  const ordered = /\d/.test(first[2]);
  const bullet = first[2][first[2].length - 1];
  const list: MdBlock & { kind: "list" } = { kind: "list", ordered, start: ordered ? parseInt(first[2], 10) : 1, items: [] };
  while (i < lines.length) {
    const item = ITEM.exec(lines[i]);
    if (!item || /\d/.test(item[2]) !== ordered || item[2][item[2].length - 1] !== bullet) break;
    const spaces = item[3].length;
    const column = item[1].length + item[2].length + (spaces === 0 || spaces > 4 ? 1 : spaces);
    const body = [item[4]];
    let lastBlank = false;
    for (i++; i < lines.length; i++) {
      const line = lines[i];
      if (blank(line)) {
        body.push("");
        lastBlank = true;
        continue;
      }
      if (indentOf(line) >= column) body.push(line.slice(column));
      else if (!lastBlank && !interrupts(line) && !ITEM.test(line)) body.push(line.trim());
      else break;
      lastBlank = false;
    }
    while (body.length && blank(body[body.length - 1])) body.pop();
    let checked: boolean | undefined;
    const task = /^\[([ xX])\](?:[ \t]+|$)/.exec(body[0] ?? "");
    if (task) {
      checked = task[1] !== " ";
      body[0] = body[0].slice(task[0].length);
    }
    list.items.push({ checked, children: parseBlocks(body, depth + 1) });
  }
  out.push(list);
  return i;
}

export function splitLines(markdown: string): string[] {
  return markdown.replace(/\r\n?/g, "\n").replace(/\u0000/g, "\uFFFD").split("\n").map(expandTabs);
}

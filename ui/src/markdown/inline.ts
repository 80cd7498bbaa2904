// Inline Markdown (emphasis, strike, code spans, links, autolinks) to styled text runs. Everything
// that is not one of these, raw HTML included, stays text. Runs in O(n log n): closing delimiters and
// brackets are indexed once per text, so a hostile text of unclosed markers stays cheap.

export interface Styles {
  bold?: true;
  italic?: true;
  strike?: true;
  code?: true;
}

export interface TextRun {
  type: "text";
  text: string;
  styles: Styles;
}

export interface LinkRun {
  type: "link";
  href: string;
  content: TextRun[];
}

export type InlineRun = TextRun | LinkRun;

// Deeper nesting than this is kept as text (it only ever comes from hostile input).
const MAX_DEPTH = 16;

const PUNCTUATION = new Set("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~");
const isSpace = (c: string | undefined) => c === undefined || /\s/.test(c);
const isWord = (c: string | undefined) => c !== undefined && /[\p{L}\p{N}_]/u.test(c);

// Only these schemes may become links; anything else (javascript:, data:, file:, relative paths)
// stays text. The address is returned as the URL parser reads it, so the editor keeps exactly what
// was checked.
export function safeHref(raw: string): string | null {
  const trimmed = raw.trim();
  if (trimmed === "" || /[\u0000-\u001f\u007f\s]/.test(trimmed)) return null;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return null;
  }
  return url.protocol === "http:" || url.protocol === "https:" || url.protocol === "mailto:" ? url.href : null;
}

class Scanner {
  private closers = new Map<string, number[]>();
  readonly match: Int32Array;
  private ticks = new Map<number, number[]>();

  constructor(readonly src: string) {
    // Matching ] for each [ and ) for each (, by a stack, skipping escaped characters.
    this.match = new Int32Array(src.length).fill(-1);
    const squares: number[] = [];
    const rounds: number[] = [];
    for (let i = 0; i < src.length; i++) {
      const c = src[i];
      if (c === "\\") i++;
      else if (c === "[") squares.push(i);
      else if (c === "]" && squares.length) this.match[squares.pop()!] = i;
      else if (c === "(") rounds.push(i);
      else if (c === ")" && rounds.length) this.match[rounds.pop()!] = i;
    }
    // Backtick runs by length, for code spans.
    for (let i = 0; i < src.length; ) {
      if (src[i] !== "`") {
        i++;
        continue;
      }
      let j = i;
      while (src[j] === "`") j++;
      const list = this.ticks.get(j - i) ?? [];
      list.push(i);
      this.ticks.set(j - i, list);
      i = j;
    }
  }

  // The first run of exactly `length` backticks at or after `from` and before `to`.
  tickRun(length: number, from: number, to: number): number {
    return firstIn(this.ticks.get(length), from, to - length);
  }

  // The first place at or after `from` where `delim` can close: a run of exactly that many of its
  // character, not after a space (and for _ not before a letter).
  closer(delim: string, from: number, to: number): number {
    let list = this.closers.get(delim);
    if (!list) {
      list = [];
      const c = delim[0];
      const src = this.src;
      for (let i = src.indexOf(delim); i !== -1; i = src.indexOf(delim, i + 1)) {
        if (src[i - 1] === c || src[i + delim.length] === c || isSpace(src[i - 1]) || src[i - 1] === "\\") continue;
        if (c === "_" && isWord(src[i + delim.length])) continue;
        list.push(i);
      }
      this.closers.set(delim, list);
    }
    return firstIn(list, from, to - delim.length);
  }
}

// The first entry of a sorted list in [from, last], or -1.
function firstIn(list: number[] | undefined, from: number, last: number): number {
  if (!list) return -1;
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid] < from) lo = mid + 1;
    else hi = mid;
  }
  return lo < list.length && list[lo] <= last ? list[lo] : -1;
}

class Builder {
  readonly runs: InlineRun[] = [];

  text(text: string, styles: Styles) {
    if (text === "") return;
    const last = this.runs[this.runs.length - 1];
    if (last && last.type === "text" && sameStyles(last.styles, styles)) last.text += text;
    else this.runs.push({ type: "text", text, styles: { ...styles } });
  }
}

function sameStyles(a: Styles, b: Styles): boolean {
  return a.bold === b.bold && a.italic === b.italic && a.strike === b.strike && a.code === b.code;
}

// A link's destination and optional title, as written between the parentheses.
function destination(inside: string): string {
  const s = inside.trim();
  if (s.startsWith("<")) {
    const end = s.indexOf(">");
    return end === -1 ? s.slice(1) : s.slice(1, end);
  }
  const space = s.search(/\s/);
  return (space === -1 ? s : s.slice(0, space)).replace(/\\([!-/:-@[-`{-~])/g, "$1");
}

const NAMED: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: "\u00a0" };

// An entity's character, as text (a decoded "&lt;" is a "<" to show, never markup).
function decodeEntity(name: string): string {
  if (name[0] !== "#") return NAMED[name];
  const code = name[1] === "x" || name[1] === "X" ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
  return code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ? "\ufffd" : String.fromCodePoint(code);
}

// The length of a bare http(s) address at `i`, trailing punctuation left out.
function bareUrlLength(src: string, i: number, to: number): number {
  const m = /^https?:\/\/[^\s<>]+/i.exec(src.slice(i, Math.min(to, i + 4096)));
  if (!m) return 0;
  let url = m[0];
  for (;;) {
    const last = url[url.length - 1];
    if (/[.,:;!?'"*_~]/.test(last)) url = url.slice(0, -1);
    else if (last === ")" && (url.match(/\(/g)?.length ?? 0) < (url.match(/\)/g)?.length ?? 0)) url = url.slice(0, -1);
    else break;
  }
  return url.length;
}

function parseRange(sc: Scanner, from: number, to: number, styles: Styles, inLink: boolean, depth: number, out: Builder) {
  const src = sc.src;
  let i = from;
  let plain = from;
  const flush = (end: number) => {
    if (end > plain) out.text(src.slice(plain, end), styles);
  };
  while (i < to) {
    const c = src[i];
    if (c === "\\") {
      const next = src[i + 1];
      if (i + 1 < to && next !== undefined && (PUNCTUATION.has(next) || next === "\n")) {
        flush(i);
        out.text(next, styles);
        i += 2;
        plain = i;
        continue;
      }
      i++;
      continue;
    }
    if (c === "&") {
      const entity = /^&(#[0-9]{1,7}|#[xX][0-9a-fA-F]{1,6}|amp|lt|gt|quot|apos|nbsp);/.exec(src.slice(i, Math.min(to, i + 12)));
      if (entity) {
        flush(i);
        out.text(decodeEntity(entity[1]), styles);
        i += entity[0].length;
        plain = i;
        continue;
      }
      i++;
      continue;
    }
    if (c === "\n") {
      // A hard or soft line break: kept as a line break, without the spaces around it.
      let end = i;
      while (end > plain && (src[end - 1] === " " || src[end - 1] === "\t")) end--;
      flush(end);
      out.text("\n", styles);
      i++;
      while (i < to && (src[i] === " " || src[i] === "\t")) i++;
      plain = i;
      continue;
    }
    if (c === "`") {
      let j = i;
      while (j < to && src[j] === "`") j++;
      const close = sc.tickRun(j - i, j, to);
      if (close === -1) {
        i = j;
        continue;
      }
      flush(i);
      let code = src.slice(j, close).replace(/\n/g, " ");
      if (code.length >= 2 && code[0] === " " && code[code.length - 1] === " " && code.trim() !== "") code = code.slice(1, -1);
      out.text(code, { ...styles, code: true });
      i = close + (j - i);
      plain = i;
      continue;
    }
    if ((c === "*" || c === "_" || c === "~") && depth < MAX_DEPTH) {
      let j = i;
      while (j < to && src[j] === c) j++;
      const run = j - i;
      const usable = c === "~" ? run === 2 : run <= 3;
      const opens = usable && !isSpace(src[j]) && !(c === "_" && isWord(src[i - 1]));
      const close = opens ? sc.closer(src.slice(i, j), j + 1, to) : -1;
      if (close === -1) {
        i = j;
        continue;
      }
      flush(i);
      const inner: Styles =
        c === "~" ? { ...styles, strike: true } : run === 1 ? { ...styles, italic: true } : run === 2 ? { ...styles, bold: true } : { ...styles, bold: true, italic: true };
      parseRange(sc, j, close, inner, inLink, depth + 1, out);
      i = close + run;
      plain = i;
      continue;
    }
    if (c === "!" && src[i + 1] === "[") {
      // An image is never fetched: its description stays as text.
      const end = sc.match[i + 1];
      if (end !== -1 && end < to && src[end + 1] === "(" && sc.match[end + 1] !== -1 && sc.match[end + 1] < to) {
        flush(i);
        if (depth < MAX_DEPTH) parseRange(sc, i + 2, end, styles, true, depth + 1, out);
        else out.text(src.slice(i + 2, end), styles);
        i = sc.match[end + 1] + 1;
        plain = i;
        continue;
      }
      i++;
      continue;
    }
    if (c === "[") {
      const end = sc.match[i];
      if (end !== -1 && end < to && src[end + 1] === "(" && sc.match[end + 1] !== -1 && sc.match[end + 1] < to) {
        flush(i);
        const after = sc.match[end + 1] + 1;
        const href = inLink ? null : safeHref(destination(src.slice(end + 2, after - 1)));
        if (depth >= MAX_DEPTH) out.text(src.slice(i + 1, end), styles);
        else if (href === null) parseRange(sc, i + 1, end, styles, inLink, depth + 1, out);
        else link(sc, i + 1, end, href, styles, depth, out);
        i = after;
        plain = i;
        continue;
      }
      i++;
      continue;
    }
    if (c === "<" && !inLink) {
      const m = /^<([a-zA-Z][a-zA-Z0-9+.-]{1,31}:[^\s<>]*|[^\s<>@]+@[^\s<>@]+\.[^\s<>@]+)>/.exec(src.slice(i, Math.min(to, i + 4096)));
      const target = m ? (m[1].includes(":") ? m[1] : "mailto:" + m[1]) : "";
      const href = m ? safeHref(target) : null;
      if (m && href !== null) {
        flush(i);
        out.runs.push({ type: "link", href, content: [{ type: "text", text: m[1], styles: { ...styles } }] });
        i += m[0].length;
        plain = i;
        continue;
      }
      i++;
      continue;
    }
    if ((c === "h" || c === "H") && !inLink && !isWord(src[i - 1])) {
      const length = bareUrlLength(src, i, to);
      const href = length ? safeHref(src.slice(i, i + length)) : null;
      if (href !== null) {
        flush(i);
        out.runs.push({ type: "link", href, content: [{ type: "text", text: src.slice(i, i + length), styles: { ...styles } }] });
        i += length;
        plain = i;
        continue;
      }
    }
    i++;
  }
  flush(to);
}

function link(sc: Scanner, from: number, to: number, href: string, styles: Styles, depth: number, out: Builder) {
  const inner = new Builder();
  parseRange(sc, from, to, styles, true, depth + 1, inner);
  const content = inner.runs.filter((r): r is TextRun => r.type === "text");
  if (content.length === 0) content.push({ type: "text", text: href, styles: { ...styles } });
  out.runs.push({ type: "link", href, content });
}

// The styled runs of one block's inline Markdown.
export function parseInline(text: string): InlineRun[] {
  const out = new Builder();
  parseRange(new Scanner(text), 0, text.length, {}, false, 0, out);
  return out.runs;
}

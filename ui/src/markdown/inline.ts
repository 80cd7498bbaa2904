// Inline Markdown (emphasis, strike, code spans, links, reference links, autolinks) to styled text
// runs, by CommonMark's delimiter and bracket stacks. Everything that is not one of these, raw HTML
// included, stays text. One pass over the text plus stack work that each delimiter pays for once, so
// a hostile text of unclosed markers stays linear, and nothing recurses on the input's nesting.
import { decodeHTMLStrict } from "entities/decode";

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

// Link reference definitions of one document: normalized label → destination as written (unescaped).
export type References = Map<string, string>;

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

// A destination with characters a URL may not hold percent-encoded (escapes already there kept), so
// that a backslash or space reaches the address as written rather than as the URL parser reads it.
export function encodeDestination(dest: string): string {
  return dest.replace(/%[0-9a-fA-F]{2}|[^A-Za-z0-9;/?:@&=+$,\-_.!~*'()#]/gu, (m) => {
    if (m.length === 3 && m[0] === "%") return m;
    try {
      return encodeURIComponent(m);
    } catch {
      return "%EF%BF%BD";
    }
  });
}

// A link address as the editor may keep it, or null.
export const linkHref = (dest: string) => safeHref(encodeDestination(dest));

// Labels match case-insensitively (Unicode case folding) with runs of white space as one space.
export function normalizeLabel(label: string): string {
  return label.trim().replace(/[ \t\r\n]+/g, " ").toLowerCase().toUpperCase();
}

const ESCAPABLE = /[!-/:-@[-`{-~]/;

const ENTITY = /&(?:#[xX][0-9a-fA-F]{1,6}|#[0-9]{1,7}|[A-Za-z][A-Za-z0-9]{0,31});/y;

// The character of an entity or numeric reference, or null when it is none (then it stays text).
export function decodeEntity(entity: string): string | null {
  if (entity[1] !== "#") {
    const decoded = decodeHTMLStrict(entity);
    return decoded === entity ? null : decoded;
  }
  const code = entity[2] === "x" || entity[2] === "X" ? parseInt(entity.slice(3, -1), 16) : parseInt(entity.slice(2, -1), 10);
  return code === 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ? "\ufffd" : String.fromCodePoint(code);
}

// Backslash escapes and entities of a link destination or title.
export function unescapeText(s: string): string {
  if (!s.includes("\\") && !s.includes("&")) return s;
  return s.replace(/\\([!-/:-@[-`{-~])|&(?:#[xX][0-9a-fA-F]{1,6}|#[0-9]{1,7}|[A-Za-z][A-Za-z0-9]{0,31});/g, (m, escaped) =>
    escaped !== undefined ? escaped : (decodeEntity(m) ?? m),
  );
}

// A link destination at `i`: its end and its text, or null. Bare destinations hold no spaces and
// balanced parentheses (nested at most 32 deep); `<…>` ones may hold spaces but no line break.
export function scanDestination(src: string, i: number): { end: number; dest: string } | null {
  if (src[i] === "<") {
    for (let j = i + 1; j < src.length; j++) {
      const c = src[j];
      if (c === "\\" && j + 1 < src.length && ESCAPABLE.test(src[j + 1])) j++;
      else if (c === ">") return { end: j + 1, dest: unescapeText(src.slice(i + 1, j)) };
      else if (c === "<" || c === "\n") return null;
    }
    return null;
  }
  let depth = 0;
  let j = i;
  for (; j < src.length; j++) {
    const c = src[j];
    const code = c.charCodeAt(0);
    if (c === "\\" && j + 1 < src.length && ESCAPABLE.test(src[j + 1])) j++;
    else if (c === "(") {
      if (++depth > 32) return null;
    } else if (c === ")") {
      if (depth === 0) break;
      depth--;
    } else if (code <= 0x20 || code === 0x7f) break;
  }
  if (depth !== 0 || j === i) return null;
  return { end: j, dest: unescapeText(src.slice(i, j)) };
}

// A link title at `i` ("…", '…' or (…)): the index after it, or -1.
export function scanTitle(src: string, i: number): number {
  const open = src[i];
  const close = open === "(" ? ")" : open;
  if (open !== '"' && open !== "'" && open !== "(") return -1;
  for (let j = i + 1; j < src.length; j++) {
    const c = src[j];
    if (c === "\\" && j + 1 < src.length && ESCAPABLE.test(src[j + 1])) j++;
    else if (c === close) return j + 1;
    else if (open === "(" && c === "(") return -1;
    // A title never holds a blank line.
    else if (c === "\n" && /^\n[ \t]*\n/.test(src.slice(j, j + 64))) return -1;
  }
  return -1;
}

// A link label `[…]` at `i`: the index after it, or -1. At most 999 characters, no unescaped brackets.
export function scanLabel(src: string, i: number): number {
  if (src[i] !== "[") return -1;
  for (let j = i + 1; j < src.length && j <= i + 1000; j++) {
    const c = src[j];
    if (c === "\\" && j + 1 < src.length && ESCAPABLE.test(src[j + 1])) j++;
    else if (c === "[") return -1;
    else if (c === "]") return j + 1;
  }
  return -1;
}

// Raw HTML is shown as the text it is, but like CommonMark it is one piece: markers inside it do not count.
const TAG = /<[A-Za-z][A-Za-z0-9-]*(?:\s+[a-zA-Z_:][a-zA-Z0-9:._-]*(?:\s*=\s*(?:[^"'=<>`\x00-\x20]+|'[^']*'|"[^"]*"))?)*\s*\/?>|<\/[A-Za-z][A-Za-z0-9-]*\s*>|<!-->|<!--->|<!--[\s\S]*?-->|<\?[\s\S]*?\?>|<![A-Za-z]+[^>]*>|<!\[CDATA\[[\s\S]*?\]\]>/y;
const AUTOLINK = /<([a-zA-Z][a-zA-Z0-9+.-]{1,31}:[^\s<>\x00-\x1f]*|[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?(?:\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*)>/y;
const DOMAIN = /(?:https?:\/\/)?[A-Za-z0-9_.-]{1,255}/iy;
const ADDRESS_REST = /[^\s<]{0,4096}/y;
const EMAIL_DOMAIN = /[A-Za-z0-9_-]+(?:\.[A-Za-z0-9_-]+)+/y;
const isEmailLocal = (c: string) => /[A-Za-z0-9.+_-]/.test(c);

// A GFM address literal's text without trailing punctuation, unmatched ")" and a trailing
// entity-like "&name;", in one pass from each end.
function trimAddress(url: string): string {
  let open = 0;
  let close = 0;
  for (let k = 0; k < url.length; k++) {
    if (url[k] === "(") open++;
    else if (url[k] === ")") close++;
  }
  let end = url.length;
  while (end > 0) {
    const last = url[end - 1];
    if ("?!.,:*_~'\"".includes(last)) end--;
    else if (last === ")" && open < close) {
      end--;
      close--;
    } else if (last === ";") {
      let k = end - 2;
      while (k >= 0 && /[A-Za-z0-9]/.test(url[k])) k--;
      if (k < 0 || url[k] !== "&" || k === end - 2) break;
      end = k;
    } else break;
  }
  return url.slice(0, end);
}

// The character at `k` (a whole surrogate pair when `k` ends or starts one); outside the text, a line end.
function charAround(src: string, k: number, before: boolean): number {
  if (k < 0 || k >= src.length) return 10;
  const c = src.charCodeAt(k);
  if (before && c >= 0xdc00 && c <= 0xdfff && k > 0) return src.codePointAt(k - 1) ?? c;
  return src.codePointAt(k) ?? c;
}

function spaceCode(c: number): boolean {
  if (c < 128) return c === 32 || c === 9 || c === 10 || c === 12 || c === 13;
  return /\p{Zs}/u.test(String.fromCodePoint(c));
}

function punctCode(c: number): boolean {
  if (c < 128) return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
  return /[\p{P}\p{S}]/u.test(String.fromCodePoint(c));
}

function grown<T extends Int32Array | Uint8Array>(a: T): T {
  const b = new (a.constructor as new (n: number) => T)(a.length * 2);
  b.set(a);
  return b;
}

// Output pieces in source order, as parallel arrays so that a text of a million markers stays a
// handful of allocations. Emphasis and links are ranges over pieces, never nesting.
const TEXT = 0; // the source text [start, end)
const OWN = 1; // a text of its own (an escape, an entity, a line break): texts[start]
const CODE = 2; // a code span's text: texts[start]
const LINK_OPEN = 3; // texts[start] is the address
const LINK_CLOSE = 4;

const STAR = 0;
const UNDERSCORE = 1;
const TILDE = 2;
const ITALIC = 0;
const BOLD = 1;
const STRIKE = 2;

class InlineParser {
  // Pieces.
  private size = 0;
  private kind = new Uint8Array(64);
  private start = new Int32Array(64);
  private end = new Int32Array(64);
  private texts: string[] = [];
  // Matched emphasis: opener piece, closer piece, mark, three entries each.
  private matches = new Int32Array(48);
  private matchCount = 0;
  // The delimiter stack, a linked list over its arrays; -1 is none.
  private delims = 0;
  private dPiece = new Int32Array(32);
  private dCount = new Int32Array(32);
  private dLength = new Int32Array(32);
  private dChar = new Uint8Array(32);
  private dOpen = new Uint8Array(32);
  private dClose = new Uint8Array(32);
  private dPrev = new Int32Array(32);
  private dNext = new Int32Array(32);
  private top = -1;
  // The bracket stack.
  private brackets = 0;
  private bPiece = new Int32Array(32);
  private bStart = new Int32Array(32);
  private bDelim = new Int32Array(32);
  private bImage = new Uint8Array(32);
  private bAfter = new Uint8Array(32);
  // Brackets below this index (not images) can no longer open a link: links do not nest.
  private linkFloor = 0;

  private plain = 0;
  private ticks = new Map<number, number[]>();
  private tickCursor = new Map<number, number>();
  private lastClose: Record<string, number> = {};
  private openersBottom = new Int32Array(18);
  // Per delimiter character, where the last run that can close starts (-2: not looked up yet).
  private lastCloser = [-2, -2, -2];
  private delta = new Int32Array(48);
  private src = "";
  private refs: References = new Map();

  // Ready for a new text; the arrays are kept, as one parser serves every block.
  reset(src: string, refs: References): this {
    this.src = src;
    this.refs = refs;
    this.size = this.matchCount = this.delims = this.brackets = this.linkFloor = this.plain = 0;
    this.top = -1;
    this.lastCloser.fill(-2);
    this.texts = [];
    this.ticks.clear();
    this.tickCursor.clear();
    // Backtick runs by length, so a code span's closing run is found without rescanning.
    for (let i = src.indexOf("`"); i !== -1; ) {
      let j = i;
      while (src.charCodeAt(j) === 96) j++;
      const list = this.ticks.get(j - i) ?? [];
      list.push(i);
      this.ticks.set(j - i, list);
      i = src.indexOf("`", j);
    }
    // Where the last possible end of each raw HTML form (and of a link's text) is, so a form never
    // closed fails at once.
    for (const end of [">", "-->", "?>", "]]>", "]"]) this.lastClose[end] = src.lastIndexOf(end);
    return this;
  }

  private add(kind: number, start: number, end: number): number {
    if (this.size === this.kind.length) {
      this.kind = grown(this.kind);
      this.start = grown(this.start);
      this.end = grown(this.end);
    }
    const k = this.size++;
    this.kind[k] = kind;
    this.start[k] = start;
    this.end[k] = end;
    return k;
  }

  private addOwn(kind: number, text: string): number {
    this.texts.push(text);
    return this.add(kind, this.texts.length - 1, 0);
  }

  private flush(end: number) {
    if (end > this.plain) this.add(TEXT, this.plain, end);
  }

  // The first run of exactly `length` backticks starting at or after `from`; runs are visited in
  // order, so each length's cursor only moves forward.
  private closingTicks(length: number, from: number): number {
    const list = this.ticks.get(length);
    if (!list) return -1;
    let k = this.tickCursor.get(length) ?? 0;
    while (k < list.length && list[k] < from) k++;
    this.tickCursor.set(length, k);
    return k < list.length ? list[k] : -1;
  }

  parse(): this {
    const src = this.src;
    const to = src.length;
    let i = 0;
    while (i < to) {
      const c = src.charCodeAt(i);
      switch (c) {
        case 10: {
          // A hard or soft line break: kept as a line break, without the spaces around it.
          let end = i;
          while (end > this.plain && (src.charCodeAt(end - 1) === 32 || src.charCodeAt(end - 1) === 9)) end--;
          this.flush(end);
          this.addOwn(OWN, "\n");
          i++;
          while (i < to && (src.charCodeAt(i) === 32 || src.charCodeAt(i) === 9)) i++;
          this.plain = i;
          continue;
        }
        case 92: {
          const next = src[i + 1];
          if (next !== undefined && (next === "\n" || ESCAPABLE.test(next))) {
            this.flush(i);
            this.addOwn(OWN, next);
            i += 2;
            if (next === "\n") while (i < to && (src.charCodeAt(i) === 32 || src.charCodeAt(i) === 9)) i++;
            this.plain = i;
            continue;
          }
          break;
        }
        case 38: {
          ENTITY.lastIndex = i;
          const m = ENTITY.exec(src);
          const decoded = m ? decodeEntity(m[0]) : null;
          if (m && decoded !== null) {
            this.flush(i);
            this.addOwn(OWN, decoded);
            i += m[0].length;
            this.plain = i;
            continue;
          }
          break;
        }
        case 96: {
          let j = i;
          while (j < to && src.charCodeAt(j) === 96) j++;
          const close = this.closingTicks(j - i, j);
          if (close === -1) {
            i = j;
            continue;
          }
          this.flush(i);
          let code = src.slice(j, close).replace(/\n/g, " ");
          if (code.length >= 2 && code[0] === " " && code[code.length - 1] === " " && code.trim() !== "") code = code.slice(1, -1);
          this.addOwn(CODE, code);
          i = close + (j - i);
          this.plain = i;
          continue;
        }
        case 42:
        case 95:
        case 126:
          i = this.delimiterRun(i, c);
          continue;
        case 33:
        case 91: {
          // A bracket with no "]" after it stays plain text.
          if ((c === 33 && src.charCodeAt(i + 1) !== 91) || this.lastClose["]"] < i) break;
          this.flush(i);
          const image = c === 33;
          const piece = this.add(TEXT, i, i + (image ? 2 : 1));
          i += image ? 2 : 1;
          this.pushBracket(piece, i, image);
          this.plain = i;
          continue;
        }
        case 93:
          this.flush(i);
          i = this.closeBracket(i);
          this.plain = i;
          continue;
        case 60: {
          const end = this.angle(i);
          if (end !== -1) {
            i = this.plain = end;
            continue;
          }
          break;
        }
        case 64: {
          const end = this.emailLiteral(i);
          if (end !== -1) {
            i = this.plain = end;
            continue;
          }
          break;
        }
        case 72:
        case 104:
        case 87:
        case 119: {
          const end = this.addressLiteral(i);
          if (end !== -1) {
            i = this.plain = end;
            continue;
          }
          break;
        }
      }
      i++;
    }
    this.flush(to);
    this.processEmphasis(-1);
    return this;
  }

  private pushBracket(piece: number, start: number, image: boolean) {
    if (this.brackets === this.bPiece.length) {
      this.bPiece = grown(this.bPiece);
      this.bStart = grown(this.bStart);
      this.bDelim = grown(this.bDelim);
      this.bImage = grown(this.bImage);
      this.bAfter = grown(this.bAfter);
    }
    if (this.brackets) this.bAfter[this.brackets - 1] = 1;
    const b = this.brackets++;
    this.bPiece[b] = piece;
    this.bStart[b] = start;
    this.bDelim[b] = this.top;
    this.bImage[b] = image ? 1 : 0;
    this.bAfter[b] = 0;
  }

  // Whether the run of `c` at [i, j) can open and close emphasis: bit 1 and bit 2.
  private flanking(i: number, j: number, c: number): number {
    const src = this.src;
    const before = charAround(src, i - 1, true);
    const after = charAround(src, j, false);
    const beforeSpace = spaceCode(before);
    const afterSpace = spaceCode(after);
    const beforePunct = punctCode(before);
    const afterPunct = punctCode(after);
    const left = !afterSpace && (!afterPunct || beforeSpace || beforePunct);
    const right = !beforeSpace && (!beforePunct || afterSpace || afterPunct);
    const canOpen = c === 95 ? left && (!right || beforePunct) : left;
    const canClose = c === 95 ? right && (!left || afterPunct) : right;
    return (canOpen ? 1 : 0) | (canClose ? 2 : 0);
  }

  // Where the last run of `c` that can close starts, or -1; looked up once per text, from its end.
  private lastCloserOf(c: number, index: number): number {
    if (this.lastCloser[index] !== -2) return this.lastCloser[index];
    const src = this.src;
    const ch = String.fromCharCode(c);
    let found = -1;
    for (let k = src.lastIndexOf(ch); k !== -1; ) {
      let a = k;
      while (a > 0 && src.charCodeAt(a - 1) === c) a--;
      if ((c !== 126 || k + 1 - a === 2) && this.flanking(a, k + 1, c) & 2) {
        found = a;
        break;
      }
      k = a > 0 ? src.lastIndexOf(ch, a - 1) : -1;
    }
    this.lastCloser[index] = found;
    return found;
  }

  private delimiterRun(i: number, c: number): number {
    const src = this.src;
    let j = i;
    while (j < src.length && src.charCodeAt(j) === c) j++;
    // Only a double tilde strikes through.
    if (c === 126 && j - i !== 2) return j;
    const flags = this.flanking(i, j, c);
    const canOpen = (flags & 1) !== 0;
    const canClose = (flags & 2) !== 0;
    const index = c === 42 ? STAR : c === 95 ? UNDERSCORE : TILDE;
    // A run that cannot close, with no run after it that can, stays plain text.
    if (!canClose && (!canOpen || this.lastCloserOf(c, index) <= i)) return j;
    this.flush(i);
    const piece = this.add(TEXT, i, j);
    this.plain = j;
    if (this.delims === this.dPiece.length) {
      this.dPiece = grown(this.dPiece);
      this.dCount = grown(this.dCount);
      this.dLength = grown(this.dLength);
      this.dChar = grown(this.dChar);
      this.dOpen = grown(this.dOpen);
      this.dClose = grown(this.dClose);
      this.dPrev = grown(this.dPrev);
      this.dNext = grown(this.dNext);
    }
    const d = this.delims++;
    this.dPiece[d] = piece;
    this.dCount[d] = this.dLength[d] = j - i;
    this.dChar[d] = index;
    this.dOpen[d] = canOpen ? 1 : 0;
    this.dClose[d] = canClose ? 1 : 0;
    this.dPrev[d] = this.top;
    this.dNext[d] = -1;
    if (this.top !== -1) this.dNext[this.top] = d;
    this.top = d;
    return j;
  }

  private removeDelim(d: number) {
    const prev = this.dPrev[d];
    const next = this.dNext[d];
    if (prev !== -1) this.dNext[prev] = next;
    if (next !== -1) this.dPrev[next] = prev;
    else this.top = prev;
  }

  // CommonMark's emphasis pass over the delimiters above `bottom`.
  private processEmphasis(bottom: number) {
    // Per kind of closer (character, can it open, length mod 3): below where no opener can be.
    const openersBottom = this.openersBottom.fill(-2);
    let closer = this.top === bottom ? -1 : this.top;
    while (closer !== -1 && this.dPrev[closer] !== bottom) closer = this.dPrev[closer];
    while (closer !== -1) {
      if (!this.dClose[closer]) {
        closer = this.dNext[closer];
        continue;
      }
      const char = this.dChar[closer];
      const key = char * 6 + this.dOpen[closer] * 3 + (this.dLength[closer] % 3);
      const floor = openersBottom[key] === -2 ? bottom : openersBottom[key];
      let opener = this.dPrev[closer];
      let found = false;
      while (opener !== -1 && opener !== bottom && opener !== floor) {
        const oddMatch =
          char !== TILDE &&
          (this.dOpen[closer] || this.dClose[opener]) &&
          this.dLength[closer] % 3 !== 0 &&
          (this.dLength[opener] + this.dLength[closer]) % 3 === 0;
        if (this.dChar[opener] === char && this.dOpen[opener] && !oddMatch && (char !== TILDE || this.dCount[opener] === this.dCount[closer])) {
          found = true;
          break;
        }
        opener = this.dPrev[opener];
      }
      const oldCloser = closer;
      if (found) {
        const use = char === TILDE ? 2 : this.dCount[closer] >= 2 && this.dCount[opener] >= 2 ? 2 : 1;
        this.dCount[opener] -= use;
        this.dCount[closer] -= use;
        // The opener's used markers are its last ones, the closer's its first ones.
        this.end[this.dPiece[opener]] -= use;
        this.start[this.dPiece[closer]] += use;
        if (this.matchCount + 3 > this.matches.length) this.matches = grown(this.matches);
        this.matches[this.matchCount++] = this.dPiece[opener];
        this.matches[this.matchCount++] = this.dPiece[closer];
        this.matches[this.matchCount++] = char === TILDE ? STRIKE : use === 2 ? BOLD : ITALIC;
        // Delimiters between the two stay text.
        this.dNext[opener] = closer;
        this.dPrev[closer] = opener;
        if (this.dCount[opener] === 0) this.removeDelim(opener);
        if (this.dCount[closer] === 0) {
          const next = this.dNext[closer];
          this.removeDelim(closer);
          closer = next;
        }
      } else {
        closer = this.dNext[closer];
        openersBottom[key] = this.dPrev[oldCloser];
        if (!this.dOpen[oldCloser]) this.removeDelim(oldCloser);
      }
    }
    while (this.top !== -1 && this.top !== bottom) this.removeDelim(this.top);
  }

  // `]` at `i`: a link or image when an inline destination or a known reference follows.
  private closeBracket(i: number): number {
    const src = this.src;
    if (this.brackets === 0) {
      this.add(TEXT, i, i + 1);
      return i + 1;
    }
    const b = --this.brackets;
    const image = this.bImage[b] === 1;
    const active = image || b >= this.linkFloor;
    this.linkFloor = Math.min(this.linkFloor, b);
    let end = -1;
    let dest: string | undefined;
    if (active && src.charCodeAt(i + 1) === 40) {
      const tail = this.inlineTail(i + 2);
      if (tail) ({ end, dest } = tail);
    }
    if (active && end === -1) {
      const labelEnd = scanLabel(src, i + 1);
      let label: string | undefined;
      if (labelEnd > i + 3) label = src.slice(i + 2, labelEnd - 1);
      else if (!this.bAfter[b] && i - this.bStart[b] <= 999) label = src.slice(this.bStart[b], i);
      const found = label !== undefined && label.trim() !== "" ? this.refs.get(normalizeLabel(label)) : undefined;
      if (found !== undefined) {
        dest = found;
        end = labelEnd >= i + 3 ? labelEnd : i + 1;
      }
    }
    if (end === -1 || dest === undefined) {
      this.add(TEXT, i, i + 1);
      return i + 1;
    }
    this.processEmphasis(this.bDelim[b]);
    const opener = this.bPiece[b];
    // An image is never fetched: its description stays as text. A link whose address is not
    // allowed keeps its text.
    const href = image ? null : linkHref(dest);
    if (href === null) this.end[opener] = this.start[opener];
    else {
      this.kind[opener] = LINK_OPEN;
      this.texts.push(href);
      this.start[opener] = this.texts.length - 1;
      this.add(LINK_CLOSE, 0, 0);
    }
    if (!image) this.linkFloor = this.brackets;
    return end;
  }

  // `(destination "title")` after a link's text, from just inside the parenthesis.
  private inlineTail(i: number): { end: number; dest: string } | null {
    const src = this.src;
    const skip = (k: number) => {
      while (k < src.length && (src[k] === " " || src[k] === "\t" || src[k] === "\n")) k++;
      return k;
    };
    let k = skip(i);
    let dest = "";
    if (src[k] !== ")") {
      const d = scanDestination(src, k);
      if (!d) return null;
      dest = d.dest;
      const afterDest = d.end;
      k = skip(afterDest);
      if (k > afterDest && src[k] !== ")") {
        const t = scanTitle(src, k);
        if (t === -1) return null;
        k = skip(t);
      }
    }
    return src[k] === ")" ? { end: k + 1, dest } : null;
  }

  private addLink(href: string, text: string) {
    this.texts.push(href);
    this.add(LINK_OPEN, this.texts.length - 1, 0);
    this.addOwn(OWN, text);
    this.add(LINK_CLOSE, 0, 0);
  }

  // `<…>` at `i`: an autolink, or raw HTML kept whole as text. Returns the index after it, or -1.
  private angle(i: number): number {
    const src = this.src;
    AUTOLINK.lastIndex = i;
    const auto = AUTOLINK.exec(src);
    if (auto) {
      const inner = auto[1];
      const href = linkHref(/^[a-zA-Z][a-zA-Z0-9+.-]{1,31}:/.test(inner) ? inner : "mailto:" + inner);
      this.flush(i);
      if (href !== null) this.addLink(href, inner);
      else this.addOwn(OWN, inner);
      return i + auto[0].length;
    }
    const close = src.startsWith("<!--", i) ? "-->" : src.startsWith("<?", i) ? "?>" : src.startsWith("<![CDATA[", i) ? "]]>" : ">";
    if (this.lastClose[close] < i) return -1;
    TAG.lastIndex = i;
    const tag = TAG.exec(src);
    if (!tag) return -1;
    this.flush(i);
    this.add(TEXT, i, i + tag[0].length);
    return i + tag[0].length;
  }

  // A www. or http(s):// address written out, at `i` (GFM's address literals).
  private addressLiteral(i: number): number {
    const src = this.src;
    if (i > 0 && !spaceCode(src.charCodeAt(i - 1)) && !"*_~(".includes(src[i - 1])) return -1;
    // The address of a written link that failed (a space in it, say) would be cut short: it stays text.
    if (src[i - 1] === "(" && src[i - 2] === "]") return -1;
    if (!/^(?:www\.|https?:\/\/)/i.test(src.slice(i, i + 8))) return -1;
    // The domain first: a text that fails here costs only its domain, not the path after it.
    DOMAIN.lastIndex = i;
    const domain = DOMAIN.exec(src);
    if (!domain) return -1;
    // A domain has a dot, no empty part, and its last two parts hold no underscore.
    const parts = domain[0].replace(/^https?:\/\//i, "").replace(/\.+$/, "").split(".");
    if (parts.length < 2 || parts.includes("") || parts.slice(-2).some((p) => p.includes("_"))) return -1;
    ADDRESS_REST.lastIndex = DOMAIN.lastIndex;
    const text = trimAddress(src.slice(i, DOMAIN.lastIndex) + ADDRESS_REST.exec(src)![0]);
    const www = /^www\./i.test(text);
    const href = linkHref(www ? "http://" + text : text);
    if (href === null) return -1;
    this.flush(i);
    this.addLink(href, text);
    return i + text.length;
  }

  // A bare e-mail address around the "@" at `i`; its local part is the plain text just before it.
  private emailLiteral(i: number): number {
    const src = this.src;
    let start = i;
    while (start > this.plain && isEmailLocal(src[start - 1])) start--;
    if (start === i) return -1;
    EMAIL_DOMAIN.lastIndex = i + 1;
    const m = EMAIL_DOMAIN.exec(src);
    if (!m) return -1;
    let domain = m[0];
    while (domain.endsWith(".")) domain = domain.slice(0, -1);
    if (/[-_]$/.test(domain) || !domain.includes(".")) return -1;
    const text = src.slice(start, i + 1) + domain;
    const href = linkHref("mailto:" + text);
    if (href === null) return -1;
    this.flush(start);
    this.addLink(href, text);
    return i + 1 + domain.length;
  }

  // The pieces as styled runs.
  runs(): InlineRun[] {
    const src = this.src;
    const size = this.size;
    // How many of each mark start and end at each piece: a mark covers the pieces strictly between
    // its opener and closer.
    let delta: Int32Array | null = null;
    if (this.matchCount) {
      while (this.delta.length < (size + 1) * 3) this.delta = grown(this.delta);
      delta = this.delta.fill(0, 0, (size + 1) * 3);
    }
    for (let m = 0; m < this.matchCount; m += 3) {
      const mark = this.matches[m + 2];
      delta![(this.matches[m] + 1) * 3 + mark]++;
      delta![this.matches[m + 1] * 3 + mark]--;
    }
    const count = [0, 0, 0];
    const runs: InlineRun[] = [];
    let target: InlineRun[] | TextRun[] = runs;
    let lastCode = -1;
    let linkDepth = 0;
    let link: LinkRun | null = null;
    // Source text of neighbouring pieces in one look is sliced once, as one text.
    let from = 0;
    let to = 0;
    let pendingCode = -1;
    const emit = (text: string, code: number) => {
      if (code === lastCode) {
        (target[target.length - 1] as TextRun).text += text;
        return;
      }
      const styles: Styles = {};
      if (code & 1) styles.bold = true;
      if (code & 2) styles.italic = true;
      if (code & 4) styles.strike = true;
      if (code & 8) styles.code = true;
      target.push({ type: "text", text, styles });
      lastCode = code;
    };
    const settle = () => {
      if (to > from) emit(src.slice(from, to), pendingCode);
      from = to = 0;
    };
    for (let p = 0; p < size; p++) {
      if (delta) for (let k = 0; k < 3; k++) count[k] += delta[p * 3 + k];
      const kind = this.kind[p];
      if (kind === LINK_OPEN) {
        settle();
        // A link inside a link (an autolink in a link's text) is text of the outer one.
        if (++linkDepth === 1) {
          link = { type: "link", href: this.texts[this.start[p]], content: [] };
          target = link.content;
          lastCode = -1;
        }
        continue;
      }
      if (kind === LINK_CLOSE) {
        settle();
        if (--linkDepth === 0 && link) {
          if (link.content.length === 0) link.content.push({ type: "text", text: link.href, styles: {} });
          runs.push(link);
          link = null;
          target = runs;
          lastCode = -1;
        }
        continue;
      }
      const code = (count[BOLD] > 0 ? 1 : 0) | (count[ITALIC] > 0 ? 2 : 0) | (count[STRIKE] > 0 ? 4 : 0) | (kind === CODE ? 8 : 0);
      if (kind === TEXT) {
        const start = this.start[p];
        const end = this.end[p];
        if (end <= start) continue;
        if (start === to && code === pendingCode) to = end;
        else {
          settle();
          from = start;
          to = end;
          pendingCode = code;
        }
        continue;
      }
      settle();
      const text = this.texts[this.start[p]];
      if (text !== "") emit(text, code);
    }
    settle();
    return runs;
  }
}

// The styled runs of one block's inline Markdown; `refs` are the document's link definitions.
let parser = new InlineParser();

export function parseInline(text: string, refs: References = new Map()): InlineRun[] {
  const runs = parser.reset(text, refs).parse().runs();
  // The arrays a long text grew are not kept for the next block.
  if (text.length > 65536) parser = new InlineParser();
  return runs;
}

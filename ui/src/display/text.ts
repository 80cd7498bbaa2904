// Texts from outside (the service, downloads, other programs) are shown, never trusted for size.
// A label, a list row or an option shows a few hundred characters at most, so a title of
// megabytes costs no more to draw than a short one; a box of long text keeps its lines but not
// runs of blanks that would only cost layout time. The stored value is never changed: these
// helpers are applied where a text is drawn.

// Characters a label shows; a longer text ends in "…".
export const LABEL_LIMIT = 300;
// Characters of a tooltip that shows what a label cut off.
export const HOVER_LIMIT = 2000;
// The longest run of blanks a box of long text shows.
export const BLANK_RUN_LIMIT = 32;
// Characters (UTF-16 units) a box of long text shows; its layout takes time in proportion, so a
// reply of megabytes would hold the window for seconds. The actions on the text use it whole.
export const LONG_TEXT_LIMIT = 100_000;

const ELLIPSIS = "…";

// White space as JavaScript's \s counts it; a label shows each run of it as one blank.
function isSpace(code: number): boolean {
  return (
    code === 0x20 ||
    (code >= 0x09 && code <= 0x0d) ||
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

// Blanks within a line: everything \s counts except the line breaks.
function isBlank(code: number): boolean {
  return isSpace(code) && code !== 0x0a && code !== 0x0d && code !== 0x0b && code !== 0x0c && code !== 0x2028 && code !== 0x2029;
}

// A text that shows nothing: only white space, control and invisible format characters (a
// zero-width space, a direction mark).
export function showsNothing(text: string): boolean {
  return /^[\s\p{Cc}\p{Cf}\p{Z}]*$/u.test(text);
}

// One line for a label: white space runs become one blank, and at most `limit` characters (code
// points) are kept, the last of them "…" when the text was longer. Reads only as much of the text
// as it keeps, plus the white space it skips.
export function labelText(text: unknown, limit: number = LABEL_LIMIT): string {
  if (typeof text !== "string") return "";
  if (text.length <= limit) {
    let plain = true;
    for (let i = 0; i < text.length && plain; i++) {
      const code = text.charCodeAt(i);
      if (isSpace(code) && (code !== 0x20 || (i > 0 && text.charCodeAt(i - 1) === 0x20))) plain = false;
    }
    if (plain) return text;
  }
  let out = "";
  let kept = 0;
  let i = 0;
  while (i < text.length) {
    const code = text.charCodeAt(i);
    if (isSpace(code)) {
      while (i < text.length && isSpace(text.charCodeAt(i))) i++;
      if (kept === limit) return cutEnd(out);
      out += " ";
      kept++;
      continue;
    }
    const pair = code >= 0xd800 && code <= 0xdbff && i + 1 < text.length;
    const next = pair ? text.charCodeAt(i + 1) : 0;
    const width = pair && next >= 0xdc00 && next <= 0xdfff ? 2 : 1;
    if (kept === limit) return cutEnd(out);
    out += text.slice(i, i + width);
    kept++;
    i += width;
  }
  return out;
}

// Replaces the last kept character by "…".
function cutEnd(out: string): string {
  const last = out.charCodeAt(out.length - 1);
  const width = last >= 0xdc00 && last <= 0xdfff && out.length > 1 ? 2 : 1;
  return out.slice(0, out.length - width) + ELLIPSIS;
}

// What a cut label shows and, when it was cut, the longer text for its tooltip.
export function label(text: unknown, limit: number = LABEL_LIMIT): { text: string; title: string | undefined } {
  const shown = labelText(text, limit);
  const whole = labelText(text, Math.max(limit, HOVER_LIMIT));
  return { text: shown, title: whole !== shown ? whole : undefined };
}

// A box of long text (white-space: pre-wrap): lines stay as they are, but a run of blanks longer
// than BLANK_RUN_LIMIT is shown that long.
export function collapseBlankRuns(text: string): string {
  let out = "";
  let from = 0;
  let i = 0;
  while (i < text.length) {
    if (!isBlank(text.charCodeAt(i))) {
      i++;
      continue;
    }
    const start = i;
    while (i < text.length && isBlank(text.charCodeAt(i))) i++;
    if (i - start > BLANK_RUN_LIMIT) {
      out += text.slice(from, start + BLANK_RUN_LIMIT);
      from = i;
    }
  }
  return from === 0 ? text : out + text.slice(from);
}

// What a box of long text shows: `collapseBlankRuns`, then at most LONG_TEXT_LIMIT characters and
// a line saying how much more the text holds.
export function longText(text: string): string {
  const shown = collapseBlankRuns(text);
  if (shown.length <= LONG_TEXT_LIMIT) return shown;
  let end = LONG_TEXT_LIMIT;
  const last = shown.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  let more = 0;
  for (let i = end; i < shown.length; i++) {
    const code = shown.charCodeAt(i);
    if (code < 0xdc00 || code > 0xdfff) more++;
  }
  return `${shown.slice(0, end)}…\n\n(${more.toLocaleString("en-US")} more characters not shown)`;
}

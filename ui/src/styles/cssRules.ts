// Build-time help for third-party style sheets (used by vite.config.ts): drops selectors from a
// style sheet's rules, inside @media, @supports, @layer and @container blocks too. A rule left with
// no selector goes; every other character of the sheet stays as it was.

const GROUPS = /^@(media|supports|layer|container|document)\b/i;

// The end of the string, comment or bracketed part starting at `i`, or i + 1 for any other character.
function skip(css: string, i: number): number {
  const c = css[i];
  if (c === '"' || c === "'") {
    let j = i + 1;
    while (j < css.length && css[j] !== c) j += css[j] === "\\" ? 2 : 1;
    return Math.min(j + 1, css.length);
  }
  if (c === "/" && css[i + 1] === "*") {
    const end = css.indexOf("*/", i + 2);
    return end < 0 ? css.length : end + 2;
  }
  if (c === "(" || c === "[") {
    const close = c === "(" ? ")" : "]";
    let j = i + 1;
    while (j < css.length && css[j] !== close) j = skip(css, j);
    return Math.min(j + 1, css.length);
  }
  return i + 1;
}

// The index just past the "}" closing the block whose "{" is at `open`.
function blockEnd(css: string, open: number): number {
  let depth = 0;
  for (let i = open; i < css.length; ) {
    if (css[i] === "{") depth++;
    else if (css[i] === "}" && --depth === 0) return i + 1;
    i = css[i] === "{" || css[i] === "}" ? i + 1 : skip(css, i);
  }
  return css.length;
}

// The selectors of a rule's prelude, split at the commas outside brackets.
function selectorsOf(prelude: string): string[] {
  const out: string[] = [];
  let from = 0;
  for (let i = 0; i < prelude.length; ) {
    if (prelude[i] === ",") {
      out.push(prelude.slice(from, i));
      from = ++i;
    } else i = skip(prelude, i);
  }
  out.push(prelude.slice(from));
  return out;
}

export function withoutSelectors(css: string, drop: (selector: string) => boolean): { css: string; dropped: number } {
  let dropped = 0;
  let out = "";
  let i = 0;
  let start = 0;
  while (i < css.length) {
    const c = css[i];
    if (c === ";" || c === "}") {
      // A statement (@import, @charset) or a stray closing brace: kept as it is.
      i++;
      out += css.slice(start, i);
      start = i;
    } else if (c === "{") {
      const end = blockEnd(css, i);
      const prelude = css.slice(start, i);
      const body = css.slice(i, end);
      const head = prelude.trim();
      if (GROUPS.test(head)) {
        const inner = withoutSelectors(body.slice(1, -1), drop);
        dropped += inner.dropped;
        out += `${prelude}{${inner.css}}`;
      } else if (head.startsWith("@")) {
        out += prelude + body;
      } else {
        const selectors = selectorsOf(prelude);
        const kept = selectors.filter((s) => !drop(s.replace(/\/\*[\s\S]*?\*\//g, "").trim()));
        dropped += selectors.length - kept.length;
        if (kept.length === selectors.length) out += prelude + body;
        else if (kept.length > 0) out += kept.join(",") + body;
      }
      i = start = end;
    } else i = skip(css, i);
  }
  out += css.slice(start);
  return { css: out, dropped };
}

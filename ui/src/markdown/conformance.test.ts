// The safe import read side by side with the CommonMark reference parser: both reduced to what the
// editor holds (block kinds, nesting, text, marks, link targets) under the import's own rules: raw
// HTML as text, images as their description, only http, https and mailto links.
import type { PartialBlock } from "@blocknote/core";
import { Parser, type Node } from "commonmark";
import { tests } from "commonmark-spec";
import { describe, expect, it } from "vitest";
import { markdownToBlocks, safeHref } from ".";

type Styles = { bold?: boolean; italic?: boolean; code?: boolean; strike?: boolean };
type Run = { text: string; styles: Styles; href?: string };

// Runs as one text: marks as <bold+italic>…</>, links as {href:…}; neighbours of the same look merged.
function spell(runs: Run[]): string {
  const merged: Run[] = [];
  for (const run of runs) {
    const last = merged[merged.length - 1];
    const marks = (s: Styles) => Object.keys(s).filter((k) => s[k as keyof Styles]).sort().join("+");
    if (last && last.href === run.href && marks(last.styles) === marks(run.styles)) last.text += run.text;
    else if (run.text !== "") merged.push({ ...run });
  }
  let out = "";
  for (let i = 0; i < merged.length; ) {
    const href = merged[i].href;
    let inner = "";
    for (; i < merged.length && merged[i].href === href; i++) {
      const marks = Object.keys(merged[i].styles).filter((k) => merged[i].styles[k as keyof Styles]).sort().join("+");
      inner += marks ? `<${marks}>${merged[i].text}</>` : merged[i].text;
    }
    out += href === undefined ? inner : `{${href}:${inner}}`;
  }
  return out;
}

// The editor's blocks, as lines "type[props] text", children indented.
function ours(blocks: PartialBlock[], indent = ""): string[] {
  return blocks.flatMap((block) => {
    const b = block as { type: string; props?: Record<string, unknown>; content?: unknown; children?: PartialBlock[] };
    let text = "";
    if (Array.isArray(b.content)) {
      const runs: Run[] = [];
      for (const part of b.content as { type: string; text?: string; styles?: Styles; href?: string; content?: { text: string; styles: Styles }[] }[]) {
        if (part.type === "link") for (const c of part.content ?? []) runs.push({ text: c.text, styles: c.styles, href: part.href });
        else runs.push({ text: part.text ?? "", styles: part.styles ?? {} });
      }
      text = spell(runs);
    } else if (b.content && typeof b.content === "object") {
      text = (b.content as { rows: { cells: unknown[][] }[] }).rows
        .map((r) => r.cells.map((c) => spell((c as Run[]).map((x) => ({ text: x.text, styles: x.styles ?? {} })))).join(" | "))
        .join(" / ");
    }
    const props = b.props && Object.keys(b.props).length ? JSON.stringify(b.props) : "";
    return [`${indent}${b.type}${props} ${text}`, ...ours(b.children ?? [], indent + "  ")];
  });
}

const children = (node: Node) => {
  const out: Node[] = [];
  for (let c = node.firstChild; c; c = c.next) out.push(c);
  return out;
};

// The reference's inline tree as runs, under the same rules.
function refRuns(node: Node, styles: Styles = {}, href?: string, out: Run[] = []): Run[] {
  for (const c of children(node)) {
    switch (c.type) {
      case "text":
      case "html_inline":
        out.push({ text: c.literal ?? "", styles, href });
        break;
      case "softbreak":
      case "linebreak":
        out.push({ text: "\n", styles, href });
        break;
      case "code":
        out.push({ text: c.literal ?? "", styles: { ...styles, code: true }, href });
        break;
      case "emph":
        refRuns(c, { ...styles, italic: true }, href, out);
        break;
      case "strong":
        refRuns(c, { ...styles, bold: true }, href, out);
        break;
      case "image":
        refRuns(c, styles, href, out);
        break;
      case "link": {
        const safe = href === undefined ? safeHref(c.destination ?? "") : null;
        const start = out.length;
        refRuns(c, styles, safe ?? href, out);
        // A safe link with no words shows its address.
        if (safe !== null && out.length === start) out.push({ text: safe, styles, href: safe });
        break;
      }
    }
  }
  return out;
}

// The reference's blocks mapped the way the import maps its own tree to editor blocks.
function reference(nodes: Node[], indent = ""): string[] {
  return nodes.flatMap((node): string[] => {
    switch (node.type) {
      case "paragraph":
        return [`${indent}paragraph ${spell(refRuns(node))}`];
      case "html_block":
        return [`${indent}paragraph ${(node.literal ?? "").replace(/\n$/, "")}`];
      case "heading":
        return [`${indent}heading{"level":${Math.min(node.level, 3)}} ${spell(refRuns(node))}`];
      case "code_block":
        return [`${indent}codeBlock{"language":""} ${spell([{ text: (node.literal ?? "").replace(/\n$/, ""), styles: {} }])}`];
      case "thematic_break":
        return [`${indent}divider `];
      case "block_quote":
        return children(node).flatMap((c) =>
          c.type === "paragraph" || c.type === "heading" ? [`${indent}quote ${spell(refRuns(c))}`] : reference([c], indent),
        );
      case "list":
        return children(node).flatMap((item, index) => {
          const [first, ...rest] = children(item);
          const lead = first && first.type === "paragraph" ? first : undefined;
          const type = node.listType === "ordered" ? "numberedListItem" : "bulletListItem";
          const props = node.listType === "ordered" && index === 0 && node.listStart !== 1 ? JSON.stringify({ start: node.listStart }) : "";
          return [`${indent}${type}${props} ${lead ? spell(refRuns(lead)) : ""}`, ...reference(lead ? rest : children(item), indent + "  ")];
        });
      default:
        return [];
    }
  });
}

// Code blocks' languages are compared apart from this table: only the block's text counts here.
const withoutLanguage = (lines: string[]) => lines.map((l) => l.replace(/^(\s*codeBlock)\{"language":"[^"]*"\}/, '$1{"language":""}'));

// Examples where the import departs from the reference on purpose, with the reason.
const DEPARTURES: Record<number, string> = {
  608: "GFM: an address written out after a space is a link, here inside < >",
  611: "GFM: an address written out is a link",
  612: "GFM: a bare e-mail address is a link",
};

const RAW_HTML = new Set(["HTML blocks", "Raw HTML"]);
const examples = tests.filter((t) => !RAW_HTML.has(t.section));

describe("CommonMark examples read as the reference reads them", () => {
  const parser = new Parser();
  it.each(examples.map((t) => [t.number, t.section, t.markdown] as const))("example %i (%s)", (number, _section, markdown) => {
    const got = withoutLanguage(ours(markdownToBlocks(markdown)));
    const want = withoutLanguage(reference(children(parser.parse(markdown))));
    if (number in DEPARTURES) expect(got).not.toEqual(want);
    else expect(got).toEqual(want);
  });
});

// GFM's extensions, which the reference parser does not read: each case's result as GFM gives it.
const GFM: [string, string, string[]][] = [
  ["table", "| foo | bar |\n| --- | --- |\n| baz | bim |", ["table foo | bar / baz | bim"]],
  ["table without outer pipes, aligned", "| abc | defghi |\n:-: | -----------:\nbar | baz", ["table abc | defghi / bar | baz"]],
  ["escaped pipes in cells", "| f\\|oo  |\n| ------ |\n| b `\\|` az |\n| b **\\|** im |", ["table f|oo / b <code>|</> az / b <bold>|</> im"]],
  ["a quote ends a table", "| abc | def |\n| --- | --- |\n| bar | baz |\n> bar", ["table abc | def / bar | baz", "quote bar"]],
  ["a line without a pipe", "| abc | def |\n| --- | --- |\n| bar | baz |\nbar\n\nbar", ["table abc | def / bar | baz / bar | ", "paragraph bar"]],
  ["delimiter row of another width: no table", "| abc | def |\n| --- |\n| bar |", ["paragraph | abc | def |\n| --- |\n| bar |"]],
  ["rows padded and cut", "| abc | def |\n| --- | --- |\n| bar |\n| bar | baz | boo |", ["table abc | def / bar |  / bar | baz"]],
  ["header only", "| abc | def |\n| --- | --- |", ["table abc | def"]],
  ["task list", "- [ ] foo\n- [x] bar", ['checkListItem{"checked":false} foo', 'checkListItem{"checked":true} bar']],
  [
    "nested task list",
    "- [x] foo\n  - [ ] bar\n  - [x] baz\n- [ ] bim",
    ['checkListItem{"checked":true} foo', '  checkListItem{"checked":false} bar', '  checkListItem{"checked":true} baz', 'checkListItem{"checked":false} bim'],
  ],
  ["strikethrough", "~~Hi~~ Hello, ~there~ world!", ["paragraph <strike>Hi</> Hello, <strike>there</> world!"]],
  ["strikethrough within a paragraph only", "This ~~has a\n\nnew paragraph~~.", ["paragraph This ~~has a", "paragraph new paragraph~~."]],
  ["three tildes", "This will ~~~not~~~ strike.", ["paragraph This will ~~~not~~~ strike."]],
  ["www. address", "www.commonmark.org", ["paragraph {http://www.commonmark.org/:www.commonmark.org}"]],
  ["www. address with a path", "Visit www.commonmark.org/help for more information.", ["paragraph Visit {http://www.commonmark.org/help:www.commonmark.org/help} for more information."]],
  [
    "trailing full stop",
    "Visit www.commonmark.org.\n\nVisit www.commonmark.org/a.b.",
    ["paragraph Visit {http://www.commonmark.org/:www.commonmark.org}.", "paragraph Visit {http://www.commonmark.org/a.b:www.commonmark.org/a.b}."],
  ],
  [
    "parentheses",
    "www.google.com/search?q=Markup+(business)\n\nwww.google.com/search?q=Markup+(business)))\n\n(www.google.com/search?q=Markup+(business))\n\n(www.google.com/search?q=Markup+(business)",
    [
      "paragraph {http://www.google.com/search?q=Markup+(business):www.google.com/search?q=Markup+(business)}",
      "paragraph {http://www.google.com/search?q=Markup+(business):www.google.com/search?q=Markup+(business)}))",
      "paragraph ({http://www.google.com/search?q=Markup+(business):www.google.com/search?q=Markup+(business)})",
      "paragraph ({http://www.google.com/search?q=Markup+(business):www.google.com/search?q=Markup+(business)}",
    ],
  ],
  ["parentheses inside", "www.google.com/search?q=(business))+ok", ["paragraph {http://www.google.com/search?q=(business))+ok:www.google.com/search?q=(business))+ok}"]],
  [
    "a trailing entity-like text",
    "www.google.com/search?q=commonmark&hl=en\n\nwww.google.com/search?q=commonmark&hl;",
    [
      "paragraph {http://www.google.com/search?q=commonmark&hl=en:www.google.com/search?q=commonmark&hl=en}",
      "paragraph {http://www.google.com/search?q=commonmark:www.google.com/search?q=commonmark}&hl;",
    ],
  ],
  ["< ends an address", "www.commonmark.org/he<lp", ["paragraph {http://www.commonmark.org/he:www.commonmark.org/he}<lp"]],
  [
    "http addresses",
    "http://commonmark.org\n\n(Visit https://encrypted.google.com/search?q=Markup+(business))",
    [
      "paragraph {http://commonmark.org/:http://commonmark.org}",
      "paragraph (Visit {https://encrypted.google.com/search?q=Markup+(business):https://encrypted.google.com/search?q=Markup+(business)})",
    ],
  ],
  ["e-mail address", "foo@bar.baz", ["paragraph {mailto:foo@bar.baz:foo@bar.baz}"]],
  [
    "e-mail address with + in the wrong place",
    "hello@mail+xyz.example isn't valid, but hello+xyz@mail.example is.",
    ["paragraph hello@mail+xyz.example isn't valid, but {mailto:hello+xyz@mail.example:hello+xyz@mail.example} is."],
  ],
  [
    "e-mail address endings",
    "a.b-c_d@a.b\n\na.b-c_d@a.b.\n\na.b-c_d@a.b-\n\na.b-c_d@a.b_",
    ["paragraph {mailto:a.b-c_d@a.b:a.b-c_d@a.b}", "paragraph {mailto:a.b-c_d@a.b:a.b-c_d@a.b}.", "paragraph a.b-c_d@a.b-", "paragraph a.b-c_d@a.b_"],
  ],
  [
    "an address in a link's text belongs to the link",
    "[see www.example.com](https://a.example/)",
    ["paragraph {https://a.example/:see www.example.com}"],
  ],
  [
    "a written link whose address has a space",
    "[Meeting notes](https://drive.example.com/My Notes.docx)",
    ["paragraph [Meeting notes]({https://drive.example.com/My:https://drive.example.com/My} Notes.docx)"],
  ],
  ["an unsafe scheme is never an address literal", "javascript:alert(1) data:text/html,x", ["paragraph javascript:alert(1) data:text/html,x"]],
];

// Where the import departs from GFM on purpose, with the reason.
const GFM_DEPARTURES: Record<string, string> = {
  "a line without a pipe": "a line without a pipe ends the table: prose after a table is not swallowed into a row",
  strikethrough: "a single ~ is not strikethrough: notes write ~5 min and ~/path far more often than ~struck~ text",
  "a written link whose address has a space": "the cut-short address of a failed written link is not linked: it would point somewhere else",
};

describe("GFM examples", () => {
  it.each(GFM)("%s", (name, markdown, gfm) => {
    const got = ours(markdownToBlocks(markdown));
    if (name in GFM_DEPARTURES) expect(got).not.toEqual(gfm);
    else expect(got).toEqual(gfm);
  });
});

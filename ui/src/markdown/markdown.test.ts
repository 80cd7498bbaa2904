import { BlockNoteEditor, type PartialBlock } from "@blocknote/core";
import { afterEach, describe, expect, it, vi } from "vitest";
import { markdownToBlocks, safeHref } from ".";
import { LONG_BLOCK_CHARS } from "./longBlocks";
import { allText, shape, type Shape } from "../testing/blockShape";

describe("markdown to blocks", () => {
  it.each<[string, string, Shape[]]>([
    ["headings, deeper levels as level 3", "# One\n## Two\n#### Four ##", [["heading", "One", [], { level: 1 }], ["heading", "Two", [], { level: 2 }], ["heading", "Four", [], { level: 3 }]]],
    ["setext headings", "Title\n===\n\nSub\n---", [["heading", "Title", [], { level: 1 }], ["heading", "Sub", [], { level: 2 }]]],
    ["inline marks", "**b** *i* ~~s~~ `c` ***bi*** __u__ a_b_c", [["paragraph", "<bold>b</> <italic>i</> <strike>s</> <code>c</> <bold+italic>bi</> <bold>u</> a_b_c"]]],
    ["nested marks and escapes", "**a *b* `c`** \\*not\\*", [["paragraph", "<bold>a </><bold+italic>b</><bold> </><bold+code>c</> *not*"]]],
    ["unclosed markers stay text", "**open *also [x] `tick", [["paragraph", "**open *also [x] `tick"]]],
    ["entities as the characters they stand for", "&lt;b&gt; &amp; &#65;&#x42; &#0; &bogus;", [["paragraph", "<b> & AB \ufffd &bogus;"]]],
    ["line breaks inside a paragraph", "one  \ntwo\nthree", [["paragraph", "one\ntwo\nthree"]]],
    [
      "links of allowed schemes, autolinks and bare addresses",
      "[site](https://a.example/p?q=1 \"t\") <mailto:x@y.example> <x@y.example> see http://b.example/x.",
      [["paragraph", "{https://a.example/p?q=1:site} {mailto:x@y.example:mailto:x@y.example} {mailto:x@y.example:x@y.example} see {http://b.example/x:http://b.example/x}."]],
    ],
    ["other links keep only their text", "[a](javascript:alert(1)) [b](/local) [c](data:text/html,x) [d](JaVaScRiPt:x)", [["paragraph", "a b c d"]]],
    ["images become their description", "before ![a *logo*](https://t.example/p.png) after", [["paragraph", "before a <italic>logo</> after"]]],
    [
      "nested lists of every kind",
      "- a\n  - b\n    1. c\n- [x] done\n- [ ] todo\n\n3. three\n4. four",
      [
        ["bulletListItem", "a", [["bulletListItem", "b", [["numberedListItem", "c"]]]]],
        ["checkListItem", "done", [], { checked: true }],
        ["checkListItem", "todo", [], { checked: false }],
        ["numberedListItem", "three", [], { start: 3 }],
        ["numberedListItem", "four"],
      ],
    ],
    ["list item with a second paragraph and lazy line", "- first\nlazy\n\n  second", [["bulletListItem", "first\nlazy", [["paragraph", "second"]]]]],
    ["quotes, nested", "> said\n> more\n>\n> > inner\n\nafter", [["quote", "said\nmore"], ["quote", "inner"], ["paragraph", "after"]]],
    ["fenced and indented code", "```TS\nlet a = '<b>';\n\n```\n\n    raw <i>\n    two", [["codeBlock", "let a = '<b>';\n", [], { language: "ts" }], ["codeBlock", "raw <i>\ntwo", [], { language: "" }]]],
    ["tables, short rows padded, escaped pipes", "| a | b |\n|---|:-:|\n| 1 \\| x | **2** |\n| 3 |", [["table", "a|b/1 | x|<bold>2</>/3|"]]],
    ["rules", "a\n\n***\n\nb", [["paragraph", "a"], ["divider", ""], ["paragraph", "b"]]],
    // Answers as assistants write them, each once read wrongly.
    ["a code span inside emphasis", "*Only `*.md` files are indexed*", [["paragraph", "<italic>Only </><code+italic>*.md</><italic> files are indexed</>"]]],
    [
      "reference links cite sources; their definitions are not text",
      'Per [the brief][1], see [Tracker] and [1].\n\n[1]: https://docs.example.com/brief "Brief"\n[tracker]: <https://t.example.com/a b>',
      [["paragraph", "Per {https://docs.example.com/brief:the brief}, see {https://t.example.com/a%20b:Tracker} and {https://docs.example.com/brief:1}."]],
    ],
    ["a reference to an unsafe address keeps its text", "[run][x]\n\n[x]: javascript:alert(1)", [["paragraph", "run"]]],
    [
      "emphasis closing together",
      "**a *b***\n*a **b***\n***a** b*",
      [["paragraph", "<bold>a </><bold+italic>b</>\n<italic>a </><bold+italic>b</>\n<bold+italic>a</><italic> b</>"]],
    ],
    ["underscores inside words", "use snake_case_names and __init__ files, _really_", [["paragraph", "use snake_case_names and <bold>init</> files, <italic>really</>"]]],
    ["named entities of the whole table", "&mdash; &rarr; &copy; &euro; &hellip; &ndash; &CounterClockwiseContourIntegral; &copy", [["paragraph", "— → © € … – ∳ &copy"]]],
    [
      "link addresses with spaces only inside < >",
      "[Notes](<https://drive.example.com/My Notes.docx>) and [Notes](https://drive.example.com/My Notes.docx)",
      [["paragraph", "{https://drive.example.com/My%20Notes.docx:Notes} and [Notes](https://drive.example.com/My Notes.docx)"]],
    ],
    ["a rule with the list's own marker", "* one\n* two\n* * *\nafter", [["bulletListItem", "one"], ["bulletListItem", "two"], ["divider", ""], ["paragraph", "after"]]],
    [
      "www. and e-mail addresses",
      "Mail ops@example.com or see www.example.org/help. Not javascript:alert(1)@x or www.evil_site.com",
      [["paragraph", "Mail {mailto:ops@example.com:ops@example.com} or see {http://www.example.org/help:www.example.org/help}. Not javascript:alert(1)@x or www.evil_site.com"]],
    ],
  ])("%s", (_name, markdown, expected) => {
    expect(shape(markdownToBlocks(markdown))).toEqual(expected);
  });

  it.each([
    ["https://a.example/x", "https://a.example/x"],
    ["  mailto:a@b.example ", "mailto:a@b.example"],
    ["javascript:alert(1)", null],
    ["java\tscript:alert(1)", null],
    ["\u0001javascript:alert(1)", null],
    ["vbscript:x", null],
    ["data:text/html,<script>", null],
    ["file:///etc/passwd", null],
    ["//evil.example/x", null],
    ["brimnote://x", null],
  ])("link address %j → %j", (raw, expected) => {
    expect(safeHref(raw)).toBe(expected);
  });
});

// Payloads a hostile service could put in its Markdown; each also sits in a list item, a nested
// list item, a table cell, a quote and a heading.
const BEACON = "http://127.0.0.1:9/beacon";
const PAYLOADS = [
  `<img src=x onerror="window.__pwned=1">`,
  `<img src="${BEACON}">`,
  `<video src=x onerror="window.__pwned=1"></video>`,
  `<audio src="${BEACON}" autoplay></audio>`,
  `<script>window.__pwned=1</script>`,
  `<iframe src="${BEACON}"></iframe>`,
  `<svg onload="window.__pwned=1"><circle/></svg>`,
  `<a href="javascript:window.__pwned=1">click</a>`,
  `[click](javascript:window.__pwned=1)`,
  `![remote](${BEACON})`,
  `<object data="${BEACON}"></object>`,
  `<style>@import url(${BEACON});</style>`,
  `<div style="background:url(${BEACON})">x</div>`,
  `<details open ontoggle="window.__pwned=1">`,
];

const PLACES: [string, (p: string) => string][] = [
  ["paragraph", (p) => p],
  ["list item", (p) => `- ${p}`],
  ["nested list item", (p) => `- top\n  - ${p}\n    1. ${p}`],
  ["task item", (p) => `- [ ] ${p}`],
  ["table cell", (p) => `| h |\n|---|\n| ${p.replace(/\|/g, "\\|")} |`],
  ["quote", (p) => `> ${p}`],
  ["heading", (p) => `## ${p}`],
];

const ALLOWED_TYPES = new Set(["paragraph", "heading", "bulletListItem", "numberedListItem", "checkListItem", "quote", "codeBlock", "table", "divider"]);

function checkBlocks(blocks: unknown[]) {
  for (const block of blocks as { type: string; children?: unknown[] }[]) {
    expect(ALLOWED_TYPES.has(block.type)).toBe(true);
    checkBlocks(block.children ?? []);
  }
  JSON.stringify(blocks, (key, value) => {
    if (key === "href") expect(value).toMatch(/^(https?|mailto):/);
    if (key === "styles") for (const style of Object.keys(value)) expect(["bold", "italic", "strike", "code"]).toContain(style);
    return value;
  });
}

describe("hostile Markdown", () => {
  afterEach(() => {
    delete (window as { __pwned?: number }).__pwned;
  });

  // Every way the page could build DOM or reach the network.
  function watch() {
    const doc = Document.prototype;
    return [
      vi.spyOn(doc, "createElement"),
      vi.spyOn(doc, "createElementNS"),
      vi.spyOn(doc, "importNode"),
      vi.spyOn(doc, "adoptNode"),
      vi.spyOn(DOMParser.prototype, "parseFromString"),
      vi.spyOn(DOMImplementation.prototype, "createHTMLDocument"),
      vi.spyOn(Range.prototype, "createContextualFragment"),
      vi.spyOn(XMLHttpRequest.prototype, "open"),
      vi.spyOn(globalThis, "fetch").mockRejectedValue(new Error("no network")),
    ];
  }

  const cases = PLACES.flatMap(([place, wrap]) => PAYLOADS.map((payload) => [place, payload, wrap(payload)] as const));

  it.each(cases)("%s holding %s arrives as text, without DOM or fetch", (_place, payload, markdown) => {
    const spies = watch();
    const blocks = markdownToBlocks(markdown);
    for (const spy of spies) expect(spy).not.toHaveBeenCalled();
    checkBlocks(blocks);
    // Raw HTML is kept as the text it is; Markdown images and unsafe links keep their words.
    const words = payload.startsWith("<") ? payload.replace(/\\\|/g, "|") : payload.startsWith("!") ? "remote" : "click";
    expect(allText(blocks)).toContain(words);
  });

  it("puts the blocks into the editor with no element, request or script from the text", () => {
    const editor = BlockNoteEditor.create();
    const host = document.createElement("div");
    document.body.append(host);
    editor.mount(host);
    const fetchSpy = vi.spyOn(globalThis, "fetch").mockRejectedValue(new Error("no network"));
    const markdown = PLACES.flatMap(([, wrap]) => PAYLOADS.map(wrap)).join("\n\n");
    editor.replaceBlocks(editor.document, markdownToBlocks(markdown));
    expect(host.querySelector("img, video, audio, script, iframe, svg, object, style, details, a[href^='javascript']")).toBeNull();
    expect(host.textContent).toContain(`<img src=x onerror="window.__pwned=1">`);
    expect(fetchSpy).not.toHaveBeenCalled();
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
    editor.unmount();
    host.remove();
  });

  it("the editor's own Markdown import builds DOM from the text, which is why it is not used", () => {
    const editor = BlockNoteEditor.create();
    const created = vi.spyOn(Document.prototype, "createElement");
    editor.tryParseMarkdownToBlocks(`- <img src=x onerror="window.__pwned=1">`);
    expect(created.mock.calls.some(([tag]) => tag === "li" || tag === "div")).toBe(true);
  });

  it.each([
    ["unclosed emphasis", "*a ".repeat(400_000)],
    ["unclosed brackets", "[a".repeat(500_000) + "]("],
    ["backtick runs", "`a ``b ".repeat(200_000)],
    ["deep quotes", "> ".repeat(50_000)],
    ["deep lists", Array.from({ length: 2_000 }, (_, i) => " ".repeat(i * 2) + "- x").join("\n")],
    ["deep emphasis", "*_".repeat(100_000) + "x" + "_*".repeat(100_000)],
    ["a huge line", "x".repeat(4_000_000)],
  ])("%s: finishes and keeps the text", (_name, markdown) => {
    const blocks = markdownToBlocks(markdown + " tail");
    expect(allText(blocks)).toContain("tail");
  });
});

describe("a block of text too long for one block", () => {
  const words = (n: number) => Array.from({ length: n }, (_, i) => `word${i}`).join(" ");
  const texts = (blocks: PartialBlock[]) => blocks.map((b) => allText((b as { content?: unknown }).content));
  const lengths = (blocks: PartialBlock[]) => texts(blocks).map((t) => t.length);

  it("is cut after a blank into blocks of its kind, none over the limit, and no character is lost", () => {
    const paragraph = words(12_000);
    const blocks = markdownToBlocks(`before\n\n${paragraph}\n\n> ${paragraph}\n\nafter`);
    const kinds = blocks.map((b) => b.type);
    expect(kinds[0]).toBe("paragraph");
    expect(kinds.at(-1)).toBe("paragraph");
    expect(kinds.filter((k) => k === "quote").length).toBeGreaterThan(2);
    expect(Math.max(...lengths(blocks))).toBeLessThanOrEqual(LONG_BLOCK_CHARS);
    const quotes = blocks.filter((b) => b.type === "quote");
    expect(texts(quotes).join("")).toBe(paragraph);
    expect(texts(quotes).slice(0, -1).every((t) => t.endsWith(" "))).toBe(true);
    expect(allText(blocks)).toBe(`before${paragraph}${paragraph}after`);
  });

  it("is cut at the limit where it has no blank, never inside a surrogate pair", () => {
    const word = "ab".repeat(LONG_BLOCK_CHARS) + "😀".repeat(LONG_BLOCK_CHARS);
    const blocks = markdownToBlocks(word);
    expect(allText(blocks)).toBe(word);
    for (const t of texts(blocks)) {
      expect(t.length).toBeLessThanOrEqual(LONG_BLOCK_CHARS);
      expect(/^[\udc00-\udfff]|[\ud800-\udbff]$/.test(t)).toBe(false);
    }
  });

  it("keeps a link's address and marks in both parts, a heading goes on in paragraphs, a list item inside itself", () => {
    const text = words(8_000);
    const linked = markdownToBlocks(`[**${text}**](https://example.com/x)`);
    expect(linked.length).toBeGreaterThan(1);
    for (const block of linked) {
      const [run] = (block as { content: { type: string; href: string; content: { styles: object }[] }[] }).content;
      expect(run.type).toBe("link");
      expect(run.href).toBe("https://example.com/x");
      expect(run.content[0].styles).toEqual({ bold: true });
    }
    const heading = markdownToBlocks(`# ${text}`);
    expect(heading.length).toBeGreaterThan(1);
    expect(heading.map((b) => b.type)).toEqual(["heading", ...heading.slice(1).map(() => "paragraph")]);
    expect(allText(heading)).toBe(text);
    const [item, next] = markdownToBlocks(`- ${text}\n  - child\n- next`);
    expect(next.type).toBe("bulletListItem");
    const inside = (item as { children: PartialBlock[] }).children;
    expect(inside.at(-1)!.type).toBe("bulletListItem");
    expect(inside.slice(0, -1).every((b) => b.type === "paragraph")).toBe(true);
    expect(allText([item])).toBe(`${text}child`);
  });

  it("cuts a text of many short runs where they fall, each run's marks kept on both sides of a cut", () => {
    // 11 characters a group, so the cuts land inside runs as well as between them.
    const source = Array.from({ length: 9_000 }, (_, i) => `**b${i % 10}** \`c${i % 10}\` *i* `).join("");
    const [block, ...more] = markdownToBlocks(source);
    expect(more.length).toBeGreaterThan(1);
    const blocks = [block, ...more];
    expect(Math.max(...lengths(blocks))).toBeLessThanOrEqual(LONG_BLOCK_CHARS);
    const plain = Array.from({ length: 9_000 }, (_, i) => `b${i % 10} c${i % 10} i `).join("").trimEnd();
    // Compared as a flag: a difference would print megabytes.
    expect(allText(blocks) === plain).toBe(true);
    for (const b of blocks)
      for (const run of (b as { content: { text: string; styles: Record<string, boolean> }[] }).content) {
        const kind = run.text.trim()[0];
        if (kind === "b") expect(run.styles).toEqual({ bold: true });
        if (kind === "c") expect(run.styles).toEqual({ code: true });
        if (kind === "i") expect(run.styles).toEqual({ italic: true });
      }
  });

  it("cuts code after a line", () => {
    const code = Array.from({ length: 3_000 }, (_, i) => `const line${i} = ${i};`).join("\n");
    const blocks = markdownToBlocks("```ts\n" + code + "\n```");
    expect(blocks.every((b) => b.type === "codeBlock" && (b.props as { language: string }).language === "ts")).toBe(true);
    expect(texts(blocks).slice(0, -1).every((t) => t.endsWith("\n"))).toBe(true);
    expect(texts(blocks).join("")).toBe(code);
  });
});

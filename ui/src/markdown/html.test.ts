import { afterEach, describe, expect, it, vi } from "vitest";
import { htmlToBlocks } from "./html";
import { allText, shape, type Shape } from "../testing/blockShape";

// What browsers and word processors put on the clipboard as text/html, cut down to what matters but
// kept in their own shape: Chromium's inline computed styles and <meta charset>, Firefox's fragment
// markers, Google Docs' bold wrapper and per-run styles, LibreOffice's <font> and classes, Word's
// list paragraphs.
const CHROMIUM_STYLE =
  "box-sizing: border-box; color: rgb(31, 35, 40); font-family: -apple-system, BlinkMacSystemFont, &quot;Segoe UI&quot;, sans-serif; " +
  "font-size: 16px; font-style: normal; font-variant-ligatures: normal; font-weight: 400; letter-spacing: normal; orphans: 2; " +
  "text-align: start; text-indent: 0px; text-transform: none; widows: 2; word-spacing: 0px; white-space: normal; background-color: rgb(255, 255, 255);";

const CHROMIUM_PAGE =
  `<meta charset='utf-8'><h2 style="${CHROMIUM_STYLE.replace("font-weight: 400", "font-weight: 600")} margin-top: 24px;">Install</h2>` +
  `<p style="${CHROMIUM_STYLE}">Run <code style="padding: 0.2em 0.4em; font-family: ui-monospace, monospace;">npm ci</code> first,\n then read the ` +
  `<a href="https://docs.example.com/guide" style="color: rgb(9, 105, 218); text-decoration: underline;">guide</a>. It is <em>not</em> optional ` +
  `and <strong style="font-weight: 600;">must</strong> finish.</p>` +
  `<ol style="${CHROMIUM_STYLE}"><li style="${CHROMIUM_STYLE}">Clone<ul><li>with <code>git</code></li></ul></li><li>Build</li></ol>` +
  `<div class="highlight highlight-source-shell notranslate position-relative overflow-auto" dir="auto"><pre style="font-family: monospace;">make run\n` +
  `  make test</pre><div class="zeroclipboard-container"><clipboard-copy aria-label="Copy" class="ClipboardButton btn" value="make run">` +
  `<svg aria-hidden="true" height="16" viewBox="0 0 16 16"><path d="M0 6.75C0"></path></svg></clipboard-copy></div></div>` +
  `<blockquote style="${CHROMIUM_STYLE}"><p>Measure twice.</p><p>Cut once.</p></blockquote>` +
  `<table><thead><tr><th style="font-weight: 600;">Key</th><th>Value</th></tr></thead><tbody><tr><td>a</td><td><b>1</b></td></tr></tbody></table>` +
  `<br class="Apple-interchange-newline">`;

const FIREFOX_PAGE = `<html><body>
<!--StartFragment--><h3>Checklist</h3>
<ul class="contains-task-list">
<li class="task-list-item"><input type="checkbox" id="" disabled="" class="task-list-item-checkbox" checked=""> Done thing</li>
<li class="task-list-item"><input type="checkbox" id="" disabled="" class="task-list-item-checkbox"> Open <del>thing</del></li>
</ul>
<pre><code class="language-Python">def f():
    return 1
</code></pre><hr><p>Mail <a href="mailto:ops@example.com">ops</a> or <a href="/wiki/Relative">the wiki</a>.</p><!--EndFragment-->
</body>
</html>`;

const DOCS_RUN = "font-size:11pt;font-family:Arial,sans-serif;color:#000000;background-color:transparent;font-variant:normal;vertical-align:baseline;white-space:pre;white-space:pre-wrap;";
const docsSpan = (text: string, extra = "font-weight:400;font-style:normal;text-decoration:none;") => `<span style="${DOCS_RUN}${extra}">${text}</span>`;
const docsItem = (level: number, inner: string, type = "disc") =>
  `<li dir="ltr" style="list-style-type:${type};${DOCS_RUN}" aria-level="${level}"><p dir="ltr" style="line-height:1.38;margin-top:0pt;margin-bottom:0pt;" role="presentation">${inner}</p></li>`;
const docsCheck = (checked: boolean, inner: string) =>
  `<li dir="ltr" role="checkbox" aria-checked="${checked}" style="list-style-type:none;${DOCS_RUN}" aria-level="1">` +
  `<img src="data:image/png;base64,iVBORw0KGgo=" width="17.6px" height="17.6px" alt="${checked ? "checked" : "unchecked"}" aria-roledescription="checkbox" style="margin-right:3px;" />` +
  `<p dir="ltr" style="line-height:1.38;margin-top:0pt;margin-bottom:0pt;display:inline-block;vertical-align:top;" role="presentation">${inner}</p></li>`;
const GOOGLE_DOCS =
  `<meta charset="utf-8"><b style="font-weight:normal;" id="docs-internal-guid-8f2e1c4a-7fff-3b1d-9a6e-0c5d4e3f2a1b">` +
  `<h1 dir="ltr" style="line-height:1.38;margin-top:20pt;margin-bottom:6pt;">${docsSpan("Weekly sync", "font-size:20pt;font-weight:400;")}</h1>` +
  `<p dir="ltr" style="line-height:1.38;margin-top:0pt;margin-bottom:0pt;">${docsSpan("Owner:", "font-weight:700;")}${docsSpan(" Dana ")}` +
  `${docsSpan("(acting)", "font-weight:400;font-style:italic;")}<span style="${DOCS_RUN}"><br /></span>${docsSpan("Second  line")}</p><br />` +
  `<ul style="margin-top:0;margin-bottom:0;padding-inline-start:48px;">${docsItem(1, docsSpan("Budget", "text-decoration:underline;-webkit-text-decoration-skip:none;"))}` +
  `<ul style="margin-top:0;margin-bottom:0;padding-inline-start:48px;">${docsItem(2, docsSpan("Old plan", "text-decoration:line-through;"), "circle")}</ul>` +
  `${docsItem(1, `<a href="https://example.com/doc?x=1&amp;y=2" style="text-decoration:none;">${docsSpan("the doc", "color:#1155cc;text-decoration:underline;-webkit-text-decoration-skip:none;text-decoration-skip-ink:none;")}</a>`)}</ul>` +
  `<ol style="margin-top:0;margin-bottom:0;">${docsItem(1, docsSpan("First"), "decimal")}</ol><br />` +
  `<ul style="margin-top:0;margin-bottom:0;padding-inline-start:28px;">${docsCheck(true, docsSpan("Book the room", "text-decoration:line-through;"))}${docsCheck(false, docsSpan("Send the invite"))}</ul><br />` +
  `<div dir="ltr" style="margin-left:0pt;" align="left"><table style="border:none;border-collapse:collapse;"><colgroup><col width="200" /><col width="200" /></colgroup><tbody>` +
  `<tr style="height:0pt"><td style="border-left:solid #000000 1pt;vertical-align:top;padding:5pt 5pt 5pt 5pt;"><p dir="ltr" style="line-height:1.2;">${docsSpan("Owner", "font-weight:700;")}</p></td>` +
  `<td style="vertical-align:top;"><p dir="ltr">${docsSpan("Due", "font-weight:700;")}</p></td></tr>` +
  `<tr style="height:0pt"><td><p dir="ltr">${docsSpan("Dana")}</p></td><td><p dir="ltr">${docsSpan("Friday")}</p></td></tr></tbody></table></div></b>`;

// Chromium now writes the white-space longhand.
const GOOGLE_DOCS_NEWER =
  `<meta charset="utf-8"><b style="font-weight:normal;" id="docs-internal-guid-1"><p dir="ltr" style="line-height:1.38;">` +
  `<span style="font-size:11pt;font-weight:700;font-style:normal;white-space-collapse:preserve;">Due:</span>` +
  `<span style="font-size:11pt;font-weight:400;white-space-collapse:preserve;">  Friday</span></p></b>`;

const LIBREOFFICE = `<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0 Transitional//EN">
<html><head><meta http-equiv="content-type" content="text/html; charset=utf-8"/><title></title><meta name="generator" content="LibreOffice 7.4.7.2 (Linux)"/><style type="text/css">@page { size: 21cm 29.7cm; margin: 2cm }
		p { line-height: 115%; margin-bottom: 0.25cm; background: transparent }
		h1.western { font-family: "Liberation Serif", serif; font-size: 24pt; font-weight: bold }
		a:link { color: #000080; so-language: zxx; text-decoration: underline }</style></head><body lang="en-GB" link="#000080" vlink="#800000" dir="ltr"><h1 class="western"><font face="Liberation Sans, sans-serif"><font size="5" style="font-size: 18pt">Minutes</font></font></h1>
<p style="line-height: 100%; margin-bottom: 0cm">Agreed <b>budget</b>, <i>timeline</i>, <u>owners</u> and <strike>scope</strike>.</p>
<p style="line-height: 100%; margin-bottom: 0cm"><br/>

</p>
<ul>
	<li><p style="line-height: 100%; margin-bottom: 0cm">Hire
	<span style="font-weight: normal">two</span> people</p>
	<ul>
		<li><p style="line-height: 100%; margin-bottom: 0cm">one designer</p></li>
	</ul>
	<li><p style="line-height: 100%; margin-bottom: 0cm"><a href="https://example.org/plan">Plan</a></p></li>
</ul>
<ol start="3">
	<li><p class="western" style="line-height: 100%; margin-bottom: 0cm"><font face="Liberation Mono, monospace">Ship</font></p></li>
</ol>
<table width="100%" cellpadding="4" cellspacing="0">
	<col width="128*"/>
	<col width="128*"/>
	<tr valign="top">
		<td width="50%" style="border-top: 1px solid #000000; border-bottom: 1px solid #000000; padding: 0.1cm"><p>Name</p></td>
		<td width="50%" style="border: 1px solid #000000; padding: 0.1cm"><p>Role</p></td>
	</tr>
	<tr valign="top"><td><p>Ana</p></td><td><p>Lead</p></td></tr>
</table>
<p style="line-height: 100%; margin-bottom: 0cm"><br/>

</p>
</body></html>`;

const wordBullet = (level: number, marker: string, text: string, list = "l0 level1 lfo1".replace("level1", `level${level}`)) =>
  `<p class=MsoListParagraphCxSpMiddle style='margin-left:${36 * level}.0pt;mso-add-space:auto;text-indent:-18.0pt;mso-list:${list}'>` +
  `<![if !supportLists]><span style='font-family:Symbol;mso-fareast-font-family:Symbol'><span style='mso-list:Ignore'>${marker}` +
  `<span style='font:7.0pt "Times New Roman"'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp; </span></span></span><![endif]>${text}<o:p></o:p></p>\n`;
const WORD = `<html xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:w="urn:schemas-microsoft-com:office:word" xmlns="http://www.w3.org/TR/REC-html40">
<head><meta name=Generator content="Microsoft Word 15 (filtered)"><style><!-- p.MsoNormal {margin:0cm;font-family:"Calibri",sans-serif;} --></style></head>
<body lang=EN-GB style='tab-interval:36.0pt'><!--StartFragment--><p class=MsoNormal><b><span style='font-size:14.0pt'>Action items<o:p></o:p></span></b></p>
${wordBullet(1, "·", "Send the <i>draft</i>")}${wordBullet(2, "o", "to legal")}${wordBullet(1, "·", "Book travel")}<p class=MsoNormal><o:p>&nbsp;</o:p></p>
${wordBullet(1, "1.", "<b style='mso-bidi-font-weight:normal'>Decide</b> scope", "l1 level1 lfo2")}${wordBullet(1, "2.", "Review", "l1 level1 lfo2")}
<p class=MsoListParagraph style='text-indent:-18.0pt;mso-list:l2 level1 lfo3'><![if !supportLists]>a)&nbsp;&nbsp;&nbsp; <![endif]>Old Word, no marker span<o:p></o:p></p>
<!--EndFragment--></body></html>`;

// The same, as WebKit hands it to the page: it has rendered the markup and written it out again
// with the styles it knows, so Word's list styles and comments are gone and its classes, indents and
// markers remain.
const WEBKIT_TEXT = "caret-color: rgb(0, 0, 0); color: rgb(0, 0, 0); font-style: normal; font-weight: 400; white-space: normal; text-decoration: none;";
const webkitWordItem = (indent: number, marker: string, text: string) =>
  `<p class="MsoListParagraphCxSpMiddle" style="${WEBKIT_TEXT} margin-left: ${indent}pt; text-indent: -18pt;"><span style="font-family: Symbol;"><span>${marker}` +
  `<span style="font-style: normal; font-weight: normal; font-size: 7pt; line-height: normal; font-family: &quot;Times New Roman&quot;;">\u00a0\u00a0\u00a0` +
  `<span class="Apple-converted-space">\u00a0</span></span></span></span>${text}<o:p></o:p></p>`;
const WORD_IN_WEBKIT =
  `<p class="MsoNormal" style="${WEBKIT_TEXT}"><b>Action items<o:p></o:p></b></p>` +
  webkitWordItem(36, "·", `Send the<span class="Apple-converted-space"> </span><i>draft</i>`) +
  webkitWordItem(72, "o", "to legal") +
  webkitWordItem(36, "·", "Book travel") +
  `<p class="MsoNormal" style="${WEBKIT_TEXT}"><o:p>\u00a0</o:p></p>` +
  webkitWordItem(36, "1.", "Decide scope") +
  `<p class="MsoListParagraph" style="${WEBKIT_TEXT} margin-left: 36pt;">A list paragraph without a list</p>`;

const wordOnlineItem = (level: number, text: string) =>
  `<div class="ListContainerWrapper SCXW1 BCX0" style="position: relative;"><ul class="BulletListStyle1 SCXW1 BCX0" role="list">` +
  `<li data-leveltext="" data-font="Symbol" data-listid="1" data-list-defn-props="{}" aria-setsize="-1" data-aria-posinset="1" data-aria-level="${level}" class="OutlineElement Ltr SCXW1 BCX0" role="listitem">` +
  `<p class="Paragraph SCXW1 BCX0" paraid="1" style="margin: 0px;"><span data-contrast="auto" lang="EN-US" class="TextRun SCXW1 BCX0"><span class="NormalTextRun SCXW1 BCX0">${text}</span></span>` +
  `<span class="EOP SCXW1 BCX0" data-ccp-props="{}">&nbsp;</span></p></li></ul></div>`;
const WORD_ONLINE =
  `<meta charset='utf-8'><div class="OutlineElement Ltr SCXW1 BCX0"><p class="Paragraph SCXW1 BCX0" style="margin: 0px;">` +
  `<span data-contrast="auto" class="TextRun SCXW1 BCX0" style="font-size: 11pt; font-weight: bold;"><span class="NormalTextRun SCXW1 BCX0">Status</span></span>` +
  `<span class="EOP SCXW1 BCX0">&nbsp;</span></p></div>` +
  wordOnlineItem(1, "On track") +
  wordOnlineItem(2, "Details") +
  wordOnlineItem(1, "Risks");

const GOOGLE_SHEETS =
  `<google-sheets-html-origin><style type="text/css"><!--td {border: 1px solid #cccccc;}br {mso-data-placement:same-cell;}--></style>` +
  `<table xmlns="http://www.w3.org/1999/xhtml" cellspacing="0" cellpadding="0" dir="ltr" border="1" style="table-layout:fixed;font-size:10pt;font-family:Arial;border-collapse:collapse;" data-sheets-root="1">` +
  `<colgroup><col width="100"/><col width="100"/></colgroup><tbody><tr style="height:21px;">` +
  `<td style="overflow:hidden;padding:2px 3px 2px 3px;vertical-align:bottom;font-weight:bold;" data-sheets-value="{&quot;1&quot;:2,&quot;2&quot;:&quot;Item&quot;}">Item</td>` +
  `<td style="overflow:hidden;vertical-align:bottom;font-weight:bold;">Cost</td></tr><tr style="height:21px;">` +
  `<td style="overflow:hidden;vertical-align:bottom;">Chairs<br>(8)</td><td style="overflow:hidden;text-align:right;" data-sheets-value="{&quot;1&quot;:3,&quot;3&quot;:120}">120</td></tr>` +
  `<tr><td colspan="2" style="font-style:italic;">total pending</td></tr></tbody></table></google-sheets-html-origin>`;

// Part of one paragraph, as Chromium copies it: runs with their computed styles, no block.
const CHROMIUM_WORDS =
  `<meta charset='utf-8'><span style="${CHROMIUM_STYLE} display: inline !important; float: none;">see the </span>` +
  `<a href="https://example.com/a" style="color: rgb(9, 105, 218); text-decoration: underline;">release notes</a>` +
  `<span style="${CHROMIUM_STYLE} display: inline !important;"> for </span><strong style="font-weight: 600;">details</strong>`;

const CHAT = `<meta charset='utf-8'><div><span>Ship it <img class="emoji" alt="🚀" src="https://chat.example/emoji/1f680.png"> now <img alt="Company logo" src="https://chat.example/logo.png"> 👍🏽</span></div>`;

describe("HTML to blocks, as real programs copy it", () => {
  it.each<[string, string, Shape[]]>([
    [
      "a web page from Chromium",
      CHROMIUM_PAGE,
      [
        ["heading", "Install", [], { level: 2 }],
        ["paragraph", "Run <code>npm ci</> first, then read the {https://docs.example.com/guide:guide}. It is <italic>not</> optional and <bold>must</> finish."],
        ["numberedListItem", "Clone", [["bulletListItem", "with <code>git</>"]]],
        ["numberedListItem", "Build"],
        ["codeBlock", "make run\n  make test", [], { language: "" }],
        ["quote", "Measure twice."],
        ["quote", "Cut once."],
        ["table", "Key|Value/a|<bold>1</>"],
      ],
    ],
    [
      "a page from Firefox, with fragment markers",
      FIREFOX_PAGE,
      [
        ["heading", "Checklist", [], { level: 3 }],
        ["checkListItem", "Done thing", [], { checked: true }],
        ["checkListItem", "Open <strike>thing</>", [], { checked: false }],
        ["codeBlock", "def f():\n    return 1", [], { language: "python" }],
        ["divider", ""],
        ["paragraph", "Mail {mailto:ops@example.com:ops} or the wiki."],
      ],
    ],
    [
      "Google Docs",
      GOOGLE_DOCS,
      [
        ["heading", "Weekly sync", [], { level: 1 }],
        ["paragraph", "<bold>Owner:</> Dana <italic>(acting)</>\nSecond  line"],
        ["bulletListItem", "<underline>Budget</>", [["bulletListItem", "<strike>Old plan</>"]]],
        ["bulletListItem", "{https://example.com/doc?x=1&y=2:the doc}"],
        ["numberedListItem", "First"],
        ["checkListItem", "Book the room", [], { checked: true }],
        ["checkListItem", "Send the invite", [], { checked: false }],
        ["table", "<bold>Owner</>|<bold>Due</>/Dana|Friday"],
      ],
    ],
    ["Google Docs through a newer Chromium", GOOGLE_DOCS_NEWER, [["paragraph", "<bold>Due:</>  Friday"]]],
    [
      "LibreOffice Writer",
      LIBREOFFICE,
      [
        ["heading", "Minutes", [], { level: 1 }],
        ["paragraph", "Agreed <bold>budget</>, <italic>timeline</>, <underline>owners</> and <strike>scope</>."],
        ["bulletListItem", "Hire two people", [["bulletListItem", "one designer"]]],
        ["bulletListItem", "{https://example.org/plan:Plan}"],
        ["numberedListItem", "Ship", [], { start: 3 }],
        ["table", "Name|Role/Ana|Lead"],
      ],
    ],
    [
      "Word's list paragraphs",
      WORD,
      [
        ["paragraph", "<bold>Action items</>"],
        ["bulletListItem", "Send the <italic>draft</>", [["bulletListItem", "to legal"]]],
        ["bulletListItem", "Book travel"],
        ["numberedListItem", "<bold>Decide</> scope"],
        ["numberedListItem", "Review"],
        ["numberedListItem", "Old Word, no marker span"],
      ],
    ],
    [
      "Word's list paragraphs as WebKit hands them over",
      WORD_IN_WEBKIT,
      [
        ["paragraph", "<bold>Action items</>"],
        ["bulletListItem", "Send the <italic>draft</>", [["bulletListItem", "to legal"]]],
        ["bulletListItem", "Book travel"],
        ["numberedListItem", "Decide scope"],
        ["paragraph", "A list paragraph without a list"],
      ],
    ],
    ["Word on the web, its lists flat with levels", WORD_ONLINE, [["paragraph", "<bold>Status</>"], ["bulletListItem", "On track", [["bulletListItem", "Details"]]], ["bulletListItem", "Risks"]]],
    ["a Google Sheets range", GOOGLE_SHEETS, [["table", "<bold>Item</>|<bold>Cost</>/Chairs\n(8)|120/<italic>total pending</>|"]]],
    ["words from inside a paragraph", CHROMIUM_WORDS, [["paragraph", "see the {https://example.com/a:release notes} for <bold>details</>"]]],
    ["a chat message with emoji pictures", CHAT, [["paragraph", "Ship it 🚀 now 👍🏽"]]],
  ])("%s", (_name, html, expected) => {
    expect(shape(htmlToBlocks(html))).toEqual(expected);
  });

  it.each<[string, string, Shape[]]>([
    ["a header row from <th> cells, bold there being the header's own look", "<table><tr><th><b>A</b></th><th>B</th></tr><tr><td>1</td><td>2</td></tr></table>", [["table", "A|B/1|2"]]],
    ["merged cells take the room they cover", "<table><tr><td rowspan=2>a</td><td>b</td><td>c</td></tr><tr><td colspan=2>d</td></tr><tr><td>e</td></tr></table>", [["table", "a|b|c/|d|/e||"]]],
    ["a caption before its table", "<table><caption>Costs</caption><tr><td>a</td><td>1</td></tr></table>", [["paragraph", "Costs"], ["table", "a|1"]]],
    ["white space as the last declaration says", `<p style="white-space: pre-wrap; white-space-collapse: collapse">a   b</p><p style="white-space-collapse: collapse; white-space: pre">c   d</p>`, [["paragraph", "a b"], ["paragraph", "c   d"]]],
    ["a one-cell layout table gives its content as blocks", "<table><tr><td><h2>Hello</h2><p>World</p></td></tr></table>", [["heading", "Hello", [], { level: 2 }], ["paragraph", "World"]]],
    ["a list in a table cell is its lines", "<table><tr><td>x</td><td><ul><li>one</li><li>two</li></ul></td></tr></table>", [["table", "x|one\ntwo"]]],
    ["a heading in a quote is quoted text", "<blockquote><h2>Said</h2><ul><li>and listed</li></ul></blockquote>", [["quote", "Said"], ["bulletListItem", "and listed"]]],
    ["headings deeper than three as three", "<h5>Small</h5>", [["heading", "Small", [], { level: 3 }]]],
    ["two line breaks part paragraphs; one stays a line break", "<div>a<br>b<br><br>c</div>", [["paragraph", "a\nb"], ["paragraph", "c"]]],
    ["text beside blocks is a paragraph of its own", "lead<p>para</p>tail", [["paragraph", "lead"], ["paragraph", "para"], ["paragraph", "tail"]]],
    ["pre-line keeps line ends and folds spaces", `<p style="white-space: pre-line">a   b\nc</p>`, [["paragraph", "a b\nc"]]],
    ["an unclosed list item and stray text in a list", "<ul><li>one<li>two</ul><ol>loose<li>three</ol>", [["bulletListItem", "one"], ["bulletListItem", "two"], ["paragraph", "loose"], ["numberedListItem", "three"]]],
    ["a list inside an item with nothing before it", "<ul><li><ul><li>inner</li></ul></li></ul>", [["bulletListItem", "", [["bulletListItem", "inner"]]]]],
    ["a code block of one line per element, blank lines kept", "<pre><div>a</div><div><br></div><div>  b</div></pre>", [["codeBlock", "a\n\n  b", [], { language: "" }]]],
    ["hidden text stays out", `<p>seen<span style="display:none">hidden</span><span hidden>also</span></p>`, [["paragraph", "seen"]]],
    ["a link address with spaces, as Markdown links take it", `<a href=" https://drive.example.com/My Notes.docx ">notes</a>`, [["paragraph", "{https://drive.example.com/My%20Notes.docx:notes}"]]],
    ["a link around a block", `<a href="https://a.example/"><div>card title</div></a>`, [["paragraph", "{https://a.example/:card title}"]]],
    ["nothing but markup", "<p> </p><div><br></div><img src=x>", []],
  ])("%s", (_name, html, expected) => {
    expect(shape(htmlToBlocks(html))).toEqual(expected);
  });

  it("marks the header row of a table that has one", () => {
    const [withHeader] = htmlToBlocks("<table><thead><tr><td>A</td></tr></thead><tr><td>1</td></tr></table>") as { content: { headerRows?: number } }[];
    const [without] = htmlToBlocks("<table><tr><td>A</td><td>B</td></tr><tr><td>1</td><td>2</td></tr></table>") as { content: { headerRows?: number } }[];
    expect(withHeader.content.headerRows).toBe(1);
    expect(without.content.headerRows).toBeUndefined();
  });
});

// Markup a hostile page or document could hold, at a loopback address that nothing may reach.
const BEACON = "http://127.0.0.1:9/beacon";
const RUN = "window.__pwned=1";
const HOSTILE: [string, string, Shape[]][] = [
  ["a script", `<p>before</p><script>${RUN}</script><script src="${BEACON}"></script><p>after</p>`, [["paragraph", "before"], ["paragraph", "after"]]],
  ["an image with a handler", `<p>pic <img src="${BEACON}" onerror="${RUN}" srcset="${BEACON} 2x"> end</p>`, [["paragraph", "pic end"]]],
  ["a picture and an image input", `<picture><source srcset="${BEACON}"><img src="${BEACON}"></picture><input type=image src="${BEACON}">x`, [["paragraph", "x"]]],
  ["script links", `<a href="javascript:${RUN}">js</a> <a href=" JaVaScRiPt:${RUN}">mixed</a> <a href="java&#09;script:${RUN}">tab</a>`, [["paragraph", "js mixed tab"]]],
  ["data, file, relative and custom-scheme links", `<a href="data:text/html,<script>${RUN}</script>">d</a> <a href="file:///etc/passwd">f</a> <a href="/x">r</a> <a href="//evil.example/">p</a> <a href="brimnote://x">c</a>`, [["paragraph", "d f r p c"]]],
  ["a safe link with a handler and a style", `<a href="https://ok.example/" onclick="${RUN}" onmouseover="${RUN}" style="color:red;background:url(${BEACON})" class="x">ok</a>`, [["paragraph", "{https://ok.example/:ok}"]]],
  ["style sheets and links to them", `<style>@import url(${BEACON}); p{background:url(${BEACON})}</style><link rel=stylesheet href="${BEACON}"><p style="background-image:url(${BEACON})">styled</p>`, [["paragraph", "styled"]]],
  ["frames and embeds", `<iframe src="${BEACON}" srcdoc="<script>${RUN}</script>">frame text</iframe><object data="${BEACON}">obj</object><embed src="${BEACON}"><frame src="${BEACON}">kept`, [["paragraph", "kept"]]],
  ["media", `<video src="${BEACON}" poster="${BEACON}" autoplay onerror="${RUN}"></video><audio src="${BEACON}" autoplay></audio><p>m</p>`, [["paragraph", "m"]]],
  ["svg and math", `<svg onload="${RUN}"><image href="${BEACON}"/><text>svg words</text></svg><math><mtext>maths</mtext></math><p>s</p>`, [["paragraph", "s"]]],
  ["a body with a load handler", `<body onload="${RUN}" background="${BEACON}"><p>body</p></body>`, [["paragraph", "body"]]],
  ["meta refresh and base", `<meta http-equiv="refresh" content="0;url=javascript:${RUN}"><base href="${BEACON}/"><a href="page">rel</a>`, [["paragraph", "rel"]]],
  ["forms", `<form action="javascript:${RUN}"><input value="typed"><textarea>area</textarea><select><option>opt</option></select><button onclick="${RUN}">Go</button>label</form>`, [["paragraph", "label"]]],
  ["details with a toggle handler", `<details open ontoggle="${RUN}"><summary>Sum</summary>Body</details>`, [["paragraph", "Sum"], ["paragraph", "Body"]]],
  ["noscript and template", `<p>t</p><noscript><img src=x onerror="${RUN}">ns</noscript><template><img src=x onerror="${RUN}">tpl</template>`, [["paragraph", "t"]]],
  ["markup that re-parses differently", `<noscript><p title="</noscript><img src=x onerror=${RUN}>">`, []],
  ["a table with a background and handlers", `<table background="${BEACON}" onmouseover="${RUN}"><tr><td>a</td><td style="background:url(${BEACON})">b</td></tr></table>`, [["table", "a|b"]]],
  ["entities and text that looks like markup", `<p>&lt;img src=x onerror=${RUN}&gt; &amp;amp; **not bold**</p>`, [["paragraph", `<img src=x onerror=${RUN}> &amp; **not bold**`]]],
  ["a code block holding markup", `<pre>&lt;script&gt;${RUN}&lt;/script&gt;<script>${RUN}</script></pre>`, [["codeBlock", `<script>${RUN}</script>`, [], { language: "" }]]],
];

const ALLOWED_TYPES = new Set(["paragraph", "heading", "bulletListItem", "numberedListItem", "checkListItem", "quote", "codeBlock", "table", "divider"]);

function checkBlocks(blocks: unknown[]) {
  for (const block of blocks as { type: string; children?: unknown[] }[]) {
    expect(ALLOWED_TYPES.has(block.type)).toBe(true);
    checkBlocks(block.children ?? []);
  }
  JSON.stringify(blocks, (key, value) => {
    if (key === "href") expect(value).toMatch(/^(https?|mailto):/);
    if (key === "styles") for (const style of Object.keys(value)) expect(["bold", "italic", "underline", "strike", "code"]).toContain(style);
    if (key === "props") for (const prop of Object.keys(value)) expect(["level", "checked", "start", "language"]).toContain(prop);
    return value;
  });
}

describe("hostile HTML", () => {
  afterEach(() => {
    delete (window as { __pwned?: number }).__pwned;
  });

  it.each(HOSTILE)("%s: only its text arrives; nothing enters the page, runs or fetches", (_name, html, expected) => {
    const live = new MutationObserver(() => {});
    live.observe(document, { childList: true, subtree: true, attributes: true });
    const spies = [
      vi.spyOn(document, "createElement"),
      vi.spyOn(document, "importNode"),
      vi.spyOn(document, "adoptNode"),
      vi.spyOn(XMLHttpRequest.prototype, "open"),
      vi.spyOn(globalThis, "fetch").mockRejectedValue(new Error("no network")),
    ];
    const blocks = htmlToBlocks(html);
    expect(live.takeRecords()).toEqual([]);
    live.disconnect();
    for (const spy of spies) expect(spy).not.toHaveBeenCalled();
    expect((window as { __pwned?: number }).__pwned).toBeUndefined();
    checkBlocks(blocks);
    expect(shape(blocks)).toEqual(expected);
  });

  it.each([
    ["1,000 nested elements", "<div>".repeat(1_000) + "deep <b>word</b>" + "</div>".repeat(1_000), 1],
    ["1,000 nested inline elements", "<b><i>".repeat(500) + "deep word", 1],
    ["300 nested lists", "<ul><li>word".repeat(300), 300],
    ["10,000 paragraphs", "<p>line <b>word</b></p>".repeat(10_000), 10_000],
    ["one 1 MB text", "<p>" + "text ".repeat(200_000) + "word</p>", 1],
    ["a table of huge merged cells", "<table><tr>" + '<td colspan="1000" rowspan="1000">word</td>'.repeat(2_000) + "</tr><tr><td>word</td></tr></table>", 2_001],
  ])("%s: finishes and keeps the text", (_name, html, words) => {
    const blocks = htmlToBlocks(html);
    expect(allText(blocks).match(/word/g)?.length).toBe(words);
    let depth = 0;
    const walk = (list: { children?: unknown[] }[], level: number) => {
      for (const block of list) {
        depth = Math.max(depth, level);
        walk((block.children ?? []) as { children?: unknown[] }[], level + 1);
      }
    };
    walk(blocks as { children?: unknown[] }[], 1);
    expect(depth).toBeLessThanOrEqual(12);
    const table = blocks.find((b) => b.type === "table") as { content: { rows: { cells: unknown[] }[] } } | undefined;
    if (table) for (const row of table.content.rows) expect(row.cells.length).toBeLessThanOrEqual(64);
  });
});

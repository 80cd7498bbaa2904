"""Paste from other programs through the real X clipboard (xclip) with a real Ctrl+V in the real
window: HTML as browsers and word processors copy it arrives as the editor's blocks, compared block by
block in the note file; hostile markup arrives as text and nothing runs or is fetched; after a long
paste the caret is in view. The web engine's inert document itself is checked in a page with no
Content-Security-Policy, where a live image does reach the loopback server and a pasted one does not."""
import os
import shutil
import subprocess
import tempfile

import pytest

from conftest import (NO_EFFECTS, WATCH_VIOLATIONS, LoopbackServer, QuietHandler, app_env, foreign_text_effects,
                      note_files, sign_in, wait_for_note)
from test_notebook_input import Pointer
from webdriver import Driver, end_process
from xwindow import app_windows, wait_until

HERE = os.path.dirname(os.path.abspath(__file__))
UI = os.path.join(HERE, "..", "..", "ui")


def artifacts():
    folder = os.path.join(os.environ.get("BRIMNOTE_BUILD") or os.getcwd(), "e2e-artifacts", "paste")
    os.makedirs(folder, exist_ok=True)
    return folder


class Clipboard:
    """The X clipboard, owned by xclip offering one target, as another program's copy."""

    def __init__(self, display):
        if not shutil.which("xclip"):
            pytest.skip("xclip is not installed")
        self.env = {**os.environ, "DISPLAY": display}
        self.proc = None

    def offer(self, target, text):
        self.stop()
        self.proc = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"], env=self.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.proc.stdin.write(text.encode())
        self.proc.stdin.close()
        wait_until(lambda: target in self.targets(), 10, f"xclip offering {target}")

    def targets(self):
        return subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], env=self.env,
                              capture_output=True, text=True, timeout=10).stdout.split()

    def stop(self):
        if self.proc:
            end_process(self.proc)
            self.proc = None


@pytest.fixture
def clipboard(display):
    board = Clipboard(display)
    yield board
    board.stop()


def runs(content):
    out = ""
    for part in content:
        if part.get("type") == "link":
            out += "{%s:%s}" % (part["href"], runs(part.get("content") or []))
        else:
            marks = "+".join(sorted(k for k, v in (part.get("styles") or {}).items() if v is True))
            out += f"<{marks}>{part['text']}</>" if marks else part["text"]
    return out


def shape(blocks):
    """Blocks as the UI tests write them: (type, text with marks, children, the props that matter)."""
    out = []
    for b in blocks:
        content = b.get("content")
        if isinstance(content, list):
            text = runs(content)
        elif isinstance(content, dict):
            text = "/".join("|".join(runs(c if isinstance(c, list) else c.get("content") or []) for c in row["cells"])
                            for row in content["rows"])
        else:
            text = ""
        props = {k: v for k, v in (b.get("props") or {}).items() if k in ("level", "checked", "start", "language")}
        children = shape(b.get("children") or [])
        out.append([b["type"], text, children, props] if props else [b["type"], text, children] if children else
                   [b["type"], text])
    return out


STYLE = ("color: rgb(31, 35, 40); font-family: -apple-system, sans-serif; font-size: 16px; font-style: normal; "
         "font-weight: 400; white-space: normal; background-color: rgb(255, 255, 255);")
CHROMIUM = (
    f"<meta charset='utf-8'><h2 style=\"{STYLE.replace('400', '600')}\">Install</h2>"
    f"<p style=\"{STYLE}\">Run <code>npm ci</code>, read the <a href=\"https://docs.example.com/guide\">guide</a>, "
    f"<em>then</em> <strong style=\"font-weight: 600;\">build</strong>.</p>"
    f"<ol style=\"{STYLE}\"><li>Clone<ul><li>with <code>git</code></li></ul></li><li>Build</li></ol>"
    "<pre><code class=\"language-sh\">make run\n  make test\n</code></pre>"
    "<blockquote><p>Measure twice.</p></blockquote>"
    "<table><thead><tr><th>Key</th><th>Value</th></tr></thead><tbody><tr><td>a</td><td>1</td></tr></tbody></table>")
CHROMIUM_BLOCKS = [
    ["heading", "Install", [], {"level": 2}],
    ["paragraph", "Run <code>npm ci</>, read the {https://docs.example.com/guide:guide}, <italic>then</> <bold>build</>."],
    ["numberedListItem", "Clone", [["bulletListItem", "with <code>git</>"]]],
    ["numberedListItem", "Build"],
    ["codeBlock", "make run\n  make test", [], {"language": "sh"}],
    ["quote", "Measure twice."],
    ["table", "Key|Value/a|1"],
]

RUN = "font-size:11pt;font-family:Arial,sans-serif;color:#000000;background-color:transparent;white-space:pre;white-space:pre-wrap;"


def docs_item(level, inner, kind="disc"):
    return (f"<li dir=\"ltr\" style=\"list-style-type:{kind};{RUN}\" aria-level=\"{level}\"><p dir=\"ltr\" "
            f"style=\"line-height:1.38;margin-top:0pt;margin-bottom:0pt;\" role=\"presentation\">{inner}</p></li>")


def docs_check(checked, inner):
    return (f"<li dir=\"ltr\" role=\"checkbox\" aria-checked=\"{str(checked).lower()}\" style=\"list-style-type:none;{RUN}\" "
            f"aria-level=\"1\"><img src=\"data:image/png;base64,iVBORw0KGgo=\" width=\"17.6px\" height=\"17.6px\" "
            f"alt=\"{'checked' if checked else 'unchecked'}\" aria-roledescription=\"checkbox\" style=\"margin-right:3px;\" />"
            f"<p dir=\"ltr\" style=\"display:inline-block;\" role=\"presentation\">{inner}</p></li>")


def span(text, extra="font-weight:400;"):
    return f"<span style=\"{RUN}{extra}\">{text}</span>"


DOCS_LINK = ('<a href="https://example.com/doc" style="text-decoration:none;">'
             + span("the doc", "color:#1155cc;text-decoration:underline;") + "</a>")
GOOGLE_DOCS = (
    "<meta charset=\"utf-8\"><b style=\"font-weight:normal;\" id=\"docs-internal-guid-8f2e1c4a-7fff-3b1d-9a6e-0c5d4e3f2a1b\">"
    f"<h1 dir=\"ltr\">{span('Weekly sync')}</h1>"
    f"<p dir=\"ltr\">{span('Owner:', 'font-weight:700;')}{span(' Dana ')}{span('(acting)', 'font-style:italic;')}</p><br />"
    f"<ul>{docs_item(1, span('Budget', 'text-decoration:underline;'))}"
    f"<ul>{docs_item(2, span('Old plan', 'text-decoration:line-through;'), 'circle')}</ul>"
    + docs_item(1, DOCS_LINK) + "</ul>"
    f"<ul>{docs_check(True, span('Book the room', 'text-decoration:line-through;'))}{docs_check(False, span('Send the invite'))}</ul><br />"
    "<div dir=\"ltr\" align=\"left\"><table style=\"border:none;border-collapse:collapse;\"><colgroup><col width=\"200\" /><col width=\"200\" /></colgroup>"
    f"<tbody><tr><td><p dir=\"ltr\">{span('Owner', 'font-weight:700;')}</p></td><td><p dir=\"ltr\">{span('Due', 'font-weight:700;')}</p></td></tr>"
    f"<tr><td><p dir=\"ltr\">{span('Dana')}</p></td><td><p dir=\"ltr\">{span('Friday')}</p></td></tr></tbody></table></div></b>")
GOOGLE_DOCS_BLOCKS = [
    ["heading", "Weekly sync", [], {"level": 1}],
    ["paragraph", "<bold>Owner:</> Dana <italic>(acting)</>"],
    ["bulletListItem", "<underline>Budget</>", [["bulletListItem", "<strike>Old plan</>"]]],
    ["bulletListItem", "{https://example.com/doc:the doc}"],
    ["checkListItem", "Book the room", [], {"checked": True}],
    ["checkListItem", "Send the invite", [], {"checked": False}],
    ["table", "<bold>Owner</>|<bold>Due</>/Dana|Friday"],
]

LIBREOFFICE = """<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0 Transitional//EN">
<html><head><meta http-equiv="content-type" content="text/html; charset=utf-8"/><title></title><meta name="generator" content="LibreOffice 7.4.7.2 (Linux)"/><style type="text/css">p { line-height: 115%; margin-bottom: 0.25cm; background: transparent }</style></head><body lang="en-GB" link="#000080" vlink="#800000" dir="ltr"><h1 class="western"><font face="Liberation Sans, sans-serif">Minutes</font></h1>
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
</body></html>"""
LIBREOFFICE_BLOCKS = [
    ["heading", "Minutes", [], {"level": 1}],
    ["paragraph", "Agreed <bold>budget</>, <italic>timeline</>, <underline>owners</> and <strike>scope</>."],
    ["bulletListItem", "Hire two people", [["bulletListItem", "one designer"]]],
    ["bulletListItem", "{https://example.org/plan:Plan}"],
]


def word_item(level, marker, text, lst="l0"):
    return (f"<p class=MsoListParagraphCxSpMiddle style='margin-left:{36 * level}.0pt;text-indent:-18.0pt;"
            f"mso-list:{lst} level{level} lfo1'><![if !supportLists]><span style='font-family:Symbol'><span "
            f"style='mso-list:Ignore'>{marker}<span style='font:7.0pt \"Times New Roman\"'>&nbsp;&nbsp;&nbsp; </span>"
            f"</span></span><![endif]>{text}<o:p></o:p></p>\n")


WORD = ("<html xmlns:o=\"urn:schemas-microsoft-com:office:office\"><body lang=EN-GB><!--StartFragment-->"
        "<p class=MsoNormal><b>Action items<o:p></o:p></b></p>\n"
        + word_item(1, "·", "Send the <i>draft</i>") + word_item(2, "o", "to legal") + word_item(1, "·", "Book travel")
        + "<p class=MsoNormal><o:p>&nbsp;</o:p></p>\n"
        + word_item(1, "1.", "Decide scope", "l1") + word_item(1, "2.", "Review", "l1") + "<!--EndFragment--></body></html>")
WORD_BLOCKS = [
    ["paragraph", "<bold>Action items</>"],
    ["bulletListItem", "Send the <italic>draft</>", [["bulletListItem", "to legal"]]],
    ["bulletListItem", "Book travel"],
    ["numberedListItem", "Decide scope"],
    ["numberedListItem", "Review"],
]


def hostile_html(b):
    run = "window.__pwned=1"
    return (f"<p>pic <img src=\"{b}/img\" onerror=\"{run}\" srcset=\"{b}/srcset 2x\"> end</p>"
            f"<script>{run};fetch('{b}/script')</script><script src=\"{b}/script-src\"></script>"
            f"<iframe src=\"{b}/iframe\"></iframe><object data=\"{b}/object\"></object>"
            f"<link rel=\"stylesheet\" href=\"{b}/link\"><style>@import url({b}/import);</style>"
            f"<p style=\"background:url({b}/bg)\"><a href=\"javascript:{run}\" onclick=\"{run}\">js link</a> and "
            f"<a href=\"https://ok.example/\" onmouseover=\"{run}\">ok</a></p>"
            f"<svg onload=\"{run}\"><image href=\"{b}/svg\"/></svg><video src=\"{b}/video\" poster=\"{b}/poster\"></video>"
            f"<ul><li>item <img src=\"{b}/li\" onerror=\"{run}\"><ul><li><input type=image src=\"{b}/input\">deep</li></ul></li></ul>"
            f"<table background=\"{b}/table\"><tr><td>a</td><td style=\"background-image:url({b}/cell)\">b</td></tr></table>")


HOSTILE_BLOCKS = [
    ["paragraph", "pic end"],
    ["paragraph", "js link and {https://ok.example/:ok}"],
    ["bulletListItem", "item", [["bulletListItem", "deep"]]],
    ["table", "a|b"],
]

# The visible part of the note: the window cut by every scrolling box around the editor.
CARET_BOX = """
const sel = getSelection();
if (!sel.rangeCount || !sel.focusNode) return null;
const range = sel.getRangeAt(0).cloneRange();
range.collapse(false);
let r = range.getClientRects()[0];
if (!r) {
  const el = sel.focusNode.nodeType === 1 ? sel.focusNode : sel.focusNode.parentElement;
  r = el.getBoundingClientRect();
}
let top = 0, bottom = window.innerHeight;
for (let a = document.querySelector('.notebook [contenteditable]'); a; a = a.parentElement) {
  if (/(auto|scroll)/.test(getComputedStyle(a).overflowY)) {
    const ar = a.getBoundingClientRect();
    top = Math.max(top, ar.top);
    bottom = Math.min(bottom, ar.bottom);
  }
}
return {top: r.top, bottom: r.bottom, visibleTop: top, visibleBottom: bottom,
        text: (sel.focusNode.textContent || '').slice(0, 40)};
"""


def in_view(box):
    return box and box["top"] >= box["visibleTop"] - 1 and box["bottom"] <= box["visibleBottom"] + 1


def screenshot(display, name):
    path = os.path.join(artifacts(), name + ".png")
    (window,) = app_windows(display)[:1]
    subprocess.run(["import", "-window", str(window), path], env={**os.environ, "DISPLAY": display}, check=True,
                   timeout=30)
    return path


def new_note(x, s, home):
    """A new, empty note with the caret in it; its id."""
    before = set(note_files(home))
    x.click(".new-note-btn")
    notes = wait_for_note(home, lambda n: len(set(n) - before) == 1)
    s.wait_for("return document.activeElement?.isContentEditable === true;")
    return (set(notes) - before).pop()


def wait_for_shape(home, note_id, expected, timeout=15):
    try:
        return wait_for_note(home, lambda n: note_id in n and shape(n[note_id]["blocks"]) == expected, timeout)
    except AssertionError:
        got = shape(note_files(home).get(note_id, {}).get("blocks") or [])
        assert got == expected
        raise


def test_html_from_other_programs_arrives_block_by_block(signed_in_app, display, home, clipboard, beacon):
    s = signed_in_app().session
    s.script(WATCH_VIOLATIONS)
    x = Pointer(display, s)
    cases = [("Chromium", CHROMIUM, CHROMIUM_BLOCKS), ("Google Docs", GOOGLE_DOCS, GOOGLE_DOCS_BLOCKS),
             ("LibreOffice Writer", LIBREOFFICE, LIBREOFFICE_BLOCKS), ("Word", WORD, WORD_BLOCKS),
             ("hostile markup", hostile_html(beacon.base), HOSTILE_BLOCKS)]
    for name, html, expected in cases:
        note = new_note(x, s, home)
        clipboard.offer("text/html", html)
        x.key("ctrl+v")
        wait_for_shape(home, note, expected)
        screenshot(display, "html-" + name.lower().replace(" ", "-"))
    # Give any load or handler the time it would need, then look.
    s.async_script("setTimeout(arguments[0], 1000);")
    assert foreign_text_effects(s, beacon) == NO_EFFECTS
    assert s.script("return [...document.querySelectorAll(\".notebook [contenteditable='true'] :is(img, video, iframe, script, svg, object, style)\")]"
                    ".map(e => e.outerHTML.slice(0, 300));") == []


def test_one_paragraph_goes_in_at_the_caret_and_the_caret_follows(signed_in_app, display, home, clipboard):
    s = signed_in_app().session
    x = Pointer(display, s)
    note = new_note(x, s, home)
    x.type("Start: ")
    clipboard.offer("text/html", "<meta charset='utf-8'><span style=\"font-weight: 400;\">see </span>"
                                 "<a href=\"https://example.com/a\">the notes</a> <b>now</b>, please")
    x.key("ctrl+v")
    x.type(" and end")
    wait_for_shape(home, note, [["paragraph", "Start: see {https://example.com/a:the notes} <bold>now</>, please and end"]])


@pytest.mark.parametrize("width,height", [(1000, 600), (1320, 800)])
@pytest.mark.parametrize("kind", ["text/html", "UTF8_STRING"])
def test_after_a_40_line_paste_the_caret_is_in_view(signed_in_app, display, home, clipboard, width, height, kind):
    s = signed_in_app().session
    s.set_window_rect(width, height)
    s.wait_for("return window.innerWidth === arguments[0] && window.innerHeight === arguments[1];", 10, width, height)
    x = Pointer(display, s)
    note = new_note(x, s, home)
    x.type("Above the paste")
    lines = [f"Line {i} of the pasted minutes" for i in range(1, 41)]
    # HTML paragraphs are blocks; plain lines are one paragraph of lines, as Markdown reads them.
    html = kind == "text/html"
    clipboard.offer(kind, "".join(f"<p>{line}</p>" for line in lines) if html else "\n".join(lines))
    x.key("ctrl+v")
    pasted = [["paragraph", line] for line in lines] if html else [["paragraph", "\n".join(lines)]]
    wait_for_shape(home, note, [["paragraph", "Above the paste"]] + pasted)
    box = s.wait_for(f"const box = (() => {{ {CARET_BOX} }})(); return box && box.text.includes('Line 40') && "
                     "box.top >= box.visibleTop - 1 && box.bottom <= box.visibleBottom + 1 ? box : null;")
    assert in_view(box), box
    screenshot(display, f"caret-after-40-lines-{'html' if kind == 'text/html' else 'text'}-{width}x{height}")
    # The next key writes where the caret shows: after the pasted text.
    x.type("!")
    pasted[-1][1] += "!"
    wait_for_shape(home, note, [["paragraph", "Above the paste"]] + pasted)


def test_text_copied_from_a_hostile_reply_pastes_as_text(start_app, display, home, hostile_standin, beacon, clipboard):
    sign_in(display, home, hostile_standin, "kit@quay.example")
    app = start_app(BRIMNOTE_API_BASE=hostile_standin.base)
    s = app.session
    s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", timeout=30)
    s.script(WATCH_VIOLATIONS)
    x = Pointer(display, s)
    # The service's clean notes, shown as text in the side rail.
    s.click(s.find(".rail-tabs button:nth-child(1)"))
    s.type(s.find(".transcript-edit"), "we agreed on the rollout")
    s.click(s.find(".topbar .actions .btn.ghost"))
    s.wait_for("return (document.querySelector('.clean-notes')?.textContent || '').includes('onerror=');", timeout=60)
    # Select the start of the reply, where its markup is, and copy it with the keyboard as a user does.
    s.script("""
      const box = document.querySelector('.clean-notes');
      const walker = document.createTreeWalker(box, NodeFilter.SHOW_TEXT);
      const first = walker.nextNode();
      let last = first, node;
      while ((node = walker.nextNode()) && box.textContent.indexOf(node.data) < 3000) last = node;
      const range = document.createRange();
      range.setStart(first, 0);
      range.setEnd(last, Math.min(last.data.length, 3000));
      getSelection().removeAllRanges();
      getSelection().addRange(range);""")
    clipboard.stop()
    x.key("ctrl+c")
    wait_until(lambda: "text/html" in clipboard.targets(), 10, "the window's copy on the clipboard")
    note = new_note(x, s, home)
    x.key("ctrl+v")
    notes = wait_for_note(home, lambda n: "onerror=" in str(n.get(note, {}).get("blocks")), timeout=30)
    s.async_script("setTimeout(arguments[0], 1000);")
    screenshot(display, "hostile-reply-pasted")
    assert foreign_text_effects(s, beacon) == NO_EFFECTS
    assert s.script("return document.querySelectorAll(\".notebook [contenteditable='true'] :is(img, video, audio, iframe, script, svg, object, style)\")"
                    ".length;") == 0
    blocks = notes[note]["blocks"]
    assert "<img src=\"" + beacon.base in str(blocks)
    assert "javascript:" not in " ".join(str(link.get("href")) for link in links(blocks))


def links(blocks):
    for b in blocks:
        content = b.get("content")
        for part in content if isinstance(content, list) else []:
            if part.get("type") == "link":
                yield part
        yield from links(b.get("children") or [])


def test_the_web_engine_reads_pasted_html_without_fetching(display, home, beacon):
    """In a page of the same engine with no Content-Security-Policy, so that only the inert document
    stands between pasted markup and the network: the converter reads it and nothing reaches the
    loopback server; the same markup put into the live page does."""
    rolldown = os.path.join(UI, "node_modules", ".bin", "rolldown")
    browser = os.path.join(subprocess.run(["pkg-config", "--variable=libdir", "webkit2gtk-4.1"], capture_output=True,
                                          text=True).stdout.strip(), "webkit2gtk-4.1", "MiniBrowser")
    if not os.path.exists(rolldown) or not os.path.exists(browser):
        pytest.skip("needs the UI's packages and the engine's MiniBrowser")
    work = tempfile.mkdtemp(prefix="brimnote-paste-")
    bundle = os.path.join(work, "paste.js")
    subprocess.run([rolldown, "src/markdown/html.ts", "--format", "iife", "--name", "brimnotePaste",
                    "--platform", "browser", "--file", bundle], cwd=UI, check=True, capture_output=True, timeout=120)
    with open(bundle, "rb") as f:
        script = f.read()

    class Page(QuietHandler):
        def do_GET(self):
            body = script if self.path == "/paste.js" else b"<!doctype html><title>paste</title><script src=\"/paste.js\"></script>"
            self.send_response(200)
            self.send_header("Content-Type", "text/javascript" if self.path == "/paste.js" else "text/html")
            self.end_headers()
            self.wfile.write(body)

    page = LoopbackServer(Page)
    driver = Driver(app_env(display, home))
    session = None
    try:
        session = driver.new_session(browser)
        session.navigate(page.base + "/")
        session.wait_for("return typeof brimnotePaste === 'object';")
        blocks = session.async_script("""
          const [html, done] = arguments;
          const blocks = brimnotePaste.htmlToBlocks(html);
          setTimeout(() => done({blocks, ran: window.__pwned || 0}), 1500);""", hostile_html(beacon.base))
        assert blocks["ran"] == 0
        assert shape(blocks["blocks"]) == HOSTILE_BLOCKS
        with beacon.lock:
            assert beacon.requests == []
        # The control: the live page does fetch what it is given.
        session.script("document.body.insertAdjacentHTML('beforeend', arguments[0]);", f"<img src=\"{beacon.base}/control\">")
        wait_until(lambda: "GET /control" in beacon.requests, 10, "the live image's request")
    finally:
        if session:
            session.close()
        driver.stop()
        page.stop()
        shutil.rmtree(work, ignore_errors=True)

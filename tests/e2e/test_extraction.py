"""Extraction through the stand-in service: the review in the Extract tab, the note's entity links,
the CRM send and a quote draft whose review page opens in the handler registered for the user."""
import os
import stat
import textwrap
import time
import urllib.error
import urllib.request

import pytest

from conftest import LoopbackServer, QuietHandler, quiet_period, sign_in, wait_for_note

FUSE = ".topbar .actions .btn.ghost"
SEND = ".topbar .actions .btn.qv"
# "\ue007" is the Enter key: the task is a line of its own.
TRANSCRIPT = "We met ann.lee@acme.example about the warehouse rollout worth $40000.\ue007Action: send the pricing sheet"


def register_url_handler(home):
    """A browser for http and https addresses in this HOME only: it writes the address it gets to a file."""
    received = os.path.join(home, "opened-urls")
    script = os.path.join(home, "fake-browser")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{received}"\n')
    os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR)
    apps = os.path.join(home, ".local", "share", "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "fake-browser.desktop"), "w") as f:
        f.write(textwrap.dedent(f"""\
            [Desktop Entry]
            Type=Application
            Name=Fake browser
            Exec={script} %u
            NoDisplay=true
            MimeType=x-scheme-handler/http;x-scheme-handler/https;
            """))
    config = os.path.join(home, ".config")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=fake-browser.desktop\n"
                "x-scheme-handler/https=fake-browser.desktop\n")
    return received


def opened_urls(path, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if os.path.exists(path):
            lines = open(path).read().splitlines()
            if lines:
                return lines
        time.sleep(0.1)
    return []


def texts(s, css):
    return s.script(f"return [...document.querySelectorAll({css!r})].map(e => e.textContent);")


def test_send_review_confirm_and_draft_a_quote(signed_in_app, home, standin):
    received = register_url_handler(home)
    app = signed_in_app()
    s = app.session
    s.type(s.find(".transcript-edit"), TRANSCRIPT)
    s.click(s.find(FUSE))
    s.wait_for("return !!document.querySelector('.clean-notes');")

    s.click(s.find(SEND))
    s.wait_for("return !!document.querySelector('.qvpanel .found');", timeout=30)
    assert s.script("return document.querySelector('.rail-tabs .active').textContent;") == "Extract"
    assert s.script("return !!document.querySelector('.rail-tabs button:nth-child(3) .rail-dot');")
    # The transcript is also in the clean notes, so the task and the deal are found twice.
    assert texts(s, ".qvpanel .found") == ["Found 1 person, 2 to-dos, 2 opportunities."]
    assert texts(s, ".grp-h") == ["Contacts", "Action items", "Opportunities"]
    assert texts(s, ".grp .ent .ent-t")[:2] == ["Ann lee", "send the pricing sheet"]
    assert texts(s, ".grp .ent .ent-s")[0] == "Acme · ann.lee@acme.example"
    (note_id,) = [i for i, n in wait_for_note(home, lambda n: any(x.get("entities") for x in n.values())).items()
                  if n.get("entities")]
    assert wait_for_note(home, lambda n: True)[note_id]["entities"] == ["Ann lee", "Acme"]

    s.click(s.find(".qvconfirm .btn"))
    s.wait_for("return document.querySelector('.qvconfirm .landed')?.textContent === arguments[0];", 30,
               "✓ Created 1 contact in Quorvane (Brimnote Test).")

    start = s.url()
    draft = [b for b in s.find_all(".grp .btn") if s.text(b) == "Draft a quote"][0]
    s.click(draft)
    s.wait_for("return !!document.querySelector('.grp .landed a');", timeout=30)
    assert texts(s, ".grp .landed")[0].startswith("✓ Draft quote ready in Quorvane Review it →")
    href = s.script("return document.querySelector('.grp .landed a').getAttribute('href');")
    assert href.startswith(standin.base + "/review/quote-")
    s.click(s.find(".grp .landed a"))
    assert opened_urls(received) == [href]
    # Opened once, and the window stayed on the app.
    quiet_period(s)
    assert opened_urls(received) == [href]
    assert s.url() == start
    assert s.script("return !!document.querySelector('.qvpanel .found');")


class HtmlOnExtract(LoopbackServer):
    """A service that answers the extraction with a hotel Wi-Fi sign-in page (status 200, 88 KB of
    HTML) and forwards every other call to the stand-in."""

    def __init__(self, standin):
        row = "<p class=\"terms\">Please accept the terms of use of the guest network to continue browsing.</p>\n"
        self.page = ("<!DOCTYPE html><html><head><title>Harbour Hotel Wi-Fi</title></head><body>\n" +
                     row * (88_000 // len(row)) + "</body></html>\n").encode()
        proxy = self

        class Handler(QuietHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if self.path.endswith("/ai/extract"):
                    status, kind, reply = 200, "text/html; charset=utf-8", proxy.page
                else:
                    headers = {k: v for k, v in self.headers.items() if k.lower() in ("authorization", "content-type")}
                    request = urllib.request.Request(standin.base + self.path, data=body, headers=headers, method="POST")
                    try:
                        with urllib.request.urlopen(request, timeout=30) as answer:
                            status, kind, reply = answer.status, answer.headers.get("Content-Type"), answer.read()
                    except urllib.error.HTTPError as answer:
                        status, kind, reply = answer.code, answer.headers.get("Content-Type"), answer.read()
                self.send_response(status)
                self.send_header("Content-Type", kind or "application/json")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

        super().__init__(Handler)


LAYOUT_BOXES = """return ['.topbar', '.statusbar', '.consent-wrap', '.workspace', '.notesrail', '.canvas', '.siderail']
    .map(css => { const r = document.querySelector(css).getBoundingClientRect();
                  return [css, Math.round(r.top), Math.round(r.height), Math.round(r.width)]; });"""


@pytest.mark.parametrize("size", [(1000, 600), (1320, 800)])
def test_a_web_page_instead_of_an_extraction_keeps_every_column_in_place(start_app, display, home, standin, size):
    proxy = HtmlOnExtract(standin)
    try:
        sign_in(display, home, standin, "dana@harbour.example")
        s = start_app(BRIMNOTE_API_BASE=proxy.base).session
        s.set_window_rect(*size)
        s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", timeout=30)
        s.wait_for("return window.innerWidth === arguments[0] && window.innerHeight === arguments[1];", 10, *size)
        s.type(s.find(".transcript-edit"), "We met ann.lee@acme.example about the rollout worth $40000.")
        before = s.script(LAYOUT_BOXES)
        s.click(s.find(SEND))
        s.wait_for("return document.querySelector('.status-text').textContent.startsWith('❌ extract: ');", timeout=30)
        # The whole text is the line's tooltip.
        status = s.script("return document.querySelector('.status-text').title;")
        assert status.startswith("❌ extract: parse failed: ") and "; raw: <!DOCTYPE html>" in status, status[:200]
        # The native side quotes the page's start and says how long it was.
        assert status.endswith(f"… ({len(proxy.page)} bytes in all)") and len(status) < 500, status
        assert s.script(LAYOUT_BOXES) == before
        # One line, cut with an ellipsis; the alert region announces the whole text (a trailing
        # no-break space marks a repeat).
        line = s.script("""const l = document.querySelector('.status-text');
            return [arguments[0].startsWith(l.textContent.slice(0, -1)), l.scrollWidth > l.clientWidth,
                    l.getClientRects().length, document.querySelector('.statusbar [role=alert]').textContent.replace(/\u00a0$/, '')];""",
                        status)
        assert line == [True, True, 1, status]
    finally:
        proxy.stop()


def test_a_long_opportunity_takes_the_rows_width_and_breaks_no_word(signed_in_app):
    s = signed_in_app().session
    s.set_window_rect(1000, 600)
    summary = ("Expansion opportunity: the Harbour group wants the warehouse rollout extended to its three "
               "northern sites next quarter, budget $250000, pending the board's approval in early March and a 12-week pilot.")
    assert len(summary) == 200
    s.type(s.find(".transcript-edit"), summary)
    s.click(s.find(SEND))
    s.wait_for("return !!document.querySelector('.ent-deal .ent-t');", timeout=30)
    row = s.script("""
        const row = document.querySelector('.ent-deal'), title = row.querySelector('.ent-t');
        const text = title.firstChild, broken = [];
        for (const m of text.data.matchAll(/\\S+/g)) {
          const range = document.createRange();
          range.setStart(text, m.index);
          range.setEnd(text, m.index + m[0].length);
          if ([...range.getClientRects()].filter(r => r.width > 0).length > 1) broken.push(m[0]);
        }
        const box = e => e.getBoundingClientRect();
        const inner = box(row).width - parseFloat(getComputedStyle(row).paddingLeft) - parseFloat(getComputedStyle(row).paddingRight);
        return {text: text.data, broken, share: box(title).width / inner,
                tagBelow: box(row.querySelector('.tag')).top >= box(title).bottom,
                buttonBelow: box(row.querySelector('.btn')).top >= box(title).bottom};""")
    assert row["text"] == summary
    assert row["broken"] == []
    assert row["share"] > 0.99 and row["tagBelow"] and row["buttonBelow"], row

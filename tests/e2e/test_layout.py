"""Every slot that shows the user's or the service's text keeps to its column at the smallest and the
usual window size, with 300-character texts everywhere: single long words, long sentences,
right-to-left text and emoji. The stand-in answers every text that way (--long-texts); the user's own
texts (note titles, spaces, the transcript, questions) are typed or stored the same way. Each screen
and popup is checked through the boxes the driver reports, and photographed into the build folder."""
# ctest: 1 processor, about 40 s
# Mostly waits for each screen and popup to settle before measuring it.
import json
import os
import subprocess
import time

import pytest

from conftest import Standin, app_env, dispatch, sign_in
from xwindow import app_windows

SIZES = [(1000, 600), (1320, 800)]
N = 300


def long_texts():
    seeds = ["Supercalifragilisticexpialidociousquarterlyplanningwithharbourlogistics",
             "The quarterly planning meeting with the harbour logistics team ran long again today. ",
             "اجتماع التخطيط الفصلي مع فريق الميناء استمر طويلا اليوم. ",
             "📝🎙️🤝📈🚢⏱️ "]
    return [(s * (N // len(s) + 1))[:N] for s in seeds]


WORD, SENTENCE, RTL, EMOJI = long_texts()
EMAIL = "dana.harbour.logistics.quarterly.planning.review@harbour-logistics-planning-department.example"

# Finds every shown element whose box leaves its column (or its popup, or the window) and every column
# whose height collapsed. A part of an element that only a scrolling container hides is not leaving:
# lists and the notebook scroll inside their columns.
LAYOUT_FAULTS = r"""
const W = window.innerWidth, H = window.innerHeight, EPS = 1;
const POPUPS = '.shortcuts-panel, .tmpl-menu, .acct-menu, .note-ctx-menu, .undo-toast, .login-card';
const COLUMNS = '.topbar, .statusbar, .notesrail, .canvas, .siderail, .consent-wrap, .timelog-banner, .update-banner';
const faults = [];
const name = (e) => e.tagName.toLowerCase() + (e.className && typeof e.className === 'string'
  ? '.' + e.className.trim().split(/\s+/).join('.') : '');
const box = (r) => [Math.round(r.left), Math.round(r.top), Math.round(r.right), Math.round(r.bottom)];
const scrolls = (e, axis) => {
  const s = getComputedStyle(e);
  const o = axis === 'x' ? s.overflowX : s.overflowY;
  return o === 'auto' || o === 'scroll';
};
for (const col of document.querySelectorAll(COLUMNS)) {
  const r = col.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) continue;
  if (r.left < -EPS || r.top < -EPS || r.right > W + EPS || r.bottom > H + EPS)
    faults.push(`column ${name(col)} ${box(r)} leaves the window ${W}x${H}`);
}
for (const col of document.querySelectorAll('.notesrail, .canvas, .siderail')) {
  const work = col.closest('.workspace');
  if (!work || getComputedStyle(col).display === 'none') continue;
  const r = col.getBoundingClientRect(), w = work.getBoundingClientRect();
  if (r.height < w.height - EPS || w.height < 200)
    faults.push(`column ${name(col)} is ${Math.round(r.height)} px high in a row of ${Math.round(w.height)} px`);
}
const skip = (e) => e.closest('.visually-hidden, .login-phrases, [aria-hidden="true"] svg');
for (const e of document.querySelectorAll('body *')) {
  if (skip(e)) continue;
  const s = getComputedStyle(e);
  if (s.display === 'none' || s.visibility === 'hidden' || s.position === 'fixed' && e.matches('.tmpl-backdrop')) continue;
  const r = e.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) continue;
  if (e.matches('.bn-side-menu, .bn-side-menu *') && s.opacity === '0') continue;
  // A popup keeps to the window; what is in it keeps to the popup.
  const popup = e.parentElement?.closest(POPUPS);
  const frame = e.matches(POPUPS) ? null : popup || e.closest(COLUMNS);
  const bounds = frame ? frame.getBoundingClientRect() : {left: 0, top: 0, right: W, bottom: H};
  // Where a scrolling container lies between the element and its frame, only what shows counts.
  let left = r.left, right = r.right, top = r.top, bottom = r.bottom;
  for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
    const ar = a.getBoundingClientRect();
    if (scrolls(a, 'x')) { left = Math.max(left, ar.left); right = Math.min(right, ar.right); }
    if (scrolls(a, 'y')) { top = Math.max(top, ar.top); bottom = Math.min(bottom, ar.bottom); }
    if (a === frame) break;  // a popup or column that scrolls shows only what is inside it
  }
  if (right <= left || bottom <= top) continue;  // scrolled out of sight
  const where = frame ? name(frame) : 'the window';
  if (left < bounds.left - EPS || right > bounds.right + EPS || top < bounds.top - EPS || bottom > bounds.bottom + EPS)
    faults.push(`${name(e)} ${box(r)} leaves ${where} ${box(bounds)}`);
  else if (!frame || popup) {
    if (left < -EPS || right > W + EPS || top < -EPS || bottom > H + EPS)
      faults.push(`${name(e)} ${box(r)} leaves the window ${W}x${H}`);
  }
}
return faults;
"""


def artifacts():
    folder = os.path.join(os.environ.get("BRIMNOTE_BUILD") or os.getcwd(), "e2e-artifacts", "layout")
    os.makedirs(folder, exist_ok=True)
    return folder


class Screens:
    """Resizes, settles, checks and photographs; collects the faults of every screen at every size."""

    def __init__(self, session, display):
        self.s = session
        self.display = display
        self.faults = []
        self.shots = []

    def size(self, width, height):
        self.s.set_window_rect(width, height)
        self.s.wait_for("return window.innerWidth === arguments[0] && window.innerHeight === arguments[1];",
                        10, width, height)
        time.sleep(0.3)

    def check(self, screen):
        width, height = self.s.script("return [window.innerWidth, window.innerHeight];")
        # Let layout and transitions settle before measuring.
        self.s.async_script("requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(arguments[0], 250)));")
        path = os.path.join(artifacts(), f"{screen}-{width}x{height}.png")
        # The real window as X draws it (scroll bars and popups included), not the driver's snapshot.
        (window,) = app_windows(self.display)[:1]
        subprocess.run(["import", "-window", str(window), path], env={**os.environ, "DISPLAY": self.display},
                       check=True, timeout=30)
        self.shots.append(path)
        self.faults += [f"{screen} at {width}x{height}: {f}" for f in self.s.script(LAYOUT_FAULTS)]

    def at_both_sizes(self, screen, open_it=None, close_it=None):
        for width, height in SIZES:
            self.size(width, height)
            if open_it:
                open_it()
            self.check(screen)
            if close_it:
                close_it()


def click_css(s, css):
    s.wait_for("return !!document.querySelector(arguments[0]);", 20, css)
    s.click(s.find(css))


def click_text(s, css, text):
    s.wait_for("return [...document.querySelectorAll(arguments[0])].some(e => e.textContent.trim() === arguments[1]);",
               20, css, text)
    (match,) = [e for e in s.find_all(css) if s.content(e).strip() == text][:1]
    s.click(match)


def set_field(s, css, text):
    """Puts `text` into a text box or area as if typed (one input event), for texts far longer than
    typing one key at a time would allow in a test."""
    s.script("""
      const box = document.querySelector(arguments[0]);
      const proto = box instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value').set.call(box, arguments[1]);
      box.dispatchEvent(new Event('input', {bubbles: true}));""", css, text)


def paragraphs(*texts):
    return [{"type": "paragraph", "content": [{"type": "text", "text": t, "styles": {}}]} for t in texts]


@pytest.fixture
def long_standin():
    service = Standin("--long-texts")
    yield service
    service.stop()


def test_sign_in_screen_holds_a_long_address(start_app, display, long_standin):
    s = start_app(BRIMNOTE_API_BASE=long_standin.base).session
    s.wait_for("return !!document.querySelector('.login-card input');", 30)
    screens = Screens(s, display)
    set_field(s, ".login-card input", EMAIL)
    screens.at_both_sizes("sign-in")
    s.click(s.find(".login-card .login-btn"))
    s.wait_for("return document.querySelectorAll('.otp-box').length === 6;", 30)
    screens.at_both_sizes("sign-in-code")
    assert screens.faults == []


def test_every_screen_and_popup_holds_long_texts(start_app, display, home, long_standin):
    sign_in(display, home, long_standin, EMAIL)
    env = app_env(display, home, BRIMNOTE_API_BASE=long_standin.base)
    # The user's own texts: notes, spaces, a linked record; the service's come back long anyway.
    lines = []
    for i, title in enumerate([WORD, SENTENCE, RTL, EMOJI]):
        lines.append("save_note " + json.dumps({"id": f"n-long-{i}", "title": title,
                                                "blocks": json.dumps(paragraphs(title, SENTENCE + " harbour"))}))
    lines += ["create_space " + json.dumps({"name": t}) for t in (WORD, RTL)]
    lines.append("send_to_qv " + json.dumps({"entities": {
        "contacts": [{"name": "Ann Lee", "role": "CTO", "company": "Harbour Ltd"}], "tasks": [],
        "deal_signals": [{"summary": "Harbour renewal", "value": "", "stage": ""}]}}))
    lines.append("create_template " + json.dumps({"name": WORD, "description": SENTENCE, "category": "Meeting",
                                                  "body": "# " + WORD, "visibility": "org", "authorName": RTL}))
    answers = dispatch(env, *lines)
    assert all(a.startswith("ok") for a in answers), answers

    s = start_app(BRIMNOTE_API_BASE=long_standin.base).session
    s.wait_for("return !!document.querySelector('main.app .topbar');", 30)
    s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", 30)
    s.wait_for("return document.querySelectorAll('.notesrail .note-item').length >= 4;", 30)
    screens = Screens(s, display)

    # The main layout: the notes list, the chips, the open note, the transcript.
    set_field(s, ".transcript-edit", SENTENCE + " " + WORD + " " + RTL)

    def hover_first_block():
        # The pointer over the note's first block brings up the block handles ("+" and the grip).
        block = s.find(".notebook .bn-block-content")
        s._call("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "actions": [
            {"type": "pointerMove", "origin": {"element-6066-11e4-a52e-4f735466cecf": block}, "x": 0, "y": 0}]}]})
        s.wait_for("return !!document.querySelector('.bn-side-menu');", 10)

    screens.at_both_sizes("main", hover_first_block)

    # The side rail's other panels with the service's long clean notes and extraction.
    click_text(s, ".rail-tabs button", "Notes")
    click_css(s, ".topbar .actions .btn.ghost")
    s.wait_for("return (document.querySelector('.clean-notes')?.textContent || '').length > 100;", 30)
    screens.at_both_sizes("clean-notes")
    click_css(s, ".topbar .actions .btn.qv")
    click_text(s, ".rail-tabs button", "Extract")
    s.wait_for("return !!document.querySelector('.siderail .found, .siderail .ent');", 30)
    screens.at_both_sizes("extraction")
    click_text(s, ".rail-tabs button", "Transcript")

    # Search hits and the answer to a long question.
    set_field(s, ".search-row .notes-search", "harbour")
    s.wait_for("return !!document.querySelector('.search-view .note-snippet');", 20)
    s.click(s.find(".ask-btn"))
    s.wait_for("return !!document.querySelector('.ask-answer-body');", 30)
    screens.at_both_sizes("search")
    set_field(s, ".search-row .notes-search", "")
    s.wait_for("return !document.querySelector('.search-view');")

    # The entity browser, with the linked record's long names from the service.
    # The linked record makes the entity view's buttons show; they must.
    click_text(s, ".notesrail button", "Organisations")
    s.wait_for("return !!document.querySelector('.entity-view');", 20)
    screens.at_both_sizes("entities")
    click_text(s, ".notesrail button", "Recent")
    s.wait_for("return !document.querySelector('.entity-view');", 20)

    # Popups: the account menu, the template menu, the export menu, the note's context menu.
    def toggle(css):
        return lambda: click_css(s, css)

    screens.at_both_sizes("account-menu", toggle(".acct-chip"), toggle(".acct-chip"))
    # The menus' backdrop covers the window; a click anywhere on it closes them.
    def close_menu():
        s.script("document.querySelector('.tmpl-backdrop').click();")
        s.wait_for("return !document.querySelector('.tmpl-menu');")

    screens.at_both_sizes("templates-menu", toggle(".new-tmpl-toggle"), close_menu)
    screens.at_both_sizes("export-menu", lambda: click_text(s, ".canvas-head button", "Export"), close_menu)
    export_width = None

    def context_menu():
        s.script("const row = document.querySelector('.notesrail .note-item'), r = row.getBoundingClientRect();"
                 "row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, clientX: r.left + 40,"
                 " clientY: r.top + 10}));")
        s.wait_for("return !!document.querySelector('.note-ctx-menu');")

    screens.at_both_sizes("note-menu", context_menu, lambda: s.keys("\ue00c"))

    # Overlays: shortcuts, the time panel, the save-template dialog.
    def shortcuts():
        click_text(s, ".statusbar .hotkey-chip", "Shortcuts")
        s.wait_for("return !!document.querySelector('.shortcuts-panel');")

    screens.at_both_sizes("shortcuts", shortcuts, toggle(".sp-close"))
    screens.at_both_sizes("time-panel", toggle(".statusbar [title='Log time against a project']"), toggle(".sp-close"))

    def save_dialog():
        click_css(s, ".new-tmpl-toggle")
        click_css(s, ".tmpl-menu .tmpl-save")
        s.wait_for("return !!document.querySelector('.save-tpl-name');")
        set_field(s, ".save-tpl-name", WORD)

    screens.at_both_sizes("save-template", save_dialog, lambda: click_css(s, ".save-tpl-actions .btn.ghost"))

    # The assistant in place of the notes rail, with a long question and the service's long answer.
    click_css(s, ".speak-cta")
    s.wait_for("return !!document.querySelector('.asst');", 20)
    s.wait_for("return !!document.querySelector('.asst-input');", 20)
    set_field(s, ".asst-input", WORD + " " + RTL)
    click_css(s, ".asst-send")
    s.wait_for("return document.querySelectorAll('.asst .asst-msg:not(:has(.asst-typing))').length >= 2;", 30)
    screens.at_both_sizes("assistant")
    click_css(s, ".speak-cta")

    # The undo toast after deleting a note with a long title.
    s.script("document.querySelector('.notesrail .note-item .note-del')?.click();")
    s.wait_for("return !!document.querySelector('.undo-toast');", 10)
    screens.at_both_sizes("undo-toast")

    # The export menu is the width the style gives it and hangs right-aligned under its button.
    assert export_width is None
    click_text(s, ".canvas-head button", "Export")
    menu, button = s.script("const m = document.querySelector('.export-menu').getBoundingClientRect();"
                            "const b = document.querySelector('.export-wrap > button, .export-wrap .btn')"
                            ".getBoundingClientRect(); return [[m.left, m.right, m.width], [b.left, b.right]];")
    assert menu[2] >= 190 and abs(menu[1] - button[1]) <= 1, (menu, button)
    items = s.script("return [...document.querySelectorAll('.export-menu .menu-item')].map("
                     "e => e.scrollWidth <= e.clientWidth);")
    assert items and all(items), "an export menu item is cut"

    print("layout screenshots:", *screens.shots, sep="\n  ")
    assert screens.faults == [], "\n".join(screens.faults)

"""The search box over a heavy user's notebook (3,000 meeting notes of a year) with real X input:
Ask sends every key typed before the click, typing over thousands of hits keeps each key in the box
while only the rows in view are drawn, and the hits are one keyboard stop."""
import time

import pytest

from conftest import note_files, sign_in, xdotool
from notebook_gen import write_notebook
from xwindow import app_windows, wait_until

BOX = ".search-row .notes-search"
HITS = ".search-view .search-hits"
# Every note links its meeting pack "· follow-up in" the CRM; most end with the team's usual step.
BROAD = "follow-up in"
CLOSING = "Send the recap to everyone who attended"

BOX_VALUE = f"return document.querySelector('{BOX}').value;"
FOCUSED_HIT = ("const e = document.activeElement;"
               "return e && e.getAttribute('role') === 'option' ? Number(e.dataset.hitIndex) : null;")
# Rows drawn, and the most the window may draw: the rows meeting the list's height and the band
# drawn above and below it.
DRAWN = """
const list = document.querySelector('.notes-list');
const rows = [...document.querySelectorAll(arguments[0] + ' [role=option]')];
const height = rows.length ? rows[0].getBoundingClientRect().height : 1;
return [rows.length, Math.ceil((list.clientHeight + 2 * 600) / height) + 3];
"""


class Keyboard:
    """Real X input into the program's window."""

    def __init__(self, display, session):
        self.display = display
        self.s = session
        self.window = str(wait_until(lambda: app_windows(display), what="the window")[0])
        xdotool(display, "windowactivate", "--sync", self.window)
        xdotool(display, "windowfocus", "--sync", self.window)

    def center(self, css):
        x, y = self.s.script("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                             "return [r.left + r.width / 2, r.top + r.height / 2];", css)
        return int(x), int(y)

    def move(self, x, y):
        xdotool(self.display, "mousemove", "--window", self.window, str(x), str(y))

    def click(self, css):
        self.move(*self.center(css))
        time.sleep(0.1)
        xdotool(self.display, "click", "1")

    def key(self, name):
        xdotool(self.display, "key", "--clearmodifiers", name)

    def type(self, text, delay_ms=20):
        xdotool(self.display, "type", "--delay", str(delay_ms), text)


@pytest.fixture
def heavy_app(start_app, display, home, logged_standin):
    """The program on 3,000 generated meeting notes, signed in to a stand-in that logs its calls."""
    sign_in(display, home, logged_standin, "dana@harbour.example")
    write_notebook(home, 3000, closing=CLOSING)
    app = start_app(BRIMNOTE_API_BASE=logged_standin.base)
    s = app.session
    s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", 120)
    s.wait_for("return document.querySelectorAll('.notes-list .note-item').length > 0;", 60)
    return s


def wait_value(s, text):
    s.wait_for(f"return document.querySelector('{BOX}').value === arguments[0];", 20, text)


def wait_count(s, hits):
    s.wait_for("return document.querySelector('.search-view .notes-group')?.textContent === arguments[0];", 60,
               f"{hits} matches")


def wait_focused(s, index):
    s.wait_for("const e = document.activeElement;"
               "return !!e && e.getAttribute('role') === 'option' && Number(e.dataset.hitIndex) === arguments[0];",
               20, index)


def show_hits(s, keys, query):
    """Types `query` over the box's text and waits for its whole hit list; returns the hits."""
    keys.click(BOX)
    keys.key("ctrl+a")
    keys.type(query)
    _, hits = s.invoke("search_notes", {"query": query})
    wait_count(s, len(hits))
    return hits


def test_ask_sends_every_key_typed_before_the_click(heavy_app, display, logged_standin):
    s = heavy_app
    keys = Keyboard(display, s)
    # Where Ask shows once the box holds text (it is hidden while the box is empty).
    keys.click(BOX)
    keys.type("x")
    s.wait_for("return document.querySelector('.ask-btn').getBoundingClientRect().width > 0;")
    ask = keys.center(".ask-btn")
    keys.key("BackSpace")
    wait_value(s, "")

    # From an empty box, then over the hits of a query that matches most notes.
    for question, before in [("Where is the offsite this year?", None),
                             ("Which customers asked about pricing?", BROAD)]:
        if before:
            show_hits(s, keys, before)
            keys.key("ctrl+a")
        asked = len(logged_standin.calls_to("/ai/ask"))
        keys.move(*ask)
        keys.type(question)
        time.sleep(0.3)
        xdotool(display, "click", "1")
        requests = logged_standin.wait_for_calls(lambda r: sum(p == "/ai/ask" for p, _ in r) > asked, 60)
        (body,) = [b for p, b in requests if p == "/ai/ask"][asked:]
        assert body["question"] == question
        s.wait_for("return !!document.querySelector('.ask-answer-body');", 60)
        assert s.script(BOX_VALUE) == question


def test_typing_over_thousands_of_hits_keeps_every_key_and_draws_only_the_rows_in_view(heavy_app, display, home):
    s = heavy_app
    keys = Keyboard(display, s)
    keys.click(BOX)
    # Each key is in the box before the next; the search and its thousands of hits arrive meanwhile.
    typed = ""
    for char in "send the recap":
        keys.type(char)
        typed += char
        wait_value(s, typed)
    _, hits = s.invoke("search_notes", {"query": typed})
    assert len(hits) > 2000
    wait_count(s, len(hits))
    drawn, most = s.script(DRAWN, HITS)
    assert 0 < drawn <= most < 100, (drawn, most)
    for char in " to everyone":
        keys.type(char)
        typed += char
        wait_value(s, typed)
        drawn, most = s.script(DRAWN, HITS)
        assert drawn <= most, (drawn, most)
    _, hits = s.invoke("search_notes", {"query": typed})
    wait_count(s, len(hits))

    # The list is one Tab stop: Tab from the box reaches its first hit, End its last, far below.
    for _ in range(12):
        keys.key("Tab")
        time.sleep(0.1)
        if s.script(FOCUSED_HIT) is not None:
            break
    assert s.script(FOCUSED_HIT) == 0
    keys.key("End")
    wait_focused(s, len(hits) - 1)
    # In view (within a pixel: the rail's rows fall on fractions of one).
    s.wait_for("""const row = document.activeElement.getBoundingClientRect();
                  const list = document.querySelector('.notes-list').getBoundingClientRect();
                  return row.top >= list.top - 1 && row.bottom <= list.bottom + 1;""")
    drawn, most = s.script(DRAWN, HITS)
    assert drawn <= most, (drawn, most)
    keys.key("Home")
    wait_focused(s, 0)
    # A page is the rows that fit in the list, less one.
    page = s.script("const row = document.activeElement.getBoundingClientRect().height;"
                    "return Math.floor(document.querySelector('.notes-list').clientHeight / row) - 1;")
    assert page > 1
    keys.key("Next")
    wait_focused(s, page)
    keys.key("Prior")
    wait_focused(s, 0)
    keys.key("Down")
    wait_focused(s, 1)
    assert s.script("return document.querySelector('[role=option][tabindex=\"0\"]').dataset.hitIndex;") == "1"

    # Enter opens the hit's note and empties the box, which takes the keyboard again.
    note = note_files(home)[hits[1]["id"]]
    sentence = max((b["content"][0]["text"] for b in note["blocks"] if b["type"] == "paragraph"), key=len)
    keys.key("Return")
    s.wait_for("return (document.querySelector('.notebook')?.innerText || '').includes(arguments[0]);", 30, sentence)
    assert s.script(BOX_VALUE) == ""
    assert s.script(f"return document.activeElement === document.querySelector('{BOX}');")
    assert not s.script("return !!document.querySelector('.search-view');")

"""Every screen against a service that answers with script handlers, remote images, oversized and
malformed values (the stand-in's hostile mode): nothing runs, nothing is fetched, the window stays
usable. A new screen adds its steps to STEPS.

No step may freeze the page: while a step runs the page must draw a frame at least every
FROZEN_WALK_S seconds, and after it one more within that time (a frozen page is a fault, however
fast the machine; how fast each screen shows is measured in bench/). The walk over LONG_STEPS does
the same against replies of 20,000 records in every list and of long runs of blanks in every AI
text."""
import json
import os

from big_text import WATCH_FRAMES
from conftest import (FROZEN_S, NO_EFFECTS, WATCH_VIOLATIONS, Standin, block_texts, editor_element,
                      foreign_text_effects, note_files, quiet_period, wait_for_note)

FUSE = ".topbar .actions .btn.ghost"
EMAIL = "kit@quay.example"
# The service's oversized text is 3 MiB; past 1 MB the longest gap may grow with the size of the
# text (a box that holds it whole, the transcript's, lays it out in one go).
FROZEN_WALK_S = 3 * FROZEN_S

# The longest time between two frames of the page since it was last read, in milliseconds.
LONGEST_GAP = """
const gap = window.__frameGap, now = performance.now();
const longest = Math.max(gap.longest, now - gap.last);
gap.longest = 0;
return longest;
"""


def run_step(walk, name, step):
    """Runs one step of a walk; fails when the page froze during it or stays frozen after it."""
    step(walk)
    walk.s.frame_within(FROZEN_WALK_S)
    longest = walk.s.script(LONGEST_GAP) / 1000
    assert longest < FROZEN_WALK_S, f"{name}: the page drew no frame for {longest:.1f} s"


class Walk:
    def __init__(self, app, home, service, beacon):
        self.app, self.s, self.home, self.service, self.beacon = app, app.session, home, service, beacon


def sign_in(w):
    s = w.s
    s.wait_for("return !!document.querySelector('.login-screen .login-input');")
    s.type(s.find(".login-input"), EMAIL)
    s.click(s.find(".login-btn"))
    s.wait_for("return document.querySelector('.login-steps h2')?.textContent === 'Check your email';")
    right = w.service.code_for(EMAIL)
    # The service's error text is shown as text.
    for box, digit in zip(s.find_all(".otp-box"), "".join(str((int(c) + 1) % 10) for c in right)):
        s.type(box, digit)
    s.wait_for("return (document.querySelector('.login-error')?.textContent || '').startsWith('Invalid or expired code.');")
    assert "<img src=" in s.script("return document.querySelector('.login-error').textContent;")
    s.wait_for("return document.activeElement === document.querySelector('.otp-box');")
    for box, digit in zip(s.find_all(".otp-box"), right):
        s.type(box, digit)
    s.wait_for("return !!document.querySelector('main.app .topbar');", timeout=30)


def main_layout(w):
    w.s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", timeout=30)
    wait_for_note(w.home, lambda notes: len(notes) >= 1)


def transcript(w):
    s = w.s
    s.click(s.find(".rail-tabs button:nth-child(1)"))
    box = s.find(".transcript-edit")
    s.type(box, "we agreed on the rollout")
    s.wait_for("return document.querySelector('.transcript-edit').value.includes('rollout');")


def fuse(w):
    s = w.s
    s.click(s.find(FUSE))
    s.wait_for("return (document.querySelector('.clean-notes')?.textContent || '').includes('onerror=');", timeout=60)
    # The oversized reply shows its start, as text, and says how much more it holds.
    shown = s.script("return document.querySelector('.clean-notes').textContent;")
    assert len(shown) < 200_000 and shown.endswith(" more characters not shown)"), shown[-80:]


def add_to_note(w):
    press("Add to note", "Added the clean notes to your note.")(w)
    # The note gets the whole reply, not the part the box showed.
    wait_for_note(w.home, lambda notes: any(sum(map(len, block_texts(n["blocks"]))) > 2_000_000 for n in notes.values()),
                  timeout=60)


def press(label, status):
    def step(w):
        s = w.s
        button = [b for b in s.find_all(".panel-actions .btn") if s.content(b) == label][0]
        s.click(button)
        s.wait_for(f"return document.querySelector('.status-text').textContent === {status!r};", timeout=60)
        wait_for_note(w.home, lambda notes: any("onerror=" in t for n in notes.values() for t in block_texts(n["blocks"])),
                      timeout=60)
    return step


def typing_still_saves(w):
    s = w.s
    editor = editor_element(s)
    # Put the caret at the start of the note, then type.
    s.script("""
      const first = document.querySelector('.notebook .bn-inline-content');
      const range = document.createRange();
      range.setStart(first, 0);
      range.collapse(true);
      getSelection().removeAllRanges();
      getSelection().addRange(range);""")
    s.type(editor, "typed after the hostile replies ")
    wait_for_note(w.home, lambda notes: any("typed after the hostile replies" in t
                                            for n in notes.values() for t in block_texts(n["blocks"])), timeout=60)


def search_and_ask(w):
    s = w.s
    box = s.find(".search-row .notes-search")
    s.type(box, "onerror")
    s.wait_for("return (document.querySelector('.search-view .note-snippet')?.textContent || '').includes('onerror');",
               timeout=30)
    s.click(s.find(".ask-btn"))
    s.wait_for("return (document.querySelector('.ask-answer-body')?.textContent || '').includes('onerror=');", timeout=60)
    s.type(box, "\ue009a\ue000\ue003")
    s.wait_for("return !document.querySelector('.search-view');")


def templates(w):
    s = w.s
    before = set(note_files(w.home))
    s.click(s.find(".new-tmpl-toggle"))
    s.wait_for("return document.querySelectorAll('.tmpl-menu .tmpl-item-row').length > 0;", timeout=30)
    # The first name is megabytes long; its row is clicked where it is rather than at its middle.
    s.script("document.querySelector('.tmpl-menu .tmpl-item-row').click();")
    notes = wait_for_note(w.home, lambda n: len(set(n) - before) == 1, timeout=60)
    (made,) = [notes[i] for i in set(notes) - before]
    assert any("onerror=" in t for t in block_texts(made["blocks"]))
    status = s.content(s.find(".status-text"))
    s.click(s.find(".new-tmpl-toggle"))
    s.click(s.find(".tmpl-menu .tmpl-save"))
    s.wait_for("return !!document.querySelector('.save-tpl-name');")
    s.type(s.find(".save-tpl-name"), "From a hostile note")
    s.click(s.find(".save-tpl-actions .btn.primary"))
    s.wait_for("return document.querySelector('.status-text').textContent !== arguments[0];", 60, status)


def entities(w):
    s = w.s
    extraction = {"contacts": [{"name": "Ann Lee", "role": "CTO", "company": "Harbour Ltd"}], "tasks": [],
                  "deal_signals": [{"summary": "Renewal", "value": "", "stage": ""}]}
    assert s.invoke("send_to_qv", {"entities": extraction})[0] == "ok"
    s.script("window.dispatchEvent(new Event('focus'));")
    s.wait_for("return [...document.querySelectorAll('.notesrail button')].some(b => b.textContent === 'Organisations');",
               timeout=30)
    [button] = [b for b in s.find_all(".notesrail button") if s.content(b) == "Organisations"]
    s.click(button)
    s.wait_for("return document.querySelectorAll('.entity-view .note-item.drillable').length > 1;")
    s.click(s.find(".entity-view .note-item.drillable"))
    s.wait_for("return !!document.querySelector('.entity-view .drill-back');")
    s.click(s.find(".entity-view .drill-back"))
    s.wait_for("return !document.querySelector('.entity-view .drill-back');")


def type_at_start(w, text):
    s = w.s
    s.script("""
      const first = document.querySelector('.notebook .bn-inline-content');
      const range = document.createRange();
      range.setStart(first, 0);
      range.collapse(true);
      getSelection().removeAllRanges();
      getSelection().addRange(range);""")
    s.type(editor_element(s), text)
    wait_for_note(w.home, lambda notes: any(text.strip() in t for n in notes.values() for t in block_texts(n["blocks"])),
                  timeout=60)


def send_to_quorvane(w):
    s = w.s
    s.click(s.find(".topbar .actions .btn.qv"))
    # The hostile extraction holds malformed records (a null among the tasks): the core refuses it
    # whole, the status line says why, as text, and the Extract tab shows; nothing reaches review.
    s.wait_for("""const b = document.querySelector('.topbar .actions .btn.qv');
        return b.textContent === '→ Send to Quorvane' && !b.disabled &&
          document.querySelector('.status-text').textContent.startsWith('❌ extract: ');""", timeout=60)
    assert s.script("return document.querySelector('.status-text').textContent;") == (
        "❌ extract: bad extraction json: invalid type: null, expected struct ExtractedTask")
    assert s.script("return document.querySelector('.rail-tabs .active').textContent;") == "Extract"
    assert not s.script("return !!document.querySelector('.qvpanel .found');")


def review_confirm_and_quote(w):
    """The same send once the service's extraction holds only well-formed records, whose texts are
    hostile: the review, the confirmation and the quote show every text the service sent as text."""
    s = w.s
    w.service.keep_records_whole("/ai/extract")
    s.click(s.find(".rail-tabs button:nth-child(1)"))
    s.type(s.find(".transcript-edit"), " We met ann.lee@acme.example about a rollout worth $40000.")
    s.wait_for("return document.querySelector('.transcript-edit').value.includes('$40000');")
    s.click(s.find(".topbar .actions .btn.qv"))
    s.wait_for("return !!document.querySelector('.qvpanel .found');", timeout=60)
    assert s.script("return document.querySelector('.qvpanel .found').textContent;") == (
        "Found 1 person, 2 to-dos, 1 opportunity.")
    entries = s.script("return [...document.querySelectorAll('.qvpanel .grp .ent .ent-t')].map(e => e.textContent);")
    assert entries[0].startswith("Ann lee") and "onerror=" in entries[0], entries[0][:200]
    assert any("$40000" in e and "onerror=" in e for e in entries), [e[:80] for e in entries]
    s.click(s.find(".qvconfirm .btn"))
    # The reply's list of contacts holds the one sent and the service's five malformed members: each
    # is an entry of the list.
    s.wait_for("return document.querySelector('.qvconfirm .landed')?.textContent === arguments[0];", 60,
               "✓ Created 6 contacts in Quorvane (Brimnote Test).")
    [draft] = [b for b in s.find_all(".grp .btn") if s.content(b) == "Draft a quote"]
    s.click(draft)
    s.wait_for("return !!document.querySelector('.grp .landed a');", timeout=60)
    assert s.script("return document.querySelector('.grp .landed').textContent;") == (
        "✓ Draft quote ready in Quorvane Review it →")
    # The review address is the service's own, kept as it sent it.
    href = s.script("return document.querySelector('.grp .landed a').getAttribute('href');")
    assert href.startswith(w.service.base + "/review/quote-"), href


def assistant_turn(w):
    s = w.s
    # The Speak Assist toggle sits in the canvas header.
    s.wait_for("return !!document.querySelector('.canvas-head .speak-cta');")
    s.click(s.find(".canvas-head .speak-cta"))
    s.wait_for("return !!document.querySelector('.asst .asst-input');")
    s.type(s.find(".asst-input"), "what did we agree?")
    s.click(s.find(".asst-send"))
    s.wait_for("return !document.querySelector('.asst-typing') && document.querySelectorAll('.asst-msg').length === 2;",
               timeout=60)
    assert "onerror=" in s.script("return document.querySelector('.asst-msg.assistant').textContent;")
    s.click(s.find(".asst-distil"))
    s.wait_for("return !document.querySelector('.asst') && document.querySelector('.transcript-edit').value.includes('Me: ');")


def time_panel(w):
    s = w.s
    s.click(s.find("[title='Log time against a project']"))
    s.wait_for("return !!document.querySelector('.time-panel .time-hours');", timeout=30)
    # The project titles are shown as text; the malformed records are read as empty ones.
    assert "onerror=" in s.script("return document.querySelector('.time-panel select option').textContent;")
    start = s.script("return [...document.querySelectorAll('.time-panel .btn')].find(b => b.textContent === 'Start timer');")
    s.click(next(iter(start.values())))
    s.wait_for("return document.querySelector('.time-chip-running')?.textContent === '● Timer running';", timeout=30)
    stop = s.script("return [...document.querySelectorAll('.time-panel .btn')].find(b => b.textContent === 'Stop & log');")
    s.click(next(iter(stop.values())))
    s.wait_for("return document.querySelector('.status-text').textContent === 'Timer stopped — logged 1 min.';", timeout=30)
    # Hours that round to no minutes are refused in the panel; nothing is sent.
    s.type(s.find(".time-hours"), "0.001")
    log = s.script("return [...document.querySelectorAll('.time-panel .btn')].find(b => b.textContent === 'Log');")
    s.click(next(iter(log.values())))
    s.wait_for("return (document.querySelector('.time-panel .time-error')?.textContent || '')"
               ".startsWith('⚠️ 0.001h is less than half a minute');")
    s.script("const f = document.querySelector('.time-hours');"
             "Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, '');"
             "f.dispatchEvent(new Event('input', {bubbles: true}));")
    s.type(s.find(".time-hours"), "0.5")
    log = s.script("return [...document.querySelectorAll('.time-panel .btn')].find(b => b.textContent === 'Log');")
    s.click(next(iter(log.values())))
    s.wait_for("return document.querySelector('.status-text').textContent === 'Logged 0.5h to your timesheet.';", timeout=30)
    s.click(s.find(".time-panel .sp-close"))
    s.wait_for("return !document.querySelector('.time-panel');")


def account_menu(w):
    s = w.s
    s.click(s.find(".acct-chip"))
    s.wait_for("return !!document.querySelector('.acct-menu');")
    assert s.script("return document.querySelector('.acct-email').textContent;") == EMAIL
    # Workspace names from the sign-in reply are shown as text.
    assert "onerror=" in s.script("return document.querySelector('.acct-org-name').textContent;")
    s.click(s.find(".acct-org.active"))
    s.wait_for("return !document.querySelector('.acct-menu');")
    s.click(s.find(".acct-chip"))
    s.wait_for("return !!document.querySelector('.acct-menu');")
    s.script("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")
    s.wait_for("return !document.querySelector('.acct-menu');")


def add_account_and_cancel(w):
    """A further account signed in and cancelled, at its workspace step and with no workspace: the
    names are text inside the card, and Cancel puts the first account back."""
    s = w.s
    for added, shown in (("lee+teams@wharf.example", "Choose a workspace"),
                         ("max+noteam@wharf.example", "This account has no workspace yet")):
        s.click(s.find(".acct-chip"))
        s.wait_for("return !!document.querySelector('.acct-menu');")
        s.click(s.find(".acct-add"))
        s.wait_for("return !!document.querySelector('.login-screen .login-cancel');")
        s.script("document.querySelector('.login-input').select();")
        s.type(s.find(".login-input"), added)
        s.click(s.find(".login-btn"))
        s.wait_for("return document.activeElement === document.querySelector('.otp-box');")
        s.keys(w.service.code_for(added), pause_ms=25)
        s.wait_for("return (document.querySelector('.login-card')?.textContent || '').includes(arguments[0]);", 20, shown)
        if shown == "Choose a workspace":
            assert "onerror=" in s.script("return document.querySelector('.login-org-name').textContent;")
        s.wait_for("return getComputedStyle(document.querySelector('.login-steps')).opacity === '1';")
        assert s.script("""const card = document.querySelector('.login-card').getBoundingClientRect();
            return card.bottom <= innerHeight && [...document.querySelectorAll('.login-org, .login-error')].every(e => {
              const r = e.getBoundingClientRect(); return r.left >= card.left && r.right <= card.right; });""")
        s.click(s.find(".login-cancel"))
        s.wait_for("return !!document.querySelector('main.app .acct-chip');", timeout=30)
        auth = s.invoke("get_auth")[1]
        assert (auth["email"], auth["hasOrg"]) == (EMAIL, True)
        assert added in [a["email"] for a in auth["accounts"]]


def notes_rail(w):
    s = w.s
    # The note's title comes from the service's text: rows show it as text.
    s.wait_for("return (document.querySelector('.note-item .note-title')?.textContent || '').length > 0;")
    s.click(s.find(".spaces-row .space-chip.add"))
    s.type(s.find(".space-new"), "Hostile walk\ue007")
    s.wait_for("return [...document.querySelectorAll('.space-chip')].some((c) => c.textContent === 'Hostile walk');")
    s.script("""
      const row = document.querySelector('.notes-list .note-item');
      row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 40, clientY: 200}));""")
    [item] = [i for i in s.find_all(".note-ctx-item") if s.content(i) == "Rename"]
    s.click(item)
    s.type(s.find(".note-rename-input"), "\ue009a\ue009Walked note\ue007")
    wait_for_note(w.home, lambda notes: any(n["title"] == "Walked note" for n in notes.values()))
    count = len(note_files(w.home))
    s.click(s.find(".new-note-btn"))
    wait_for_note(w.home, lambda notes: len(notes) == count + 1)
    # The file is written before the list is read again: wait for the new note's row.
    s.wait_for("return !!document.querySelector('.notes-list .note-item.active .note-del');")
    s.script("document.querySelector('.notes-list .note-item.active .note-del').click();")
    s.wait_for("return !!document.querySelector('.undo-toast-btn');")
    s.click(s.find(".undo-toast-btn"))
    s.wait_for("return document.querySelector('.status-text').textContent === 'Note restored.';")


def canvas_head(w):
    s = w.s
    rows = s.find_all(".notes-list .note-item")
    walked = [b for b in rows if "Walked note" in s.content(b)]
    assert len(walked) == 1, [s.content(b)[:80] for b in rows]
    walked = walked[0]
    s.click(walked)
    s.wait_for("return document.querySelector('.note-item.active .note-title').textContent === 'Walked note';")
    s.script("""const select = document.querySelector('.space-select');
      select.value = select.options[1].value;
      select.dispatchEvent(new Event('change', {bubbles: true}));""")
    wait_for_note(w.home, lambda notes: any(n["title"] == "Walked note" and n["space"] for n in notes.values()))
    s.click(s.find(".speak-cta"))
    s.wait_for("return document.querySelector('.workspace').classList.contains('assistant-active');")
    s.click(s.find(".speak-cta"))
    s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");")
    s.click(s.find(".export-wrap .btn"))
    [copy] = [i for i in s.find_all(".export-menu .menu-item") if s.content(i) == "Copy as Markdown"]
    s.click(copy)
    s.wait_for("return document.querySelector('.status-text').textContent === 'Copied the note as Markdown — paste it anywhere.';")


STEPS = [
    ("sign-in", sign_in),
    ("main layout", main_layout),
    ("transcript", transcript),
    ("fuse", fuse),
    ("add to note", add_to_note),
    ("replace", press("Replace", "Replaced the note with the clean notes.")),
    ("time panel", time_panel),
    ("account menu", account_menu),
    ("add an account and cancel", add_account_and_cancel),
    ("typing still saves", typing_still_saves),
    ("notes rail", notes_rail),
    ("canvas head", canvas_head),
    ("search and ask", search_and_ask),
    ("templates", templates),
    ("entities", entities),
    ("send to quorvane", send_to_quorvane),
    ("review, confirm and quote", review_confirm_and_quote),
    ("assistant", assistant_turn),
    ("typing after the review and the assistant", lambda w: type_at_start(w, "typed after the assistant ")),
]


def test_every_screen_against_a_hostile_service(start_app, home, hostile_standin, beacon):
    app = start_app(BRIMNOTE_API_BASE=hostile_standin.base)
    app.session.script(WATCH_VIOLATIONS)
    app.session.script(WATCH_FRAMES)
    walk = Walk(app, home, hostile_standin, beacon)
    for name, step in STEPS:
        run_step(walk, name, step)
        # A while of the page's own time for any load or handler to happen before looking.
        quiet_period(walk.s, 500)
        assert foreign_text_effects(walk.s, beacon) == NO_EFFECTS, name
        # Whatever the service sent, the status line stays one line and the workspace keeps its place.
        assert walk.s.script("return document.querySelector('main.app') === null || "
                             "document.querySelector('.statusbar').getBoundingClientRect().height < 45;"), name
        # Addresses may show as links (they open only in the browser, on a click), never as sources.
        assert walk.s.script(f"return document.querySelectorAll('[src^=\"{beacon.base}\"], [data^=\"{beacon.base}\"], "
                             f":not(a)[href^=\"{beacon.base}\"], [href^=\"javascript:\"], iframe, object, embed')"
                             ".length;") == 0, name
    assert note_files(home)


# The walk over long lists and long runs of blanks: every list the service sends holds LONG records,
# every AI text is "Summary:", BLANKS blanks and "end.".
LONG = 20_000
BLANKS = 20_000
LONG_EMAIL = "lee@harbour.example"
# Rows a long list may draw at once: a screen's worth, never the list.
MOST_ROWS = 200


def scroll_to_end(s, scroller, row, last_text):
    """Scrolls `scroller` to its end; the last entry must then be drawn, and still only a screen of rows."""
    s.script("const el = document.querySelector(arguments[0]); el.scrollTop = el.scrollHeight;", scroller)
    s.wait_for("return [...document.querySelectorAll(arguments[0])].some((r) => r.textContent.includes(arguments[1]));",
               20, row, last_text)
    assert s.script("return document.querySelectorAll(arguments[0]).length;", row) < MOST_ROWS


def long_sign_in(w):
    s = w.s
    s.wait_for("return !!document.querySelector('.login-screen .login-input');")
    s.type(s.find(".login-input"), LONG_EMAIL)
    s.click(s.find(".login-btn"))
    s.wait_for("return document.querySelector('.login-steps h2')?.textContent === 'Check your email';")
    for box, digit in zip(s.find_all(".otp-box"), w.service.code_for(LONG_EMAIL)):
        s.type(box, digit)
    s.wait_for("return document.querySelector('.login-steps h2')?.textContent === 'Choose a workspace';", timeout=60)
    assert 0 < s.script("return document.querySelectorAll('.login-org').length;") < MOST_ROWS
    scroll_to_end(s, ".login-orgs", ".login-org", f"Harbour team {LONG}")
    [last] = [b for b in s.find_all(".login-org") if s.content(b).startswith(f"Harbour team {LONG}")]
    s.click(last)
    s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", timeout=60)
    assert s.script("return document.querySelector('.acct-label').textContent;") == f"Harbour team {LONG}"


def long_template_menu(w):
    s = w.s
    before = set(note_files(w.home))
    # The org templates arrive with the workspace's other service data.
    s.click(s.find(".new-tmpl-toggle"))
    s.wait_for("return document.querySelectorAll('.tmpl-menu .tmpl-item-row').length > 8;", timeout=60)
    assert s.script("return document.querySelectorAll('.tmpl-menu .tmpl-item-row').length;") < MOST_ROWS
    scroll_to_end(s, ".tmpl-menu", ".tmpl-menu .tmpl-item-row", f"Org template {LONG}")
    [last] = [b for b in s.find_all(".tmpl-menu .tmpl-item-row") if s.content(b).startswith(f"Org template {LONG}")]
    s.click(last)
    notes = wait_for_note(w.home, lambda n: len(set(n) - before) == 1, timeout=30)
    (made,) = [notes[i] for i in set(notes) - before]
    assert f"Org template {LONG}" in block_texts(made["blocks"])


def long_account_menu(w):
    s = w.s
    s.click(s.find(".acct-chip"))
    s.wait_for("return !!document.querySelector('.acct-menu .acct-org');")
    assert s.script("return document.querySelectorAll('.acct-org').length;") < MOST_ROWS
    scroll_to_end(s, ".acct-menu", ".acct-org", "Harbour team 19999")
    s.script("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")
    s.wait_for("return !document.querySelector('.acct-menu');")


def long_time_panel(w):
    s = w.s
    s.click(s.find("[title='Log time against a project']"))
    s.wait_for("return document.querySelectorAll('.time-panel select option').length > 0;", timeout=30)
    labels = s.script("return [...document.querySelectorAll('.time-panel select option')].map((o) => o.textContent);")
    assert len(labels) < 1000 and labels[-1] == "More projects…", labels[-3:]
    s.click(s.find(".time-panel .sp-close"))
    s.wait_for("return !document.querySelector('.time-panel');")


def long_entities(w):
    s = w.s
    s.wait_for("return [...document.querySelectorAll('.notesrail button')].some(b => b.textContent === 'Organisations');",
               timeout=60)
    [button] = [b for b in s.find_all(".notesrail button") if s.content(b) == "Organisations"]
    s.click(button)
    s.wait_for("return document.querySelectorAll('.entity-view .note-item.drillable').length > 1;")
    scroll_to_end(s, ".notes-list", ".entity-view .note-item.drillable", f"Project {LONG - 1}")
    [recent] = [b for b in s.find_all(".view-toggle button") if s.content(b) == "Recent"]
    s.click(recent)


def long_fuse(w):
    s = w.s
    s.click(s.find(".rail-tabs button:nth-child(1)"))
    s.type(s.find(".transcript-edit"), "we agreed on the rollout")
    s.click(s.find(FUSE))
    s.wait_for("return (document.querySelector('.clean-notes')?.textContent || '').endsWith('end.');", timeout=60)
    assert s.script("return document.querySelector('.clean-notes').textContent.startsWith('Summary: ');")


def long_ask(w):
    s = w.s
    s.type(s.find(".search-row .notes-search"), "rollout")
    s.click(s.find(".ask-btn"))
    s.wait_for("return (document.querySelector('.ask-answer-body')?.textContent || '').endsWith('end.');", timeout=60)
    s.type(s.find(".search-row .notes-search"), "\ue009a\ue000\ue003")
    s.wait_for("return !document.querySelector('.search-view');")


def long_assistant(w):
    s = w.s
    s.click(s.find(".canvas-head .speak-cta"))
    s.wait_for("return !!document.querySelector('.asst .asst-input');")
    s.type(s.find(".asst-input"), "what did we agree?")
    s.click(s.find(".asst-send"))
    s.wait_for("return (document.querySelector('.asst-msg.assistant')?.textContent || '').endsWith('end.');", timeout=60)
    # The reply is stored whole in the note's thread.
    threads = os.path.join(w.home, "qv-brimnote", "threads")
    stored = [json.load(open(os.path.join(threads, f))) for f in os.listdir(threads)]
    assert any(m["content"] == "Summary:" + " " * BLANKS + "end." for t in stored for m in t), stored
    s.click(s.find(".canvas-head .speak-cta"))
    s.wait_for("return !document.querySelector('.asst');")


def long_assistant_after_restart(w):
    """The stored conversation opens again in a new program without freezing it."""
    w.app.close()
    w.app = w.start_app(BRIMNOTE_API_BASE=w.service.base)
    w.s = w.app.session
    w.s.script(WATCH_FRAMES)
    s = w.s
    s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", timeout=60)
    s.click(s.find(".canvas-head .speak-cta"))
    s.wait_for("return (document.querySelector('.asst-msg.assistant')?.textContent || '').endsWith('end.');", timeout=60)


LONG_STEPS = [
    ("sign-in with many workspaces", long_sign_in),
    ("template menu", long_template_menu),
    ("account menu", long_account_menu),
    ("time panel", long_time_panel),
    ("entities", long_entities),
    ("fuse", long_fuse),
    ("ask", long_ask),
    ("assistant", long_assistant),
    ("assistant after a restart", long_assistant_after_restart),
]


def test_long_lists_and_runs_of_blanks_never_freeze_the_page(start_app, home):
    service = Standin("--long-lists", str(LONG), "--blank-run", str(BLANKS))
    try:
        app = start_app(BRIMNOTE_API_BASE=service.base)
        app.session.script(WATCH_FRAMES)
        walk = Walk(app, home, service, None)
        walk.start_app = start_app
        for name, step in LONG_STEPS:
            run_step(walk, name, step)
    finally:
        service.stop()

"""The notes list under real pointer and keyboard input (xdotool under openbox), at both window sizes,
on generated notebooks: a note saved again 600 ms after it was opened does not move under the
pointer, the focus stays on the open row however the list reorders, F2 and Escape end on the row,
and a close keeps a rename being typed. Screenshots of each case go to e2e-artifacts/rail-input."""
import os
import subprocess
import time

import pytest

from conftest import xdotool
from notebook_gen import read_note, write_notebook
from test_notebook_input import Pointer
from xwindow import app_windows, process_ended, request_close, wait_until, window_pid

SIZES = [(1000, 600), (1320, 800)]
ROW = ".notes-list .note-item"

ACTIVE_ID = "return document.activeElement?.classList.contains('note-item') ? document.activeElement.dataset.noteId : null;"
OPEN_ID = f"return document.querySelector('{ROW}.active')?.dataset.noteId ?? null;"
ROW_IDS = f"return [...document.querySelectorAll('{ROW}')].map((r) => r.dataset.noteId);"
# The note row after the given one in the list's order (rows are drawn in that order).
ROW_AFTER = f"""
const rows = [...document.querySelectorAll('{ROW}')];
const at = rows.findIndex((r) => r.dataset.noteId === arguments[0]);
return at >= 0 && at + 1 < rows.length ? rows[at + 1].dataset.noteId : null;"""
# The note row before the given one, as drawn now.
ROW_BEFORE = f"""
const rows = [...document.querySelectorAll('{ROW}')];
const at = rows.findIndex((r) => r.dataset.noteId === arguments[0]);
return at > 0 ? rows[at - 1].dataset.noteId : null;"""
# True once the row shows the time label of `updated`: the list that the save reloaded has arrived.
ROW_SHOWS_TIME = """
const row = document.querySelector(`.notes-list [data-note-id="${arguments[0]}"] .note-time`);
const label = new Intl.DateTimeFormat(undefined, {hour: 'numeric', minute: '2-digit'}).format(new Date(arguments[1]));
return row?.textContent === label;"""
# Resolves once the list has kept its scroll position for ten frames: the wheel's steps have all
# been taken and the rows there are drawn.
SCROLL_SETTLED = """
const done = arguments[arguments.length - 1];
const list = document.querySelector('.notes-list');
let last = -1, still = 0;
const check = () => {
  still = list.scrollTop === last ? still + 1 : 0;
  last = list.scrollTop;
  if (still >= 10) done(last); else requestAnimationFrame(check);
};
requestAnimationFrame(check);"""


def wheel(x, s, notches):
    """Turns the wheel down over the notes list and waits until the list stands still."""
    left, top, width, height = x.box(".notes-list")
    x.move(left + width / 2, top + height / 2)
    time.sleep(0.1)
    xdotool(x.display, "click", "--repeat", str(notches), "--delay", "15", "5")
    return s.async_script(SCROLL_SETTLED)


def row_css(note_id):
    return f'.notes-list [data-note-id="{note_id}"]'


def shot(display, name):
    folder = os.path.join(os.environ.get("BRIMNOTE_BUILD") or os.getcwd(), "e2e-artifacts", "rail-input")
    os.makedirs(folder, exist_ok=True)
    (window,) = app_windows(display)[:1]
    subprocess.run(["import", "-window", str(window), os.path.join(folder, name + ".png")],
                   env={**os.environ, "DISPLAY": display}, check=True, timeout=30)


def sized_app(signed_in_app, display, width, height):
    """The program at the given inner size, with real input into its window."""
    app = signed_in_app()
    s = app.session
    s.set_window_rect(width, height)
    s.wait_for("return window.innerWidth === arguments[0] && window.innerHeight === arguments[1];", 10, width, height)
    s.wait_for(f"return document.querySelectorAll('{ROW}').length >= 8;")
    return app, s, Pointer(display, s)


def wait_resaved(home, s, note_id, before, timeout=20):
    """Waits for the save that follows opening a note (its file gets a newer time) and for the list
    that save reloads to be on screen."""
    note = wait_until(lambda: (n := read_note(home, note_id)) and n["updated"] > before and n, timeout,
                      f"{note_id} to be saved again")
    s.wait_for(ROW_SHOWS_TIME, timeout, note_id, note["updated"])
    return note


def click_row(x, s, note_id):
    left, top, width, height = x.box(row_css(note_id))
    x.click_at(left + width / 2, top + height / 2)
    wait_open(s, note_id)


def wait_open(s, note_id):
    s.wait_for(f"return document.querySelector('{ROW}.active')?.dataset.noteId === arguments[0];", 20, note_id)


def wait_focus(s, note_id):
    """Waits until the row of `note_id` has the keyboard focus."""
    s.wait_for("return document.activeElement?.dataset?.noteId === arguments[0];", 10, note_id)


@pytest.mark.parametrize("width,height", SIZES)
def test_the_x_of_a_row_clicked_after_its_resave_deletes_that_very_note(signed_in_app, display, home, width, height):
    write_notebook(home, 12)
    app, s, x = sized_app(signed_in_app, display, width, height)
    target = s.script(ROW_IDS)[2]
    # The list may show fewer rows than that at the small size: the wheel brings the row into view.
    for _ in range(20):
        if s.script("""const r = document.querySelector(arguments[0]).getBoundingClientRect();
            const l = document.querySelector('.notes-list').getBoundingClientRect();
            return r.top >= l.top && r.bottom <= l.bottom;""", row_css(target)):
            break
        wheel(x, s, 1)
    else:
        raise AssertionError("the wheel never brought the third row into view")
    before = read_note(home, target)["updated"]
    click_row(x, s, target)
    # Where the row's × is as the hand reaches for it, before the save moves anything.
    left, top, w, h = x.box(row_css(target) + " .note-del")
    wait_resaved(home, s, target, before)
    assert s.script(ROW_IDS)[2] == target
    shot(display, f"x-after-resave-{width}x{height}")
    x.click_at(left + w / 2, top + h / 2)
    trash = os.path.join(home, "qv-brimnote", "trash")
    wait_until(lambda: os.path.isdir(trash) and os.listdir(trash), what="a note in the trash")
    assert os.listdir(trash) == [target + ".json"]
    assert read_note(home, target) is None
    assert len(os.listdir(os.path.join(home, "qv-brimnote", "notes"))) == 11
    s.wait_for("return !!document.querySelector('.undo-toast-text');")
    shot(display, f"x-deleted-{width}x{height}")


def scroll_far_and_open(s, x, home):
    """Scrolls the rail a few screens down with the wheel and opens the row in the middle of the
    list; gives (its id, the id of the note open before, its time before)."""
    s.wait_for(f"return document.querySelectorAll('{ROW}').length > 0 && "
               "document.querySelector('.notes-list').scrollHeight > 2000 * 40;", 60)
    opened_before = s.script(OPEN_ID)
    wheel(x, s, 40)
    assert s.script("const l = document.querySelector('.notes-list'); return l.scrollTop > 3 * l.clientHeight;")
    target = s.wait_for("""const l = document.querySelector('.notes-list').getBoundingClientRect();
      const e = document.elementFromPoint(l.left + l.width / 2, l.top + l.height / 2)?.closest('.note-item');
      return e?.dataset.noteId ?? null;""")
    before = read_note(home, target)["updated"]
    click_row(x, s, target)
    wait_focus(s, target)
    return target, opened_before, before


@pytest.mark.parametrize("width,height", SIZES)
def test_down_after_the_resave_moves_to_the_row_below_the_one_under_the_pointer(signed_in_app, display, home,
                                                                                width, height):
    write_notebook(home, 3000)
    app, s, x = sized_app(signed_in_app, display, width, height)
    target, _, before = scroll_far_and_open(s, x, home)
    below = s.script(ROW_AFTER, target)
    place = x.box(row_css(target))
    wait_resaved(home, s, target, before)
    # The pointer is still over the list: the row stays where it was clicked.
    assert x.box(row_css(target)) == place
    assert s.script(ACTIVE_ID) == target
    shot(display, f"down-held-{width}x{height}")
    x.key("Down")
    wait_focus(s, below)
    x.key("Return")
    wait_open(s, below)
    title = read_note(home, below)["title"]
    s.wait_for("return document.querySelector('.notebook').innerText.includes(arguments[0]);", 20, title)


@pytest.mark.parametrize("width,height", SIZES)
def test_the_focus_follows_the_open_row_to_the_top_and_the_keys_go_on_from_it(signed_in_app, display, home,
                                                                            width, height):
    write_notebook(home, 3000)
    app, s, x = sized_app(signed_in_app, display, width, height)
    target, opened_before, before = scroll_far_and_open(s, x, home)
    # The hand goes to the note: nobody points at the list when the save moves the row to the top,
    # far out of the rows drawn around the scrolled position.
    left, top, width_, height_ = x.box(".canvas .notebook")
    x.move(left + width_ / 2, top + height_ / 2)
    wait_resaved(home, s, target, before)
    s.wait_for(f"return document.querySelector('{ROW}')?.dataset.noteId === arguments[0];", 20, target)
    assert s.script(ACTIVE_ID) == target
    assert s.script("const l = document.querySelector('.notes-list'); return l.scrollTop > 3 * l.clientHeight;")
    shot(display, f"focus-moved-{width}x{height}")
    # Down goes to the next row of the new order: the note that was open before, saved as it left.
    x.key("Down")
    wait_focus(s, opened_before)
    saved = read_note(home, opened_before)["updated"]
    x.key("Return")
    wait_open(s, opened_before)
    # Opened, it is saved again and goes first; the focus goes with it.
    wait_resaved(home, s, opened_before, saved)
    s.wait_for(f"return document.querySelector('{ROW}')?.dataset.noteId === arguments[0];", 20, opened_before)
    wait_focus(s, opened_before)
    # A walk down the list by pages, then its ends.
    at = s.script("return document.activeElement.getBoundingClientRect().top + document.querySelector('.notes-list').scrollTop;")
    for _ in range(3):
        x.key("Next")
        s.wait_for("""const e = document.activeElement;
          return e?.classList.contains('note-item') &&
            e.getBoundingClientRect().top + document.querySelector('.notes-list').scrollTop > arguments[0] + 100;""",
                   10, at)
        at = s.script("return document.activeElement.getBoundingClientRect().top + "
                      "document.querySelector('.notes-list').scrollTop;")
    x.key("End")
    wait_focus(s, "n-02999")
    x.key("Home")
    wait_focus(s, opened_before)
    shot(display, f"focus-home-{width}x{height}")


@pytest.mark.parametrize("width,height", SIZES)
def test_f2_and_escape_keep_the_focus_on_the_row(signed_in_app, display, home, width, height):
    write_notebook(home, 12)
    app, s, x = sized_app(signed_in_app, display, width, height)
    first, second, third = s.script(ROW_IDS)[:3]
    click_row(x, s, second)
    title = read_note(home, second)["title"]
    x.key("F2")
    s.wait_for("return document.activeElement === document.querySelector('.note-rename-input');")
    x.type("Not kept")
    x.key("Escape")
    s.wait_for("return !document.querySelector('.note-rename-input');")
    wait_focus(s, second)
    shot(display, f"f2-escape-{width}x{height}")
    x.key("Down")
    wait_focus(s, third)
    # The keys brought in the list's new order (the opened note saved again went first): Up goes
    # to the row now above.
    above = s.script(ROW_BEFORE, third)
    x.key("Up")
    wait_focus(s, above)
    x.key("shift+F10")
    s.wait_for("return document.activeElement?.classList.contains('note-ctx-item');")
    x.key("Escape")
    wait_focus(s, above)
    assert read_note(home, second)["title"] == title
    x.key("Delete")
    wait_until(lambda: read_note(home, above) is None, what="the note to be deleted")
    assert os.path.exists(os.path.join(home, "qv-brimnote", "trash", above + ".json"))
    s.wait_for("return document.activeElement?.classList.contains('note-item');")


@pytest.mark.parametrize("width,height", SIZES)
def test_a_close_right_after_typing_a_rename_keeps_the_new_title(signed_in_app, display, home, width, height):
    write_notebook(home, 12)
    app, s, x = sized_app(signed_in_app, display, width, height)
    target = s.script(ROW_IDS)[1]
    left, top, w, h = x.box(row_css(target))
    x.move(left + w / 2, top + h / 2)
    time.sleep(0.1)
    xdotool(display, "click", "3")
    s.wait_for("return !!document.querySelector('.note-ctx-menu .note-ctx-item');")
    x.click(".note-ctx-item", "Rename")
    s.wait_for("return document.activeElement === document.querySelector('.note-rename-input');")
    x.type("Renamed by han")
    s.wait_for("return document.querySelector('.note-rename-input').value === 'Renamed by han';")
    shot(display, f"rename-typed-{width}x{height}")
    [window] = app_windows(display)
    pid = window_pid(display, window)
    x.type("d")
    # The user closes the window 0.3 s after the last key, as in a hurry.
    time.sleep(0.3)
    request_close(display, window)
    wait_until(lambda: process_ended(pid), what="the program to end")
    note = read_note(home, target)
    assert (note["title"], note["custom_title"]) == ("Renamed by hand", True)

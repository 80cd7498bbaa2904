"""What the user types stays in the note it was typed into, with real pointer and keyboard input
(xdotool) in the real window: undo within a note, New note and typing, a click below the text, no
save behind the sign-in screen, one delete per double click, and the notes list by keyboard alone."""
import json
import os
import time

from conftest import app_env, block_texts, dispatch, note_files, quiet_period, wait_for_note, xdotool
from xwindow import app_windows, wait_until

ROW = ".notes-list .note-item"


def seed(display, home, standin, *notes):
    """Stores notes (id, text) through the real commands, the last one newest."""
    env = app_env(display, home, BRIMNOTE_API_BASE=standin.base)
    for note_id, text in notes:
        blocks = json.dumps([{"type": "paragraph", "content": [{"type": "text", "text": text, "styles": {}}]}])
        assert dispatch(env, "save_note " + json.dumps({"id": note_id, "title": text, "blocks": blocks})) == ["ok null"]
        time.sleep(0.01)


def note_bytes(home):
    folder = os.path.join(home, "qv-brimnote", "notes")
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = f.read()
    return out


class Pointer:
    """Real X input into the program's window: clicks at page positions and keys."""

    def __init__(self, display, session):
        self.display = display
        self.s = session
        self.window = str(wait_until(lambda: app_windows(display), what="the window")[0])
        xdotool(display, "windowactivate", "--sync", self.window)
        xdotool(display, "windowfocus", "--sync", self.window)

    def box(self, css, text=None):
        box = self.s.script("""
          const all = [...document.querySelectorAll(arguments[0])];
          const e = arguments[1] === null ? all[0] : all.find((x) => x.textContent.includes(arguments[1]));
          if (!e) return null;
          const r = e.getBoundingClientRect();
          return [r.left, r.top, r.width, r.height];""", css, text)
        assert box, f"nothing at {css} {text or ''}"
        return box

    def move(self, x, y):
        xdotool(self.display, "mousemove", "--window", self.window, str(int(x)), str(int(y)))

    def click_at(self, x, y, repeat=1, delay_ms=80):
        self.move(x, y)
        time.sleep(0.1)
        xdotool(self.display, "click", "--repeat", str(repeat), "--delay", str(delay_ms), "1")

    def click(self, css, text=None, **kw):
        left, top, width, height = self.box(css, text)
        self.click_at(left + width / 2, top + height / 2, **kw)

    def key(self, *names):
        for name in names:
            xdotool(self.display, "key", "--clearmodifiers", name)
            time.sleep(0.05)

    def type(self, text):
        xdotool(self.display, "type", "--delay", "40", text)


def open_title(s):
    return s.script(f"return document.querySelector('{ROW}.active .note-title')?.textContent ?? null;")


def settle_saves(home, quiet=1.5, timeout=20):
    """Waits until no note file has changed for `quiet` seconds."""
    deadline = time.time() + timeout
    last = note_bytes(home)
    stable_since = time.time()
    while time.time() < deadline:
        time.sleep(0.2)
        now = note_bytes(home)
        if now != last:
            last, stable_since = now, time.time()
        elif time.time() - stable_since >= quiet:
            return now
    raise AssertionError("the note files never settled")


def test_ctrl_z_never_reaches_across_a_note_switch_or_a_delete(signed_in_app, display, home, standin):
    seed(display, home, standin, ("c", "Cee untouched"), ("b", "Bee words"), ("a", "Ay words"))
    s = signed_in_app().session
    s.wait_for(f"return document.querySelectorAll('{ROW}').length === 3;")
    assert open_title(s) == "Ay words"
    x = Pointer(display, s)

    # Open A (at start), switch to B, type, Ctrl+Z twice.
    x.click(ROW, "Bee words")
    s.wait_for("return document.querySelector('.notebook').innerText.includes('Bee words');")
    before = settle_saves(home)
    x.click(".notebook .bn-inline-content", "Bee words")
    x.key("End")
    x.type(" typed")
    s.wait_for("return document.querySelector('.notebook').innerText.includes('Bee words typed');")
    x.key("ctrl+z", "ctrl+z")
    after = settle_saves(home)
    assert "Ay words" not in s.script("return document.querySelector('.notebook').innerText;")
    assert after["a.json"] == before["a.json"] and after["c.json"] == before["c.json"]
    assert block_texts(json.loads(after["b.json"])["blocks"]) == ["Bee words"]
    assert json.loads(after["b.json"])["title"] == "Bee words"

    # Delete the open note with ×, click in the note that opens, Ctrl+Z once.
    left, top, width, height = x.box(ROW, "Bee words")
    x.move(left + width / 2, top + height / 2)
    time.sleep(0.3)
    x.click(f"{ROW}.active .note-del")
    s.wait_for("return !!document.querySelector('.undo-toast-text');")
    s.wait_for("return !document.querySelector('.notebook').innerText.includes('Bee words');")
    shown = open_title(s)
    before = settle_saves(home)
    x.click(".notebook .bn-inline-content")
    x.key("ctrl+z")
    after = settle_saves(home)
    assert after == before, f"Ctrl+Z in {shown!r} changed the files"
    assert "b.json" not in after
    assert "Bee words" not in s.script("return document.querySelector('.notebook').innerText;")


def test_new_note_takes_the_typing_and_makes_exactly_one_note(signed_in_app, display, home):
    s = signed_in_app().session
    before = set(note_files(home))
    x = Pointer(display, s)
    x.click(".new-note-btn")
    x.type("ab cd")
    x.key("Return")
    x.type("ef")
    notes = wait_for_note(home, lambda n: len(n) > len(before)
                          and any(block_texts(v["blocks"])[:2] == ["ab cd", "ef"] for v in n.values()))
    quiet_period(s)
    notes = note_files(home)
    new = [i for i in notes if i not in before]
    assert len(new) == 1, [notes[i]["title"] for i in new]
    assert block_texts(notes[new[0]]["blocks"]) == ["ab cd", "ef"]
    assert notes[new[0]]["title"] == "ab cd"


def test_a_click_below_the_text_writes_at_the_end_of_the_note(signed_in_app, display, home, standin):
    seed(display, home, standin, ("n", "First line"))
    s = signed_in_app().session
    s.wait_for("return document.querySelector('.notebook').innerText.includes('First line');")
    x = Pointer(display, s)
    left, top, width, height = x.box(".canvas .notebook")
    # Well below the only block, in the canvas's empty part.
    x.click_at(left + width / 3, top + height - 60)
    s.wait_for("return document.activeElement?.isContentEditable === true;")
    x.type(" and the end")
    notes = wait_for_note(home, lambda n: "First line and the end" in block_texts(n["n"]["blocks"]))
    assert block_texts(notes["n"]["blocks"]) == ["First line and the end"]


def test_a_signed_out_start_leaves_every_note_file_as_it_was(start_app, display, home, standin):
    seed(display, home, standin, ("old", "Seed C"), ("newest", "Seed D"))
    before = note_bytes(home)
    s = start_app(BRIMNOTE_API_BASE=standin.base).session
    s.wait_for("return !!document.querySelector('.login-input');")
    # The newest note is loaded into the editor behind the sign-in screen meanwhile; then longer
    # than the autosave's quiet period.
    s.wait_for("return performance.getEntriesByName('first-note-open').length > 0;", 30)
    quiet_period(s)
    assert note_bytes(home) == before


def test_a_double_click_on_x_deletes_one_note(signed_in_app, display, home, standin):
    seed(display, home, standin, *[(f"n{i}", f"Note {i}") for i in range(5)])
    s = signed_in_app().session
    s.wait_for(f"return document.querySelectorAll('{ROW}').length === 5;")
    x = Pointer(display, s)
    trash = os.path.join(home, "qv-brimnote", "trash")

    def delete_with(title, **click):
        left, top, width, height = x.box(ROW, title)
        x.move(left + width / 2, top + height / 2)
        time.sleep(0.3)
        del_left, del_top, del_width, del_height = x.box(f"{ROW}:hover .note-del")
        x.click_at(del_left + del_width / 2, del_top + del_height / 2, **click)

    delete_with("Note 2", repeat=2, delay_ms=90)
    s.wait_for("return !!document.querySelector('.undo-toast-text');")
    wait_until(lambda: os.path.isdir(trash) and os.listdir(trash), what="the deleted note in the trash")
    quiet_period(s)
    assert sorted(os.listdir(trash)) == ["n2.json"]
    # Two single clicks 0.4 s apart: the second lands on the row that moved up.
    delete_with("Note 1", repeat=2, delay_ms=400)
    wait_until(lambda: "n1.json" in os.listdir(trash), what="the second deleted note in the trash")
    quiet_period(s)
    assert sorted(os.listdir(trash)) == ["n1.json", "n2.json"]
    assert sorted(note_files(home)) == ["n0", "n3", "n4"]
    # Undo brings back both.
    x.click(".undo-toast-btn")
    wait_for_note(home, lambda n: sorted(n) == ["n0", "n1", "n2", "n3", "n4"])


def test_open_rename_and_delete_a_note_by_keyboard_alone(signed_in_app, display, home, standin):
    seed(display, home, standin, ("b", "Bee words"), ("a", "Ay words"))
    s = signed_in_app().session
    s.wait_for(f"return document.querySelectorAll('{ROW}').length === 2;")
    x = Pointer(display, s)
    on_row = "return document.activeElement?.classList.contains('note-item') ? document.activeElement.textContent : null;"
    for _ in range(60):
        x.key("Tab")
        if s.script(on_row):
            break
    assert "Ay words" in s.script(on_row)
    # The next Tab leaves the list: the rows and their × are one stop.
    x.key("Tab")
    assert not s.script(on_row)
    x.key("shift+Tab")
    x.key("Down")
    s.wait_for("return document.activeElement?.textContent.includes('Bee words');")
    x.key("Return")
    s.wait_for("return document.querySelector('.notebook').innerText.includes('Bee words');")
    assert open_title(s) == "Bee words"

    x.key("F2")
    s.wait_for("return document.activeElement === document.querySelector('.note-rename-input');")
    x.type("Named by keys")
    x.key("Return")
    wait_for_note(home, lambda n: n["b"]["title"] == "Named by keys" and n["b"]["custom_title"] is True)
    s.wait_for("return document.activeElement?.textContent.includes('Named by keys');")

    # The note menu from the keyboard; Escape gives the focus back to the row.
    x.key("shift+F10")
    s.wait_for("return document.activeElement?.classList.contains('note-ctx-item');")
    x.key("Escape")
    s.wait_for("return !document.querySelector('.note-ctx-menu') && "
               "document.activeElement?.textContent.includes('Named by keys');")

    x.key("Delete")
    wait_for_note(home, lambda n: sorted(n) == ["a"])
    assert os.path.exists(os.path.join(home, "qv-brimnote", "trash", "b.json"))
    s.wait_for("return document.activeElement?.classList.contains('note-item') && "
               "document.activeElement.textContent.includes('Ay words');")

"""The pointer and the keys land where the user aims, with real X input (xdotool) in the real window
under openbox, at the smallest and the usual window size: the editor's toolbars and menus show whole
and can be hit, the first click outside an open menu only closes it, a drag out of a dialog keeps
it, Tab stays in a dialog, the undo toast's button is reached from the keyboard, a click above the
note's first line writes there, a showing tooltip follows its control's text, and "Save as PDF…"
through the real print dialog names the file after the note. Each case is photographed into
build/e2e-artifacts/menus/."""
import os
import subprocess
import time

from conftest import SessionBus, app_env, block_texts, note_files, program_path, sign_in, wait_for_note, xdotool
from test_notebook_input import Pointer, seed
from xwindow import app_windows, wait_until

SIZES = [(1000, 600), (1320, 800)]


def artifacts():
    folder = os.path.join(os.environ.get("BRIMNOTE_BUILD") or os.getcwd(), "e2e-artifacts", "menus")
    os.makedirs(folder, exist_ok=True)
    return folder


def photograph(display, name):
    path = os.path.join(artifacts(), name + ".png")
    subprocess.run(["import", "-window", "root", path], env={**os.environ, "DISPLAY": display}, check=True, timeout=30)
    return path


def size(s, width, height):
    s.set_window_rect(width, height)
    s.wait_for("return window.innerWidth === arguments[0] && window.innerHeight === arguments[1];", 10, width, height)
    time.sleep(0.4)


# Every button of the formatting toolbar: whether the element at its centre is the button (or in it),
# and whether the whole button lies inside the window.
TOOLBAR_HITS = """
const bar = document.querySelector('.bn-formatting-toolbar');
if (!bar) return null;
return [...bar.querySelectorAll('button')].map((b) => {
  const r = b.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  const inside = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
  return [b.getAttribute('aria-label') || b.textContent, !!hit && b.contains(hit), inside];
});
"""


def test_the_editor_toolbar_and_menus_show_whole_and_take_clicks(signed_in_app, display, home, standin):
    seed(display, home, standin, ("n", "Quarterly planning with the harbour team"))
    s = signed_in_app().session
    s.wait_for("return document.querySelector('.notebook').innerText.includes('Quarterly planning');")
    x = Pointer(display, s)
    for width, height in SIZES:
        size(s, width, height)
        # Select the line with the keyboard: the formatting toolbar comes up over it.
        x.click(".notebook .bn-inline-content", "Quarterly planning")
        x.key("End", "shift+Home")
        s.wait_for("return !!document.querySelector('.bn-formatting-toolbar');", 10)
        time.sleep(0.5)
        photograph(display, f"toolbar-{width}x{height}")
        hits = s.script(TOOLBAR_HITS)
        assert hits and len(hits) >= 10, hits
        assert [h for h in hits if not (h[1] and h[2])] == [], hits
        assert {"Nest block", "Unnest block", "Create link"} <= {h[0] for h in hits}

        # "Create link" with a real click opens its form, whole and in the window.
        left, top, w, h = x.box(".bn-formatting-toolbar button[aria-label='Create link']")
        x.click_at(left + w / 2, top + h / 2)
        s.wait_for("return !!document.querySelector('.notebook-popups input');", 10)
        time.sleep(0.3)
        form = s.script("const i = document.querySelector('.notebook-popups input'), r = i.getBoundingClientRect();"
                        "return [r.left, r.top, r.right, r.bottom, i === document.elementFromPoint(r.left + r.width / 2,"
                        " r.top + r.height / 2)];")
        assert form[0] >= 0 and form[1] >= 0 and form[2] <= width and form[3] <= height and form[4], form
        photograph(display, f"link-form-{width}x{height}")
        x.key("Escape")
        time.sleep(0.3)

        # The slash menu on a new line shows several choices, inside the window.
        x.click(".notebook .bn-inline-content", "Quarterly planning")
        x.key("End", "Return")
        x.type("/")
        s.wait_for("return !!document.querySelector('.bn-suggestion-menu');", 10)
        time.sleep(0.4)
        shown = s.script("""
          const m = document.querySelector('.bn-suggestion-menu'), r = m.getBoundingClientRect();
          const items = [...m.querySelectorAll('.bn-suggestion-menu-item')].filter((i) => {
            const b = i.getBoundingClientRect();
            return b.top >= r.top - 1 && b.bottom <= r.bottom + 1;
          });
          return [items.length, r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight];""")
        photograph(display, f"slash-menu-{width}x{height}")
        assert shown[0] >= 5 and shown[1], shown
        x.key("Escape", "BackSpace", "BackSpace")
        time.sleep(0.3)


MENUS = [
    ("template", ".new-tmpl-toggle", ".tmpl-menu"),
    ("export", ".export-wrap > .btn", ".export-menu"),
    ("account", ".acct-chip", ".acct-menu"),
]

STATE = """return {
  menus: !!document.querySelector('.tmpl-menu, .acct-menu, .note-ctx-menu, .notebook-popups [role=menu]'),
  overlay: !!document.querySelector('.shortcuts-overlay'),
  capturing: [...document.querySelectorAll('.hotkey-chip')].some((c) => c.textContent.includes('press a key')),
  open: document.querySelector('.note-item.active .note-title')?.textContent ?? null,
};"""


def test_a_click_outside_an_open_menu_only_closes_it(signed_in_app, display, home, standin):
    seed(display, home, standin, ("older", "Older note"), ("newest", "Newest note"))
    s = signed_in_app().session
    s.wait_for("return document.querySelectorAll('.notes-list .note-item').length === 2;")
    x = Pointer(display, s)
    # Every part of the status bar: the chips, the account chip, the status text.
    targets = [(".status-right .hotkey-chip", "Shortcuts"), (".status-right .hotkey-chip", "Time"),
               (".status-right .hotkey-chip", "Listen:"), (".acct-chip", None), (".status-text", None)]
    for width, height in SIZES:
        size(s, width, height)
        for name, opener, menu in MENUS:
            for css, text in targets:
                x.click(opener)
                s.wait_for(f"return !!document.querySelector('{menu}');", 10)
                before = s.script(STATE)
                x.click(css, text)
                time.sleep(0.4)
                after = s.script(STATE)
                if text == "Shortcuts":
                    photograph(display, f"{name}-menu-then-chip-{width}x{height}")
                assert after == {**before, "menus": False}, (name, css, text, before, after)
        # The editor's own menu of a block (from its handle), then a click on a chip.
        left, top, w, h = x.box(".notebook .bn-inline-content", "Newest note")
        x.move(left + 10, top + h / 2)
        s.wait_for("return !!document.querySelector('.bn-side-menu [draggable=true]');", 10)
        time.sleep(0.2)
        x.click(".bn-side-menu [draggable=true]")
        s.wait_for("return !!document.querySelector('.notebook-popups [role=menu]');", 10)
        time.sleep(0.3)
        photograph(display, f"block-menu-{width}x{height}")
        before = s.script(STATE)
        x.click(".status-right .hotkey-chip", "Shortcuts")
        s.wait_for("return !document.querySelector('.notebook-popups [role=menu]');", 10)
        time.sleep(0.3)
        assert s.script(STATE) == {**before, "menus": False}
        # The note menu, then a click on the other row: the menu closes and that note stays closed.
        left, top, w, h = x.box(".notes-list .note-item", "Newest note")
        x.move(left + w / 2, top + h / 2)
        time.sleep(0.1)
        xdotool(display, "click", "3")
        s.wait_for("return !!document.querySelector('.note-ctx-menu');", 10)
        before = s.script(STATE)
        x.click(".notes-list .note-item", "Older note")
        time.sleep(0.4)
        assert s.script(STATE) == {**before, "menus": False}
        # The next click acts.
        x.click(".status-right .hotkey-chip", "Shortcuts")
        s.wait_for("return !!document.querySelector('.shortcuts-overlay');", 10)
        x.click(".sp-close")
        s.wait_for("return !document.querySelector('.shortcuts-overlay');", 10)


def test_the_last_template_menu_item_shows_whole(signed_in_app, display):
    s = signed_in_app().session
    x = Pointer(display, s)
    for width, height in SIZES:
        size(s, width, height)
        x.click(".new-tmpl-toggle")
        s.wait_for("return !!document.querySelector('.tmpl-menu');", 10)
        s.script("document.querySelector('.tmpl-menu').scrollTop = 1e6;")
        time.sleep(0.3)
        photograph(display, f"template-menu-{width}x{height}")
        fits = s.script("""
          const item = document.querySelector('.tmpl-menu .tmpl-save');
          const text = document.createRange();
          text.selectNodeContents(item);
          const style = getComputedStyle(item);
          const room = item.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
          return [text.getBoundingClientRect().width <= room + 0.5, item.scrollWidth <= item.clientWidth, room];""")
        assert fits[0] and fits[1], fits
        x.key("Escape")
        s.wait_for("return !document.querySelector('.tmpl-menu');", 10)


def drag(x, start, end):
    """A press at `start`, a move and a release at `end` (page positions)."""
    x.move(*start)
    time.sleep(0.1)
    xdotool(x.display, "mousedown", "1")
    for i in range(1, 6):
        x.move(start[0] + (end[0] - start[0]) * i / 5, start[1] + (end[1] - start[1]) * i / 5)
        time.sleep(0.03)
    xdotool(x.display, "mouseup", "1")
    time.sleep(0.3)


def test_a_drag_out_of_a_dialog_keeps_it_and_tab_stays_inside(signed_in_app, display):
    s = signed_in_app().session
    x = Pointer(display, s)

    def open_save_dialog():
        x.click(".new-tmpl-toggle")
        s.wait_for("return !!document.querySelector('.tmpl-menu .tmpl-save');", 10)
        # The menu scrolls in a short window: its last entry is brought into view first.
        s.script("document.querySelector('.tmpl-menu .tmpl-save').scrollIntoView({block: 'nearest'});")
        time.sleep(0.2)
        x.click(".tmpl-menu .tmpl-save")

    dialogs = [
        ("shortcuts", lambda: x.click(".status-right .hotkey-chip", "Shortcuts"), ".shortcuts-panel h3"),
        ("time", lambda: x.click(".status-right .hotkey-chip", "Time"), ".time-panel h3"),
        ("save-template", lambda: open_save_dialog(), ".save-tpl-name"),
    ]
    for width, height in SIZES:
        size(s, width, height)
        for name, open_it, grip in dialogs:
            open_it()
            s.wait_for(f"return !!document.querySelector('{grip}');", 10)
            time.sleep(0.3)
            if name == "save-template":
                x.click(".save-tpl-name")
                x.type("Weekly sync")
            left, top, w, h = x.box(grip)
            panel = x.box(".shortcuts-panel")
            below = (panel[0] + panel[2] / 2, min(height - 5, panel[1] + panel[3] + 30))
            # From inside the panel (across the name's text) to the dimmed backdrop below it.
            drag(x, (left + 4, top + h / 2), below)
            photograph(display, f"drag-{name}-{width}x{height}")
            assert s.script("return !!document.querySelector('.shortcuts-panel');"), name
            # From the backdrop into the panel's head.
            drag(x, below, (panel[0] + panel[2] / 2, panel[1] + 12))
            assert s.script("return !!document.querySelector('.shortcuts-panel');"), name

            # Tab and Shift+Tab, more times than the panel has stops: the focus never leaves it.
            for key in ["Tab"] * 12 + ["shift+Tab"] * 12:
                x.key(key)
                assert s.script("return !!document.activeElement?.closest('.shortcuts-panel');"), (name, key)
            photograph(display, f"tab-{name}-{width}x{height}")
            assert s.script("return document.querySelectorAll('.shortcuts-overlay').length;") == 1

            # A press and a release on the backdrop close it.
            x.click_at(panel[0] + panel[2] / 2, min(height - 5, panel[1] + panel[3] + 30))
            s.wait_for("return !document.querySelector('.shortcuts-overlay');", 10)


def test_a_click_above_the_first_line_writes_at_the_start(signed_in_app, display, home, standin):
    seed(display, home, standin, ("n", "First line"))
    s = signed_in_app().session
    s.wait_for("return document.querySelector('.notebook').innerText.includes('First line');")
    x = Pointer(display, s)
    for width, height in SIZES:
        size(s, width, height)
        notebook = x.box(".canvas .notebook")
        first = x.box(".notebook .bn-block-outer")
        # In the notebook's padding, above the first block, over the text.
        y = notebook[1] + (first[1] - notebook[1]) / 2
        assert first[1] - notebook[1] >= 8
        x.click_at(first[0] + 40, y)
        s.wait_for("return document.activeElement?.isContentEditable === true;", 10)
        word = "Top" if width == SIZES[0][0] else "Up"
        x.type(word + " ")
        photograph(display, f"above-first-line-{width}x{height}")
    notes = wait_for_note(home, lambda n: block_texts(n["n"]["blocks"])[:1] == ["Up Top First line"])
    assert block_texts(notes["n"]["blocks"]) == ["Up Top First line"]


def test_the_undo_toast_is_reached_from_the_keyboard(signed_in_app, display, home, standin):
    seed(display, home, standin, ("c", "Gamma"), ("b", "Beta"), ("a", "Alpha"))
    s = signed_in_app().session
    s.wait_for("return document.querySelectorAll('.notes-list .note-item').length === 3;")
    x = Pointer(display, s)
    for width, height in SIZES:
        size(s, width, height)
        # Delete a row from the keyboard; Tab goes from the list to the toast's Undo.
        s.script("document.querySelector('.notes-list .note-item[tabindex=\"0\"]').focus();")
        x.key("End", "Delete")
        s.wait_for("return !!document.querySelector('.undo-toast');", 10)
        deleted = s.script("return document.querySelector('.undo-toast-text').textContent;")
        x.key("Tab")
        assert s.script("return document.activeElement?.className;") == "undo-toast-btn"
        assert s.script("return document.querySelector('.undo-toast').textContent;").endswith("UndoAlt+Z")
        photograph(display, f"undo-toast-{width}x{height}")
        x.key("Return")
        s.wait_for("return !document.querySelector('.undo-toast');", 10)
        s.wait_for("return document.querySelectorAll('.notes-list .note-item').length === 3;", 10)
        # The focus is back in the list.
        assert s.script("return !!document.activeElement?.closest('.notes-list');")
        assert deleted.startswith("Deleted")

        # Alt+Z from the editor undoes the next delete.
        s.script("document.querySelector('.notes-list .note-item[tabindex=\"0\"]').focus();")
        x.key("Home", "Delete")
        s.wait_for("return !!document.querySelector('.undo-toast');", 10)
        x.click(".notebook .bn-inline-content")
        x.key("alt+z")
        s.wait_for("return !document.querySelector('.undo-toast');", 10)
        s.wait_for("return document.querySelectorAll('.notes-list .note-item').length === 3;", 10)
    assert len(note_files(home)) == 3


def tooltips(display):
    """The program's tooltip windows on screen: (id, width, height) of each one shown."""
    out = subprocess.run(["xwininfo", "-root", "-children"], env={**os.environ, "DISPLAY": display},
                         capture_output=True, text=True, timeout=20).stdout
    shown = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2 or not parts[0].startswith("0x") or '"quorvane-brimnote"' not in line:
            continue
        info = subprocess.run(["xwininfo", "-id", parts[0]], env={**os.environ, "DISPLAY": display},
                              capture_output=True, text=True, timeout=20).stdout
        if "IsViewable" not in info or "Override Redirect State: yes" not in info:
            continue
        width = int(info.split("Width:")[1].split()[0])
        height = int(info.split("Height:")[1].split()[0])
        if width > 20 and height > 10:
            shown.append((parts[0], width, height))
    return shown


def test_a_showing_tooltip_follows_its_controls_text(signed_in_app, display):
    s = signed_in_app().session
    x = Pointer(display, s)
    size(s, 1320, 800)
    # The pointer rests on Start, locked by the consent gate: its tooltip names the rule. (Near its
    # right end: without the lock hint beside it the button moves right, still under the pointer.)
    left, top, w, h = x.box(".capture-controls .btn")
    x.move(left + w - 12, top + h / 2)
    locked = wait_until(lambda: tooltips(display), 10, "the Start button's tooltip")
    photograph(display, "tooltip-locked")
    # The box is ticked while the tooltip shows and the pointer rests: the tooltip now names the
    # hotkey, a much shorter text.
    s.script("document.querySelector('.consent-ack input').click();")
    s.wait_for("return document.querySelector('.capture-controls .btn').title.startsWith('Start listening');", 10)
    assert s.script("return document.querySelector('.capture-controls .btn').matches(':hover');")
    shorter = wait_until(lambda: [t for t in tooltips(display) if t[1] < locked[0][1] - 40], 10,
                         "a tooltip with the new, shorter text")
    photograph(display, "tooltip-unlocked")
    assert shorter


# The widths the Start button takes with each of its labels, drawn in the real window.
BUTTON_WIDTHS = """
const button = document.querySelector('.capture-controls .btn');
const widths = [];
for (const text of ['Start listening', 'Working…', 'Stop listening']) {
  const copy = button.cloneNode(false);
  copy.textContent = text;
  button.after(copy);
  widths.push(copy.getBoundingClientRect().width);
  copy.remove();
}
return widths;
"""


def test_the_start_button_keeps_one_width_for_every_label(signed_in_app, display):
    s = signed_in_app().session
    for width, height in SIZES:
        size(s, width, height)
        photograph(display, f"start-button-{width}x{height}")
        widths = s.script(BUTTON_WIDTHS)
        assert max(widths) - min(widths) < 0.5, widths


def brightest(display, window, box):
    """The brightest grey (0 to 1) of a part of the window, in page positions: light text on the dark
    page shows there once it is painted."""
    left, top, width, height = (int(v) for v in box)
    env = {**os.environ, "DISPLAY": display}
    png = subprocess.run(["import", "-window", str(window), "-crop", f"{width}x{height}+{left}+{top}", "png:-"],
                         env=env, capture_output=True, timeout=30).stdout
    out = subprocess.run(["convert", "png:-", "-colorspace", "Gray", "-format", "%[fx:maxima]", "info:"],
                         input=png, capture_output=True, timeout=30).stdout
    return float(out or 0)


def test_save_as_pdf_offers_the_notes_title_on_the_file_printer(start_app, display, home, standin):
    """The real print dialog: the program runs as a user starts it (no automation), driven by real
    clicks at the places the same window showed under automation. A second print of the note does
    not overwrite the first PDF."""
    title = "Quarterly review with Harbour"
    seed(display, home, standin, ("n", title))
    sign_in(display, home, standin, "dana@harbour.example")
    # Where Export, its "Save as PDF…" and the note's first line are, in a window of this size.
    app = start_app(BRIMNOTE_API_BASE=standin.base)
    s = app.session
    s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", 30)
    size(s, 1000, 600)
    x = Pointer(display, s)
    line = x.box(".notebook .bn-inline-content", title)
    export = x.box(".export-wrap > .btn")
    x.click(".export-wrap > .btn")
    s.wait_for("return !!document.querySelector('.export-menu');", 10)
    item = x.box(".export-menu .menu-item", "Save as PDF")
    app.close()

    bus = SessionBus({**os.environ, "HOME": home})
    env = app_env(display, home, BRIMNOTE_API_BASE=standin.base, DBUS_SESSION_BUS_ADDRESS=bus.address)
    proc = subprocess.Popen([program_path()], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        window = wait_until(lambda: app_windows(display), 30, "the program's window")[0]
        xdotool(display, "windowsize", "--sync", str(window), "1000", "600")
        xdotool(display, "windowactivate", "--sync", str(window))
        # The note is open in the editor once its first line is painted there.
        wait_until(lambda: brightest(display, window, line) > 0.6, 60, "the note's text in the editor")

        def click(box):
            xdotool(display, "mousemove", "--window", str(window), str(int(box[0] + box[2] / 2)),
                    str(int(box[1] + box[3] / 2)))
            time.sleep(0.2)
            xdotool(display, "click", "1")

        for attempt, pdf_name in enumerate([title + ".pdf", title + " (2).pdf"]):
            click(export)
            wait_until(lambda: brightest(display, window, item) > 0.6, 20, "the export menu")
            click(item)
            dialog = wait_until(lambda: xdotool(display, "search", "--name", "^Print$").stdout.split(), 20,
                                "the print dialog")[0]
            time.sleep(1.5)
            photograph(display, "print-dialog" if attempt == 0 else "print-dialog-again")
            # The file printer is chosen, so Print (the dialog's default) prints at once.
            xdotool(display, "windowactivate", "--sync", dialog)
            time.sleep(0.3)
            xdotool(display, "key", "Return")
            pdf = os.path.join(home, pdf_name)
            wait_until(lambda: os.path.exists(pdf) and os.path.getsize(pdf) > 0, 20, f"the PDF {pdf_name}")
            wait_until(lambda: not xdotool(display, "search", "--name", "^Print$").stdout.split(), 20,
                       "the print dialog to close")
            time.sleep(1)
            text = subprocess.run(["pdftotext", pdf, "-"], capture_output=True, text=True, timeout=30).stdout
            assert title in text
        assert sorted(n for n in os.listdir(home) if n.endswith(".pdf")) == [title + " (2).pdf", title + ".pdf"]
    finally:
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
        bus.stop()

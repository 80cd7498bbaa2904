"""The notes rail and the canvas head in the real window: new notes under their day, rename, spaces,
deleting the open note with its undo, and export to the clipboard and to PDF."""
import json
import os
import subprocess
import time

import pytest

from conftest import block_texts, editor_element, note_files, quiet_period, wait_for_note, xdotool

ROW_TITLES = "[...document.querySelectorAll('.notes-list .note-item .note-title')].map((t) => t.textContent)"


def list_view(s):
    """The Recent view as shown: group labels in brackets, then row titles."""
    return s.script("""return [...document.querySelectorAll('.notes-list > :not(.notes-spacer)')].map((e) =>
        e.classList.contains('note-item') ? e.querySelector('.note-title').textContent : '[' + e.textContent + ']');""")


def wait_rows(s, titles, timeout=20):
    s.wait_for(f"return JSON.stringify({ROW_TITLES}) === JSON.stringify(arguments[0]);", timeout, titles)


def right_click_row(s, title):
    s.script("""
      const row = [...document.querySelectorAll('.notes-list .note-item')]
        .find((r) => r.querySelector('.note-title').textContent === arguments[0]);
      const box = row.getBoundingClientRect();
      row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,
        clientX: box.left + 20, clientY: box.top + 5}));""", title)
    s.wait_for("return !!document.querySelector('.note-ctx-menu .note-ctx-item');")


def click_text(s, css, text):
    for element in s.find_all(css):
        if s.content(element).strip() == text:
            s.click(element)
            return
    raise AssertionError(f"no {css} reading {text!r}")


def type_in_editor(s, text):
    editor = editor_element(s)
    s.click(editor)
    s.type(editor, text)


def open_note(home):
    (note_id,) = [i for i, n in note_files(home).items()]
    return note_id


def test_new_note_rename_and_first_line_name_survive_saves_and_a_restart(signed_in_app, start_app, standin, home):
    app = signed_in_app()
    s = app.session
    (first,) = note_files(home)
    s.click(s.find(".new-note-btn"))
    notes = wait_for_note(home, lambda n: len(n) == 2)
    (new_id,) = [i for i in notes if i != first]
    type_in_editor(s, "# Standup\ue007Blockers first")
    wait_for_note(home, lambda n: n[new_id]["title"] == "Standup")
    wait_rows(s, ["Standup", "Untitled"])
    assert list_view(s) == ["[Today]", "Standup", "Untitled"]
    assert s.script("return document.querySelector('.note-item.active .note-title').textContent;") == "Standup"

    right_click_row(s, "Standup")
    click_text(s, ".note-ctx-item", "Rename")
    s.wait_for("return document.activeElement === document.querySelector('.note-rename-input');")
    # Select all of the old name, then type over it.
    s.type(s.find(".note-rename-input"), "\ue009a\ue009Team sync\ue007")
    wait_for_note(home, lambda n: n[new_id]["title"] == "Team sync" and n[new_id]["custom_title"] is True)
    wait_rows(s, ["Team sync", "Untitled"])
    # Autosaves after more typing keep the name.
    type_in_editor(s, " and more")
    notes = wait_for_note(home, lambda n: any("and more" in t for t in block_texts(n[new_id]["blocks"])))
    assert notes[new_id]["title"] == "Team sync"

    app.close()
    s = start_app(BRIMNOTE_API_BASE=standin.base).session
    s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");")
    wait_rows(s, ["Team sync", "Untitled"])
    right_click_row(s, "Team sync")
    click_text(s, ".note-ctx-item", "Use first line as name")
    notes = wait_for_note(home, lambda n: n[new_id]["custom_title"] is False
                          and n[new_id]["title"] == block_texts(n[new_id]["blocks"])[0])
    assert notes[new_id]["title"].startswith("Standup")
    wait_rows(s, [notes[new_id]["title"], "Untitled"])


def test_a_space_files_the_note_and_filters_the_list_across_a_restart(signed_in_app, start_app, standin, home):
    app = signed_in_app()
    s = app.session
    note_id = open_note(home)
    type_in_editor(s, "Pricing call")
    wait_for_note(home, lambda n: n[note_id]["title"] == "Pricing call")
    s.click(s.find(".spaces-row .space-chip.add"))
    s.wait_for("return document.activeElement === document.querySelector('.space-new');")
    s.type(s.find(".space-new"), "  Clients  \ue007")
    s.wait_for("return [...document.querySelectorAll('.space-chip')].map((c) => c.textContent).join('|') === 'All|Clients|+ Space';")
    with open(os.path.join(home, "qv-brimnote", "spaces.json")) as f:
        (space,) = json.load(f)
    assert space["name"] == "Clients"
    # File the open note with the canvas head's select.
    options = s.script("return [...document.querySelectorAll('.space-select option')].map((o) => [o.value, o.textContent]);")
    assert options == [["", "None"], [space["id"], "Clients"]]
    s.script("""const select = document.querySelector('.space-select');
      select.value = arguments[0];
      select.dispatchEvent(new Event('change', {bubbles: true}));""", space["id"])
    wait_for_note(home, lambda n: n[note_id]["space"] == space["id"])
    s.click(s.find(".new-note-btn"))
    wait_for_note(home, lambda n: len(n) == 2)
    wait_rows(s, ["Untitled", "Pricing call"])
    assert s.script("return document.querySelector('.space-select').value;") == ""
    click_text(s, ".space-chip", "Clients")
    wait_rows(s, ["Pricing call"])

    app.close()
    s = start_app(BRIMNOTE_API_BASE=standin.base).session
    s.wait_for("return [...document.querySelectorAll('.space-chip')].map((c) => c.textContent).join('|') === 'All|Clients|+ Space';")
    wait_rows(s, ["Untitled", "Pricing call"])
    click_text(s, ".space-chip", "Clients")
    wait_rows(s, ["Pricing call"])
    s.click(s.find(".notes-list .note-item"))
    s.wait_for(f"return document.querySelector('.space-select').value === {json.dumps(space['id'])};")


@pytest.mark.parametrize("size", [(1000, 600), (1320, 800)])
def test_a_space_that_cannot_be_stored_is_said_on_the_status_line(signed_in_app, home, size):
    s = signed_in_app().session
    s.set_window_rect(*size)
    s.wait_for("return window.innerWidth === arguments[0] && window.innerHeight === arguments[1];", 10, *size)
    # A folder with a file in it stands where spaces.json goes, so the list cannot be replaced.
    os.makedirs(os.path.join(home, "qv-brimnote", "spaces.json", "kept"))
    s.click(s.find(".spaces-row .space-chip.add"))
    s.wait_for("return document.activeElement === document.querySelector('.space-new');")
    s.type(s.find(".space-new"), "Clients\ue007")
    s.wait_for("return document.querySelector('.status-text').textContent.startsWith('❌');")
    assert s.script("return document.querySelector('.status-text').title;") == \
        "❌ Couldn't create the space “Clients”: Is a directory"
    chips = "return [...document.querySelectorAll('.space-chip')].map((c) => c.textContent).join('|');"
    assert s.script(chips) == "All|+ Space"
    # The message keeps to the status line: one line, inside the window.
    line = s.script("""const l = document.querySelector('.status-text').getBoundingClientRect();
        return [document.querySelector('.status-text').getClientRects().length, l.right <= innerWidth];""")
    assert line == [1, True]


def test_deleting_the_open_note_right_after_typing_keeps_its_text_for_undo(signed_in_app, home):
    s = signed_in_app().session
    note_id = open_note(home)
    notes_dir = os.path.join(home, "qv-brimnote", "notes")
    type_in_editor(s, "Draft to drop")
    # Within the autosave's quiet period: delete from the note menu at once.
    right_click_row(s, "Untitled")
    click_text(s, ".note-ctx-item", "Delete")
    s.wait_for("return !!document.querySelector('.undo-toast-text');")
    assert s.script("return document.querySelector('.undo-toast-text').textContent;") == "Deleted “Draft to drop”"
    # A new note took the editor; the deleted one has no file, now or after the autosave's time.
    assert not os.path.exists(os.path.join(notes_dir, note_id + ".json"))
    quiet_period(s, 2000)
    assert not os.path.exists(os.path.join(notes_dir, note_id + ".json"))
    assert note_id not in note_files(home)
    with open(os.path.join(home, "qv-brimnote", "trash", note_id + ".json")) as f:
        assert block_texts(json.load(f)["blocks"])[0] == "Draft to drop"
    click_text(s, ".undo-toast-btn", "Undo")
    notes = wait_for_note(home, lambda n: note_id in n)
    assert block_texts(notes[note_id]["blocks"])[0] == "Draft to drop"
    s.wait_for("return document.querySelector('.status-text').textContent === 'Note restored.';")
    wait_rows(s, ["Untitled", "Draft to drop"])
    assert not s.script("return !!document.querySelector('.undo-toast');")


def test_export_copies_the_markdown_and_prints_the_note_without_the_header(signed_in_app, home, display):
    pdf = os.path.join(home, "note.pdf")
    s = signed_in_app(BRIMNOTE_PRINT_TO_FILE=pdf).session
    note_id = open_note(home)
    type_in_editor(s, "# Quarterly plan\ue007The body line")
    wait_for_note(home, lambda n: n[note_id]["title"] == "Quarterly plan")

    s.click(s.find(".export-wrap .btn"))
    click_text(s, ".export-menu .menu-item", "Copy as Markdown")
    s.wait_for("return document.querySelector('.status-text').textContent === 'Copied the note as Markdown — paste it anywhere.';")
    assert not s.script("return !!document.querySelector('.export-menu');")
    # Paste with the keyboard into a text field of the window.
    field = s.find(".transcript-edit")
    s.click(field)
    window = xdotool(display, "search", "--name", "^Quorvane Brimnote$").stdout.split()[0]
    assert xdotool(display, "windowfocus", "--sync", window).returncode == 0
    assert xdotool(display, "key", "--clearmodifiers", "ctrl+v").returncode == 0
    s.wait_for("return document.querySelector('.transcript-edit').value.length > 0;")
    assert s.script("return document.querySelector('.transcript-edit').value;") == "# Quarterly plan\n\nThe body line\n"

    s.click(s.find(".export-wrap .btn"))
    click_text(s, ".export-menu .menu-item", "Save as PDF…")
    # The print is done once the file holds a whole PDF (its end-of-file mark last).
    deadline = time.time() + 30
    while not (os.path.exists(pdf) and open(pdf, "rb").read().rstrip().endswith(b"%%EOF")):
        assert time.time() < deadline, "the print wrote no whole PDF"
        time.sleep(0.2)
    text = subprocess.run(["pdftotext", "-layout", pdf, "-"], capture_output=True, text=True, timeout=30, check=True).stdout
    assert "Quarterly plan" in text and "The body line" in text
    for chrome in ("Speak Assist", "Space:", "Export", "New note", "Quorvane"):
        assert chrome not in text, chrome
    # The PDF is titled after the note, and the page gets the program's name back once printed.
    info = subprocess.run(["pdfinfo", pdf], capture_output=True, text=True, timeout=30, check=True).stdout
    assert "Quarterly plan" in [line.partition(":")[2].strip() for line in info.splitlines() if line.startswith("Title:")], info
    s.wait_for("return document.title === 'Quorvane Brimnote';")

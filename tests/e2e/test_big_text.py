"""A note of a megabyte in the real window, with real pointer and keyboard input: opening it and
adding a clean-notes reply of a megabyte leave the page without a frame for less than FROZEN_S
(bench/big_text_bench.py measures how long, for sizes up to 4 MB), the status line says how far
they are meanwhile, the whole text is on screen and in the note's file afterwards, typing into the
long note is saved, and the reply is one step to undo."""
import json

from big_text import GAP_SINCE, MB, RESET_GAP, SHOWS_LAST, WATCH_FRAMES, as_document, as_markdown, blocks_of, end_marker
from conftest import FROZEN_S, app_env, block_texts, dispatch, note_files, wait_for_note
from test_notebook_input import Pointer

ROW = ".notes-list .note-item"
SIZE_MB = 1
FUSE = ".topbar .actions .btn.ghost"

# Every text the status line shows from now on, in order.
WATCH_STATUS = """
window.__statuses = [];
const line = document.querySelector('.status-text');
new MutationObserver(() => window.__statuses.push(line.textContent))
  .observe(line, {childList: true, characterData: true, subtree: true});
"""

# Whether the caret is at the start of the note's first block.
CARET_AT_START = """
const sel = getSelection();
const first = document.querySelector('.notebook .bn-inline-content');
if (!sel.rangeCount || !sel.isCollapsed || !first.contains(sel.anchorNode)) return false;
const before = document.createRange();
before.setStart(first, 0);
before.setEnd(sel.anchorNode, sel.anchorOffset);
return before.toString() === '';
"""

SET_FIELD = """
const el = document.querySelector(arguments[0]);
Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, arguments[1]);
el.dispatchEvent(new Event('input', {bubbles: true}));
"""


def longest_gap_s(s):
    return s.script(GAP_SINCE) / 1000


def statuses(s):
    return s.script("return window.__statuses;")


def text_of(note):
    return "".join(block_texts(note["blocks"]))


def test_a_megabyte_note_opens_takes_typing_and_a_megabyte_reply_without_freezing(signed_in_app, display, home,
                                                                                   standin):
    blocks = blocks_of(SIZE_MB)
    texts = [text for _, text, _ in blocks]
    env = app_env(display, home, BRIMNOTE_API_BASE=standin.base)
    document = json.dumps(as_document(blocks, "big"), separators=(",", ":"))
    assert dispatch(env, "save_note " + json.dumps({"id": "big", "title": "Megabyte notes", "blocks": document})) \
        == ["ok null"]
    # A small note saved last opens first.
    assert dispatch(env, 'save_note {"id":"small","title":"Small note","blocks":"[]"}') == ["ok null"]
    saved = note_files(home)["big"]["updated"]

    s = signed_in_app().session
    s.wait_for(f"return document.querySelectorAll('{ROW}').length === 2;")
    s.script(WATCH_FRAMES)
    s.script(WATCH_STATUS)
    x = Pointer(display, s)

    # Opening it: the note goes in a slice at a time and is saved once more when all of it is in.
    s.script(RESET_GAP)
    x.click(ROW, "Megabyte notes")
    s.wait_for(SHOWS_LAST, 120, end_marker(SIZE_MB))
    notes = wait_for_note(home, lambda n: n["big"]["updated"] > saved, timeout=60)
    assert [t for t in block_texts(notes["big"]["blocks"]) if t] == texts
    assert longest_gap_s(s) < FROZEN_S
    said = statuses(s)
    assert any(t.startswith("Opening the note… ") and t.endswith("%") for t in said), said[:5]
    assert not s.script("return document.querySelector('.status-text').textContent;").startswith("Opening")

    # Typing at its start is saved with the rest of it.
    s.script(RESET_GAP)
    # A click at the left end of its first line puts the caret before its first character.
    left, top, _, height = x.box(".notebook .bn-inline-content", texts[0])
    x.click_at(left + 2, top + height / 2)
    s.wait_for(CARET_AT_START, 30)
    x.type("Typed first. ")
    notes = wait_for_note(home, lambda n: block_texts(n["big"]["blocks"])[0] == "Typed first. " + texts[0], timeout=60)
    assert [t for t in block_texts(notes["big"]["blocks"]) if t][1:] == texts[1:]
    assert longest_gap_s(s) < FROZEN_S

    # A clean-notes reply of a megabyte (the stand-in's fuse repeats the transcript) added to a new note.
    count = len(notes)
    x.click(".new-note-btn")
    notes = wait_for_note(home, lambda n: len(n) == count + 1)
    (new_id,) = set(notes) - {"big", "small"}
    x.click("#rail-tab-transcript")
    s.wait_for("return !!document.querySelector('.transcript-edit');")
    s.script(SET_FIELD, ".transcript-edit", as_markdown(blocks))
    x.click(FUSE)
    s.wait_for("return !!document.querySelector('.clean-notes') && "
               f"document.querySelector('{FUSE}').textContent === 'Fuse notes';", 60)
    s.script(RESET_GAP)
    s.script("window.__statuses.length = 0;")
    x.click(".panel-actions .btn", "Add to note")
    s.wait_for(SHOWS_LAST, 120, end_marker(SIZE_MB))
    s.wait_for("return document.querySelector('.status-text').textContent === 'Added the clean notes to your note.';", 60)
    notes = wait_for_note(home, lambda n: len(text_of(n[new_id])) >= SIZE_MB * MB, timeout=60)
    added = [t for t in block_texts(notes[new_id]["blocks"]) if t]
    assert added[-len(texts):] == texts
    assert longest_gap_s(s) < FROZEN_S
    said = statuses(s)
    assert any(t.startswith("Adding the clean notes to your note… ") for t in said), said[:5]

    # One Ctrl+Z takes all of it out again.
    x.click(".notebook .bn-inline-content", texts[0])
    x.key("ctrl+z")
    s.wait_for("return document.querySelectorAll('.notebook .bn-block-outer').length === 1 && "
               "document.querySelector('.notebook .ProseMirror').textContent === '';", 60)
    wait_for_note(home, lambda n: text_of(n[new_id]) == "", timeout=60)

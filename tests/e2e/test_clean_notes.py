"""Fusing the transcript and the typed notes through the stand-in service, and putting the clean
notes into the open note."""
from conftest import block_texts, editor_element, wait_for_note

FUSE = ".topbar .actions .btn.ghost"


def clean_notes_text(s):
    return s.script("return document.querySelector('.clean-notes').textContent;")


def test_fuse_fills_the_notes_tab_and_add_to_note_appends_a_dated_section(signed_in_app, home):
    s = signed_in_app().session
    editor = editor_element(s)
    s.click(editor)
    s.type(editor, "Agenda: pricing review")
    # The fuse sends the notes as of the last autosave: wait for it.
    wait_for_note(home, lambda n: [x["title"] for x in n.values()] == ["Agenda: pricing review"])
    s.type(s.find(".transcript-edit"), "we agreed to raise prices in May")

    s.click(s.find(FUSE))
    s.wait_for("return document.querySelector('.rail-tabs .active').textContent.startsWith('Notes');")
    s.wait_for("return !!document.querySelector('.clean-notes');")
    text = clean_notes_text(s)
    assert text.startswith("## Meeting notes\n")
    assert "### Your notes\nAgenda: pricing review" in text
    assert "### Transcript (7 words)\nwe agreed to raise prices in May" in text
    assert s.script("return !!document.querySelector('.rail-tabs button:nth-child(2) .rail-dot');")
    assert s.script(f"return document.querySelector('{FUSE}').textContent;") == "Fuse notes"

    add = s.find_all(".panel-actions .btn")[0]
    assert s.text(add) == "Add to note"
    s.click(add)
    s.wait_for("return document.querySelector('.status-text').textContent === 'Added the clean notes to your note.';")
    # Twice: meetings stack as dated sections after everything already in the note.
    s.click(add)
    notes = wait_for_note(home, lambda n: sum(t.startswith("Meeting notes — ")
                                              for x in n.values() for t in block_texts(x["blocks"])) == 2)
    (note,) = notes.values()
    texts = block_texts(note["blocks"])
    assert texts[0] == "Agenda: pricing review" and note["title"] == "Agenda: pricing review"
    headings = [b for b in note["blocks"] if block_texts([b])[0].startswith("Meeting notes — ")]
    assert [(b["type"], b["props"]["level"]) for b in headings] == [("heading", 2), ("heading", 2)]
    assert texts.index(block_texts([headings[0]])[0]) > 0
    assert texts.count("we agreed to raise prices in May") == 2
    # The clean notes stay for another press; Clear removes them and the tab's dot.
    s.click(s.find(".panel-actions .panel-clear"))
    s.wait_for("return !document.querySelector('.rail-dot');")
    assert clean_notes_text(s) == "— fuse the transcript into clean notes (Fuse notes) —"


def test_fuse_with_nothing_to_fuse_points_to_the_transcript(signed_in_app):
    s = signed_in_app().session
    s.click(s.find(".rail-tabs button:nth-child(2)"))
    s.click(s.find(FUSE))
    s.wait_for("return document.querySelector('.rail-tabs .active').textContent === 'Transcript';")
    assert s.script("return document.querySelector('.status-text').textContent;") == (
        "Nothing to fuse yet — hit “Start listening” to capture a meeting, or jot some notes in the notebook first.")

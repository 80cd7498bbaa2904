"""The editor and its autosave through the real program: what the user types lands in the note's file."""
from conftest import block_texts, editor_element, held_timers, hold_timers, note_files, release_timers, wait_for_note


def test_typed_text_is_saved_after_a_pause_with_the_title_from_its_first_line(signed_in_app, home):
    s = signed_in_app().session
    (note_id,) = note_files(home).keys()
    editor = editor_element(s)
    s.click(editor)
    # The quiet period's timer is held: the typing alone stores nothing; the timer's end does.
    hold_timers(s)
    s.type(editor, "# Weekly sync\ue007Ship the *beta* on Friday -- no slips")
    s.wait_for("return document.querySelector('.notebook').innerText.includes('no slips');")
    assert held_timers(s) > 0
    assert note_files(home)[note_id]["title"] == "Untitled"
    release_timers(s)
    notes = wait_for_note(home, lambda n: n[note_id]["title"] == "Weekly sync")
    assert list(notes) == [note_id]
    note = notes[note_id]
    assert block_texts(note["blocks"])[:2] == ["Weekly sync", "Ship the beta on Friday -- no slips"]
    assert note["blocks"][0]["type"] == "heading"
    # The editor's input rules made the starred word italic.
    assert {"type": "text", "text": "beta", "styles": {"italic": True}} in note["blocks"][1]["content"]
    assert note["custom_title"] is False
    # The editor shows what was stored; the page's list of notes follows the save.
    ok, listed = s.invoke("list_notes", {})
    assert ok == "ok" and [(n["id"], n["title"]) for n in listed] == [(note_id, "Weekly sync")]


def test_the_newest_note_is_in_the_editor_after_a_restart(signed_in_app, start_app, standin, home):
    app = signed_in_app()
    s = app.session
    editor = editor_element(s)
    s.click(editor)
    s.type(editor, "Kept across restarts")
    wait_for_note(home, lambda n: [x["title"] for x in n.values()] == ["Kept across restarts"])
    app.close()
    again = start_app(BRIMNOTE_API_BASE=standin.base).session
    again.wait_for("return !!document.querySelector('main.app .topbar');")
    again.wait_for("return document.querySelector('.notebook').innerText.includes('Kept across restarts');")
    assert len(note_files(home)) == 1

"""Speak Assist through the real program: typed turns answered by the stand-in service, the thread
file per note, the commit into the transcript, and voice dictation through the live capture."""
# ctest: 1 processor, about 40 s
# Mostly waits: dictation listens to speech played in real time.
import json
import os

from conftest import STT_TEXT

TOGGLE = ".canvas-head .speak-cta"
CONSENT_WARNING = "⚠️ {} needs everyone's consent — confirm the consent box above first."


def toggle_assistant(s):
    # The canvas header always has the toggle: a missing one fails here.
    s.wait_for(f"return !!document.querySelector('{TOGGLE}');")
    was_open = s.script("return !!document.querySelector('.canvas .asst');")
    s.click(s.find(TOGGLE))
    if was_open:
        s.wait_for("return !document.querySelector('.canvas .asst') && !!document.querySelector('.canvas .notebook');")
    else:
        s.wait_for("return !!document.querySelector('.canvas .asst .asst-input');")


def bubbles(s):
    return s.script("return [...document.querySelectorAll('.asst-thread .asst-msg')]"
                    ".map(m => [m.classList[1], m.textContent]);")


def thread_file(home, key):
    path = os.path.join(home, "qv-brimnote", "threads", key + ".json")
    return json.load(open(path)) if os.path.exists(path) else None


def test_a_typed_turn_is_answered_stored_and_committed_to_the_transcript(signed_in_app, home):
    s = signed_in_app().session
    toggle_assistant(s)
    assert s.script("return document.querySelector('.workspace').className;") == "workspace assistant-active"
    assert s.script("return !!document.querySelector('.asst-empty');")
    s.type(s.find(".asst-input"), "plan the warehouse rollout")
    s.click(s.find(".asst-send"))
    s.wait_for("return !document.querySelector('.asst-typing') && document.querySelectorAll('.asst-msg').length === 2;", 30)
    (user, answer) = bubbles(s)
    assert user == ["user", "plan the warehouse rollout"]
    assert answer[0] == "assistant" and 'You wrote: "plan the warehouse rollout"' in answer[1]
    # The CRM summary of the stand-in's workspace went with the turn: companies, people, deals, projects.
    assert "the CRM summary 4 line(s)" in answer[1]

    # The thread file is named after the open note.
    (name,) = os.listdir(os.path.join(home, "qv-brimnote", "threads"))
    note_id = name[:-5]
    assert note_id != "__scratch__"
    assert thread_file(home, note_id) == [{"role": "user", "content": "plan the warehouse rollout"},
                                          {"role": "assistant", "content": answer[1]}]

    # Closing discards the panel; opening again loads the thread from its file.
    toggle_assistant(s)
    toggle_assistant(s)
    s.wait_for("return document.querySelectorAll('.asst-msg').length === 2;")
    assert bubbles(s) == [user, answer]

    s.click(s.find(".asst-distil"))
    s.wait_for("return document.querySelector('.rail-tabs .active').textContent === 'Transcript';")
    assert s.script("return !!document.querySelector('.canvas .notebook') && !document.querySelector('.asst');")
    assert s.script("return document.querySelector('.transcript-edit').value;") == (
        f"Me: plan the warehouse rollout\n\nAssistant: {answer[1]}")
    assert s.script("return document.querySelector('.status-text').textContent;") == (
        "Your conversation is in the Transcript — edit it if you like, then Fuse to clean notes.")
    assert len(thread_file(home, note_id)) == 2


def test_dictation_waits_for_consent_then_fills_the_composer_from_the_live_capture(signed_in_app, pulse, stt):
    s = signed_in_app(TZ="Australia/Sydney", **pulse.env, **stt.env).session
    toggle_assistant(s)
    s.click(s.find(".asst-mic"))
    s.wait_for("return document.querySelector('.status-text').textContent === arguments[0];", 20,
               CONSENT_WARNING.format("New South Wales"))
    assert s.script("return document.querySelector('.asst-mic').textContent;") == "Voice"
    assert stt.runs() == 0

    s.click(s.find(".consent-ack input[type=checkbox]"))
    s.wait_for("return !!document.querySelector('.consent-ok-txt');")
    s.type(s.find(".asst-input"), "typed first")
    s.click(s.find(".asst-mic"))
    s.wait_for("return document.querySelector('.asst-mic').textContent === '● Stop';")
    assert s.script("return document.querySelector('.asst-send').disabled;") is True
    assert s.script("return document.querySelector('.asst-input').placeholder;") == "Listening…"
    pulse.speak("Remind me to call the warehouse about the rollout.")
    # The periodic pass of the live capture brings a chunk while dictation runs.
    s.wait_for("return document.querySelector('.asst-input').value.includes(arguments[0]);", 90, STT_TEXT)
    assert s.script("return document.querySelector('.asst-input').value;") == f"typed first {STT_TEXT}"
    assert s.script("return document.querySelector('.asst-input').readOnly;") is True

    s.click(s.find(".asst-mic"))
    s.wait_for("return document.querySelector('.asst-mic').textContent === 'Voice';", 60)
    value = s.script("return document.querySelector('.asst-input').value;")
    # The stop's transcript of the whole dictation replaces the chunks: one text per pass.
    assert value.startswith(f"typed first {STT_TEXT}")
    assert set(value[len("typed first "):].split(STT_TEXT)) <= {"", " "}
    assert s.script("return document.querySelector('.asst-send').disabled;") is False
    assert s.script("return document.querySelector('.transcript-edit').value;") == ""
    assert stt.failure() == ""


def test_dictation_without_a_speech_to_text_program_says_why_it_got_no_text(signed_in_app, pulse):
    s = signed_in_app(TZ="Australia/Melbourne", **pulse.env).session
    toggle_assistant(s)
    s.type(s.find(".asst-input"), "typed first")
    s.click(s.find(".asst-mic"))
    s.wait_for("return document.querySelector('.asst-mic').textContent === '● Stop';")
    pulse.speak("Remind me to call the warehouse.")
    s.click(s.find(".asst-mic"))
    s.wait_for("return document.querySelector('.asst-mic').textContent === 'Voice';", 60)
    status = s.script("return document.querySelector('.status-text').textContent;")
    assert status.startswith("⚠️ Dictation got no text: no speech-to-text program is set up"), status
    assert "BRIMNOTE_WHISPER_CLI" in status
    # Announced (a trailing no-break space marks a repeat), and the typed text is as it was.
    assert s.script("return document.querySelector('.statusbar [role=alert]').textContent.replace(/\\u00a0$/, '');") == status
    assert s.script("return document.querySelector('.asst-input').value;") == "typed first"

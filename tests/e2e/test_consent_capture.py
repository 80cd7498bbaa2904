"""The consent gate and captures from the Start button and the global hotkey, through the real
program with a private PulseAudio daemon and a stand-in speech-to-text program."""
# ctest: 1 processor, about 45 s
# Mostly waits: the captures listen to speech played in real time.
import os
import re

import pytest

from conftest import STT_TEXT, quiet_period, xdotool

START = ".capture-controls .btn.primary"
STOP = ".capture-controls .btn.stop"
CONSENT_WARNING = "⚠️ {} needs everyone's consent — confirm the consent box above first."
LIVE_DONE = "✅ mic + system · native on-device Whisper, streamed live. Nothing left this machine."

LOG_CHUNKS = """
    window.__chunks = [];
    const original = window.__brimnoteEmit;
    window.__brimnoteEmit = (name, payload) => {
        if (name === 'transcript-chunk') window.__chunks.push(JSON.parse(payload));
        original(name, payload);
    };
"""


def status(s):
    return s.script("return document.querySelector('.status-text').textContent;")


def start_button(s):
    return s.script(f"""const b = document.querySelector('{START}');
        return b && [b.textContent, b.disabled, b.title];""")


def consent_form(s):
    return s.script("""const c = document.querySelector('.consent-wrap .consent');
        return [c.className, document.querySelector('.consent-loc').textContent,
                document.querySelector('.consent-pill').textContent,
                document.querySelector('.consent-select').value];""")


def press_hotkey(display):
    assert xdotool(display, "key", "ctrl+alt+l").returncode == 0


def wait_listening(s):
    s.wait_for(f"return !!document.querySelector('{STOP}') && !!document.querySelector('.timer .dot');")
    assert s.script("return document.querySelector('.rail-tabs .active').textContent;") == "Transcript"
    assert s.script("return document.querySelector('.siderail h3').textContent;") == "Live transcript"
    assert s.script("return document.querySelector('.transcript-edit').readOnly;") is True


def wait_idle(s):
    s.wait_for(f"""const b = document.querySelector('{START}');
        return b && b.textContent === 'Start listening' && !b.disabled;""", timeout=60)


@pytest.mark.parametrize("zone,name,locked", [
    ("Australia/Melbourne", "Victoria", False),
    ("Australia/Perth", "Western Australia", True),
    ("Europe/London", "New South Wales", True),
])
def test_the_time_zone_chooses_the_consent_rule(signed_in_app, zone, name, locked):
    s = signed_in_app(TZ=zone).session
    form, location, pill, _ = consent_form(s)
    assert location == "📍 " + name
    if locked:
        assert form == "consent all" and pill == "All-party consent"
        assert start_button(s) == ["Start listening", True, f"{name} requires everyone's consent — tick consent"]
        assert s.script("return document.querySelector('.lock-hint').textContent;") == "🔒 confirm consent below to start"
    else:
        assert form == "consent slim one" and pill == "One-party consent"
        assert start_button(s) == ["Start listening", False, "Start listening (Ctrl+Alt+L)"]
        assert s.script("return document.querySelector('.lock-hint');") is None


def test_consent_gate_holds_start_and_the_hotkey_until_the_box_is_ticked(signed_in_app, display, pulse, stt):
    s = signed_in_app(TZ="Australia/Sydney", **pulse.env, **stt.env).session
    assert consent_form(s) == ["consent all", "📍 New South Wales", "All-party consent", "NSW"]
    assert start_button(s)[1] is True
    press_hotkey(display)
    s.wait_for("return document.querySelector('.status-text').textContent.startsWith('⚠️');")
    assert status(s) == CONSENT_WARNING.format("New South Wales")
    quiet_period(s, 500)
    assert s.script(f"return document.querySelector('{STOP}');") is None

    s.click(s.find(".consent-ack input[type=checkbox]"))
    s.wait_for("return !!document.querySelector('.consent-ok-txt');")
    assert consent_form(s)[0] == "consent slim all"
    assert start_button(s) == ["Start listening", False, "Start listening (Ctrl+Alt+L)"]
    press_hotkey(display)
    wait_listening(s)
    press_hotkey(display)
    wait_idle(s)

    # "change" takes the consent back: the full form again, and the hotkey is refused again.
    s.click(s.find(".consent-undo"))
    s.wait_for("return !!document.querySelector('.consent-ack input');")
    assert s.script("return document.querySelector('.consent-ack input').checked;") is False
    assert start_button(s)[1] is True
    runs = stt.runs()
    assert status(s) != CONSENT_WARNING.format("New South Wales")
    press_hotkey(display)
    s.wait_for("return document.querySelector('.status-text').textContent === arguments[0];", 20,
               CONSENT_WARNING.format("New South Wales"))
    quiet_period(s, 500)
    assert s.script(f"return document.querySelector('{STOP}');") is None
    assert stt.runs() == runs and stt.failure() == ""


def test_captures_from_the_button_and_the_hotkey_fill_the_transcript_tab(signed_in_app, display, pulse, stt):
    s = signed_in_app(TZ="Australia/Brisbane", **pulse.env, **stt.env).session
    s.script(LOG_CHUNKS)

    s.click(s.find(START))
    wait_listening(s)
    assert status(s).startswith("🎙️ Capturing")
    assert re.fullmatch(r" 00:0\d", s.script("return document.querySelector('.timer').textContent;"))
    pulse.speak("First meeting: the budget is approved.")
    s.click(s.find(STOP))
    wait_idle(s)
    assert s.script("return window.__chunks;") == [STT_TEXT]
    assert s.script("return document.querySelector('.transcript-edit').value;") == STT_TEXT
    assert status(s) == LIVE_DONE
    assert s.script("return document.querySelector('.transcript-edit').readOnly;") is False

    press_hotkey(display)
    wait_listening(s)
    # A new capture starts from an empty transcript.
    assert s.script("return document.querySelector('.transcript-edit').value;") == ""
    pulse.speak("Second meeting: hire two engineers.")
    press_hotkey(display)
    wait_idle(s)
    assert s.script("return window.__chunks;") == [STT_TEXT, STT_TEXT]
    assert s.script("return document.querySelector('.transcript-edit').value;") == STT_TEXT
    assert status(s) == LIVE_DONE
    assert stt.failure() == "" and stt.runs() == 2


def click_twice(display, s, css, delay_ms):
    """Two real clicks `delay_ms` apart at the middle of the element, as a double click."""
    from xwindow import app_windows
    [window] = app_windows(display)
    x, y = s.script(f"""const r = document.querySelector('{css}').getBoundingClientRect();
        return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];""")
    assert xdotool(display, "mousemove", "--window", str(window), str(x), str(y),
                   "click", "--repeat", "2", "--delay", str(delay_ms), "1").returncode == 0


@pytest.mark.parametrize("delay_ms", [40, 250])
def test_a_double_click_on_stop_keeps_the_transcript_and_starts_nothing(signed_in_app, display, pulse, stt, delay_ms):
    s = signed_in_app(TZ="Australia/Melbourne", **pulse.env, **stt.env).session
    s.script(LOG_CHUNKS)
    s.click(s.find(START))
    wait_listening(s)
    pulse.speak("The budget is approved.")
    click_twice(display, s, STOP, delay_ms)
    wait_idle(s)
    # Long enough for a start that followed the second click to show.
    quiet_period(s, 1500)
    assert s.script(f"return document.querySelector('{STOP}');") is None
    assert s.script("return document.querySelector('.transcript-edit').value;") == STT_TEXT
    assert status(s) == LIVE_DONE
    assert stt.runs() == 1 and stt.failure() == ""
    # A single click afterwards starts the next capture as usual.
    s.click(s.find(START))
    wait_listening(s)


def test_the_hotkey_chip_records_shift_super_k_and_registers_it(signed_in_app, display, home, pulse, stt):
    s = signed_in_app(TZ="Australia/Melbourne", **pulse.env, **stt.env).session
    s.click(s.find("[title^='Global start/stop hotkey']"))
    s.wait_for("return [...document.querySelectorAll('.hotkey-chip')].some(c => c.textContent === 'press a key combo…');")
    assert xdotool(display, "key", "shift+super+k").returncode == 0
    s.wait_for("return document.querySelector('.status-text').textContent === 'Global hotkey set to Shift+Super+K';")
    assert s.script("return [...document.querySelectorAll('.hotkey-chip')].map(c => c.textContent);")[2:] == [
        "Listen: Shift+Super+K", "Shortcuts"]
    with open(os.path.join(home, "qv-brimnote", "settings.json")) as f:
        assert "Shift+Super+K" in f.read()
    # Registered: the combination now starts and stops a capture from anywhere; the old one does not.
    assert xdotool(display, "key", "shift+super+k").returncode == 0
    wait_listening(s)
    s.script("window.__keys = []; window.addEventListener('keydown',"
             " (e) => window.__keys.push((e.ctrlKey ? 'ctrl+' : '') + (e.altKey ? 'alt+' : '') + e.key.toLowerCase()), true);")
    press_hotkey(display)
    # No longer grabbed, the old combination reaches the window as plain keys; then a while for a
    # stop to show.
    s.wait_for("return window.__keys.includes('ctrl+alt+l');")
    quiet_period(s)
    assert s.script(f"return !!document.querySelector('{STOP}');") is True
    assert xdotool(display, "key", "shift+super+k").returncode == 0
    wait_idle(s)

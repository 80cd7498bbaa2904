"""The window, the bridge, events, storage and the hotkey, through the real program."""
import json
import os
import re
import subprocess
import time

import pytest

from conftest import quiet_period, xdotool
from webdriver import WebDriverError
from xwindow import focused_window, wait_until


def test_window_size_title_and_minimum(start_app, display):
    app = start_app()
    s = app.session
    assert s.script("return [window.innerWidth, window.innerHeight];") == [1320, 800]
    found = xdotool(display, "search", "--name", "^Quorvane Brimnote$")
    assert found.returncode == 0 and found.stdout.strip(), "no window titled Quorvane Brimnote"
    # A resize the window takes, then one below its minimum: that one stops at the minimum.
    s.set_window_rect(1200, 760)
    s.wait_for("return window.innerWidth === 1200 && window.innerHeight === 760;")
    s.set_window_rect(700, 400)
    s.wait_for("return window.innerWidth !== 1200 || window.innerHeight !== 760;")
    quiet_period(s)
    assert s.script("return [window.innerWidth, window.innerHeight];") == [1000, 600]


def test_main_frame_never_leaves_the_app(start_app):
    s = start_app().session
    start = s.url()
    assert start.startswith("brimnote://localhost/")
    s.script("window.__same_page = true;")
    # A refused navigation never loads: the driver waits out its page-load time.
    s.set_timeouts(pageLoad=3000)
    with pytest.raises(WebDriverError, match="timeout"):
        s.navigate("https://example.com/")
    # The page's own attempt: a call made after it is answered once the window has decided on it.
    s.script("window.location.href = 'https://example.com/elsewhere';")
    quiet_period(s)
    assert s.url() == start
    assert s.script("return window.__same_page === true && typeof window.__brimnoteEmit;") == "function"


def test_local_storage_survives_a_restart(start_app):
    app = start_app()
    app.session.script("localStorage.setItem('qv_test_key', 'kept');")
    app.close()
    again = start_app()
    assert again.session.script("return localStorage.getItem('qv_test_key');") == "kept"


def test_hotkey_press_sends_one_toggle_listen(start_app, display):
    s = start_app().session
    s.script("""
        window.__seen = [];
        // The start-up's speech-resource check may still be reporting; only the hotkey counts here.
        window.__brimnoteEmit = (name, payload) => {
            if (name !== "whisper-download" && name !== "whisper-ready") window.__seen.push([name, payload]);
        };
    """)
    xdotool(display, "key", "ctrl+alt+l")
    # Events of start-up may reach the page's entry point too, whenever the page says it listens.
    toggles = "return window.__seen.filter(([name]) => name === 'toggle-listen');"
    s.wait_for(toggles)
    quiet_period(s, 500)
    assert s.script(toggles) == [["toggle-listen", "null"]]


@pytest.mark.parametrize("accelerator, keys", [
    ("Ctrl+Shift+!", "ctrl+shift+1"),   # as the UI builds it from Ctrl+Shift+1 on this keyboard
    ("Alt+?", "alt+shift+slash"),        # "?" is a shifted key here: the hotkey is the keys that type it
    ("Ctrl+Alt+Home", "ctrl+alt+Home"),
])
def test_punctuation_and_named_hotkeys_toggle_listen(start_app, display, accelerator, keys):
    s = start_app().session
    assert s.invoke("set_hotkey", {"shortcut": accelerator}) == ("ok", None)
    s.script("""
        window.__seen = [];
        // The start-up's speech-resource check may still be reporting; only the hotkey counts here.
        window.__brimnoteEmit = (name, payload) => {
            if (name !== "whisper-download" && name !== "whisper-ready") window.__seen.push([name, payload]);
        };
    """)
    xdotool(display, "key", keys)
    s.wait_for("return window.__seen.length > 0;")
    quiet_period(s, 500)
    assert s.script("return window.__seen;") == [["toggle-listen", "null"]]
    assert s.invoke("set_hotkey", {"shortcut": "CmdOrCtrl+Alt+L"}) == ("ok", None)


def test_set_hotkey_refuses_a_bare_character_key(start_app):
    s = start_app().session
    assert s.invoke("set_hotkey", {"shortcut": "Shift+K"}) == (
        "err", "couldn't register Shift+K: a character key needs Ctrl, Alt or Super with it")
    assert s.invoke("set_hotkey", {"shortcut": "Escape"}) == (
        "err", "couldn't register Escape: an editing or navigation key needs Ctrl, Alt or Super with it")
    assert s.invoke("set_hotkey", {"shortcut": "Ctrl+Alt+K"}) == ("ok", None)
    assert s.invoke("get_hotkey", {}) == ("ok", "Ctrl+Alt+K")


@pytest.mark.parametrize("saved, keys", [("a", ["b", "a", "n", "a", "n", "a"]), ("Escape", ["Escape", "Escape"])])
def test_a_saved_bare_key_is_not_grabbed_at_start_up(signed_in_app, display, home, tmp_path, saved, keys):
    """settings.json written by hand with a bare key: start-up applies set_hotkey's rule, says so on
    standard error, grabs nothing, and the chip shows no hotkey."""
    os.makedirs(os.path.join(home, "qv-brimnote"), exist_ok=True)
    with open(os.path.join(home, "qv-brimnote", "settings.json"), "w") as f:
        json.dump({"hotkey": saved}, f)
    err_path = tmp_path / "stderr"
    with open(err_path, "w") as err:
        s = signed_in_app(stderr=err).session
    s.wait_for("return [...document.querySelectorAll('.status-right .hotkey-chip')]"
               ".some(c => c.textContent === 'Listen: none');")
    assert s.invoke("get_hotkey", {}) == ("ok", "")
    assert [line for line in err_path.read_text().splitlines() if line.startswith("[hotkey]")] == [
        f"[hotkey] failed to register {saved}: "
        + ("a character key needs Ctrl, Alt or Super with it" if saved == "a"
           else "an editing or navigation key needs Ctrl, Alt or Super with it")]
    s.script("window.__seen = [];"
             "window.__brimnoteEmit = (name, payload) => { window.__seen.push([name, payload]); };")

    # Another program's window gets every key typed into it.
    sink = subprocess.Popen(["xev", "-event", "keyboard", "-name", "brimnote-key-sink"],
                            env={**os.environ, "DISPLAY": display}, stdout=subprocess.PIPE, text=True)
    try:
        window = wait_until(lambda: xdotool(display, "search", "--name", "^brimnote-key-sink$").stdout.split(),
                            what="the other program's window")[0]
        xdotool(display, "windowactivate", "--sync", window)
        wait_until(lambda: focused_window(display) == int(window), timeout=5, what="the other window's focus")
        xdotool(display, "key", "--delay", "60", *keys)
        time.sleep(1)
    finally:
        sink.terminate()
        out, _ = sink.communicate(timeout=10)
    pressed = re.findall(r"KeyPress event.*?\(keysym 0x[0-9a-f]+, (\w+)\)", out, re.S)
    assert pressed == keys
    assert s.script("return window.__seen.filter(([name]) => name === 'toggle-listen');") == []

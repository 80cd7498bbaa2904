"""The window, the bridge, events, storage and the hotkey, through the real program."""
import time

import pytest

from conftest import xdotool


def test_window_size_title_and_minimum(start_app, display):
    app = start_app()
    s = app.session
    assert s.script("return [window.innerWidth, window.innerHeight];") == [1320, 800]
    found = xdotool(display, "search", "--name", "^Quorvane Brimnote$")
    assert found.returncode == 0 and found.stdout.strip(), "no window titled Quorvane Brimnote"
    s.set_window_rect(700, 400)
    time.sleep(0.5)
    width, height = s.script("return [window.innerWidth, window.innerHeight];")
    assert width >= 1000 and height >= 600


def test_main_frame_never_leaves_the_app(start_app):
    s = start_app().session
    start = s.url()
    assert start.startswith("brimnote://localhost/")
    # A refused navigation never loads: the driver would wait out its page-load time.
    s.set_timeouts(pageLoad=3000)
    try:
        s.navigate("https://example.com/")
    except Exception:
        pass
    s.script("window.location.href = 'https://example.com/elsewhere';")
    time.sleep(1)
    assert s.url() == start
    assert s.script("return typeof window.__brimnoteEmit;") == "function"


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
        window.__brimnoteEmit = (name, payload) => { window.__seen.push([name, payload]); };
    """)
    xdotool(display, "key", "ctrl+alt+l")
    # Events of start-up may reach the page's entry point too, whenever the page says it listens.
    toggles = "return window.__seen.filter(([name]) => name === 'toggle-listen');"
    s.wait_for(toggles)
    time.sleep(0.5)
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
        window.__brimnoteEmit = (name, payload) => { window.__seen.push([name, payload]); };
    """)
    xdotool(display, "key", keys)
    s.wait_for("return window.__seen.length > 0;")
    time.sleep(0.5)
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

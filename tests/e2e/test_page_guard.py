"""What the page may and may not do through the real window: the clipboard, frames, the main
frame's address, the bridge's envelope, the context menu, a reload during a capture, and events
sent before the page listens."""
import subprocess
import threading

import pytest

from conftest import App, app_env, quiet_period, sign_in, xdotool
from xwindow import app_windows, wait_until

HEADS_UP = ("Heads up — I use an AI notetaker to take my meeting notes so I can focus on our conversation rather "
            "than scribbling. All good with you?")

POST = """
    const done = arguments[arguments.length - 1];
    const target = arguments[0] === null ? window : document.getElementById(arguments[0]).contentWindow;
    target.webkit.messageHandlers.brimnote.postMessage(arguments[1])
        .then(r => done(r.ok ? ['ok', JSON.parse(r.value)] : ['err', r.error]), e => done(['throw', String(e)]));
"""


def element(session, script, *args):
    found = session.script(script, *args)
    assert found, script
    return next(iter(found.values()))


def paste_into_fresh_box(session, display):
    session.script("const t = document.createElement('textarea'); t.id = 'paste-box';"
                   "t.style = 'position:fixed;top:60px;left:60px;z-index:99999'; document.body.appendChild(t);")
    session.click(session.find("#paste-box"))
    xdotool(display, "key", "ctrl+v")
    return wait_until(lambda: session.script("const t = document.getElementById('paste-box');"
                                             "const v = t.value; if (v) t.remove(); return v;"),
                      timeout=5, what="the paste")


def test_the_clipboard_is_read_only_by_a_user_action_and_written_on_a_click(signed_in_app, display):
    s = signed_in_app().session
    read = s.async_script("const done = arguments[0];"
                          "navigator.clipboard.readText().then(t => done(['read', t]), e => done(['refused', e.name]));")
    assert read == ["refused", "NotAllowedError"]
    assert s.script("const t = document.createElement('textarea'); document.body.appendChild(t); t.focus();"
                    "const pasted = document.execCommand('paste'); t.remove(); return pasted;") is False

    # The consent bar's button writes through the asynchronous clipboard interface.
    s.click(element(s, "return [...document.querySelectorAll('button')]"
                       ".find(b => b.textContent.includes('Copy a heads-up message'));"))
    assert paste_into_fresh_box(s, display) == HEADS_UP

    # The older way: selecting a text and the copy command, within a click.
    s.script("const source = document.createElement('textarea'); source.value = 'copied by a click';"
             "document.body.appendChild(source);"
             "const b = document.createElement('button'); b.id = 'copy-it'; b.textContent = 'copy';"
             "b.style = 'position:fixed;top:0;left:0;z-index:99999';"
             "b.onclick = () => { source.select(); window.__copied = document.execCommand('copy'); };"
             "document.body.appendChild(b);")
    s.click(s.find("#copy-it"))
    assert s.script("return window.__copied;") is True
    assert paste_into_fresh_box(s, display) == "copied by a click"


def test_only_the_main_frame_of_the_app_gets_answers(start_app):
    s = start_app().session
    call = {"cmd": "get_hotkey", "args": {}}
    s.script("for (const [id, sandbox] of [['same', null], ['opaque', 'allow-scripts']]) {"
             "  const f = document.createElement('iframe'); f.id = id;"
             "  if (sandbox) f.sandbox = sandbox;"
             "  document.body.appendChild(f); }")
    refused = ["err", "calls are only accepted from the app's own page"]
    # A frame of the same origin, through its own bridge object.
    assert s.async_script(POST, "same", call) == refused
    # A sandboxed frame (origin null), with script running inside it.
    s._call("POST", "/frame", {"id": 1})
    try:
        assert s.script("return String(window.origin);") == "null"
        assert s.async_script(POST, None, call) == refused
    finally:
        s._call("POST", "/frame", {"id": None})
    # The main frame still calls, also after its bridge object has been through garbage collection.
    s.script("let junk = []; for (let i = 0; i < 200000; ++i) junk.push({i}); junk = null;")
    assert s.async_script(POST, None, call) == ["ok", "CmdOrCtrl+Alt+L"]


@pytest.mark.parametrize("target", ["about:blank", "about:srcdoc"])
def test_the_main_frame_does_not_leave_for_an_empty_document(start_app, target):
    s = start_app().session
    start = s.url()
    s.script("window.__same_page = true; location.href = arguments[0];", target)
    # A call made after the attempt is answered once the window has decided on it.
    quiet_period(s)
    assert s.url() == start
    assert s.script("return window.__same_page === true;")


def test_the_envelope_leaves_the_arguments_every_nesting_level(start_app):
    s = start_app().session

    def query(levels):  # arguments nested `levels` deep, the argument object counting as the first
        value = 0
        for _ in range(levels - 1):
            value = [value]
        return {"cmd": "search_notes", "args": {"query": value}}

    assert s.async_script(POST, None, query(127)) == [
        "err", "invalid args `query` for command `search_notes`: invalid type: sequence, expected a string"]
    too_deep = s.async_script(POST, None, query(128))
    assert too_deep[0] == "err" and too_deep[1].startswith(
        "the call could not be read: recursion limit exceeded at line 1 column "), too_deep
    for message in [{"args": {}}, {"cmd": "", "args": {}}, "list_notes", None]:
        assert s.async_script(POST, None, message) == ["err", "the call names no command"], message
    assert s.async_script(POST, None, {"cmd": "load_note", "args": [1]}) == [
        "err", "the call's arguments are not an object"]


def test_the_context_menu_offers_only_editing(start_app, display):
    s = start_app().session
    [window] = app_windows(display)

    def shown():
        return set(xdotool(display, "search", "--onlyvisible", "--maxdepth", "1", "--name", "").stdout.split())

    before = shown()
    # Outside any text the default menu held only Back, Forward, Stop and Reload: no menu now.
    assert s.script("const e = document.elementFromPoint(10, 790);"
                    "return !!e && !e.isContentEditable && !['INPUT', 'TEXTAREA'].includes(e.tagName);")
    s.script("window.__menus = 0; document.addEventListener('contextmenu', () => window.__menus++, true);")
    xdotool(display, "mousemove", "--window", str(window), "10", "790", "click", "3")
    # The click reached the page; then a while for a menu to open.
    s.wait_for("return window.__menus === 1;")
    quiet_period(s)
    assert shown() == before
    # In a text box the editing items remain.
    s.script("const t = document.createElement('textarea'); t.value = 'some words';"
             "t.style = 'position:fixed;top:100px;left:100px;width:300px;height:100px;z-index:99999';"
             "document.body.appendChild(t); t.focus(); t.select();")
    xdotool(display, "mousemove", "--window", str(window), "150", "130", "click", "3")
    wait_until(lambda: shown() - before, timeout=5, what="the editing menu")
    xdotool(display, "key", "Escape")


def recording_streams(pulse):
    out = subprocess.run(["pactl", "list", "short", "source-outputs"], env=pulse.tool_env, capture_output=True,
                         text=True, timeout=10)
    # The program's own streams (the remapped "mic" source records from its sink too).
    return [line for line in out.stdout.splitlines() if "protocol-native" in line]


def test_a_new_page_load_ends_a_capture(start_app, pulse):
    s = start_app(**pulse.env).session
    assert s.invoke("start_capture", {}) == ("ok", None)
    assert recording_streams(pulse)
    s.script("location.reload();")
    wait_until(lambda: not recording_streams(pulse), timeout=15, what="the recording streams to close")
    s.wait_for("return typeof window.__brimnoteEmit === 'function';")
    # The new page starts afresh.
    assert s.invoke("start_capture", {}) == ("ok", None)
    assert recording_streams(pulse)
    assert s.invoke("stop_capture", {})[0] == "ok"


def test_an_event_sent_before_the_page_listens_reaches_it(display, home, standin, pulse):
    """The global hotkey pressed as the window appears, long before its page has loaded: the
    page still starts listening."""
    sign_in(display, home, standin, "dana@harbour.example")
    started = {}

    def start():
        try:
            started["app"] = App(display, home, BRIMNOTE_API_BASE=standin.base, **pulse.env)
        except Exception as e:  # reported below
            started["error"] = e

    thread = threading.Thread(target=start)
    thread.start()
    try:
        wait_until(lambda: app_windows(display) or "error" in started, timeout=60, what="the window")
        xdotool(display, "key", "ctrl+alt+l")
    finally:
        thread.join()
    assert "error" not in started, started.get("error")
    app = started["app"]
    try:
        status = app.session.wait_for(
            "const t = document.querySelector('.status-text'); return t && t.textContent;", 30)
        # The toggle reached the page: it started a capture, or says why not.
        assert "Capturing" in status or "consent" in status, status
    finally:
        app.close()

"""Closing, starting twice and restarting the real program."""
import os
import shutil
import signal
import subprocess
import tempfile

import pytest

from webdriver import end_process
from conftest import (App, block_texts, editor_element, held_timers, hold_timers, note_files, program_path, sign_in,
                      wait_for_note, xdotool)
from xwindow import (app_windows, focus_other_window, focused_window, process_ended, request_close, wait_until,
                     window_pid)


def test_closing_right_after_typing_keeps_the_text(signed_in_app, start_app, standin, display, home):
    app = signed_in_app()
    s = app.session
    [window] = app_windows(display)
    pid = window_pid(display, window)
    # The autosave's timer is held and never runs: only the close can save what is typed.
    hold_timers(s)
    s.type(editor_element(s), "Typed just before closing")
    s.wait_for("return document.querySelector('.notebook').innerText.includes('Typed just before closing');")
    assert held_timers(s) > 0
    texts = [t for note in note_files(home).values() for t in block_texts(note["blocks"])]
    assert "Typed just before closing" not in texts
    request_close(display, window)
    wait_until(lambda: process_ended(pid), what="the program to end")
    texts = [t for note in note_files(home).values() for t in block_texts(note["blocks"])]
    assert "Typed just before closing" in texts
    again = start_app(BRIMNOTE_API_BASE=standin.base).session
    again.wait_for("const n = document.querySelector('.notebook');"
                   "return !!n && n.innerText.includes('Typed just before closing');")


def test_a_window_destroyed_from_outside_saves_and_ends_without_gtk_criticals(display, home, standin):
    # A tool (or a window manager) that destroys the window rather than asking it to close.
    log_path = os.path.join(home, "program-stderr.txt")
    with open(log_path, "w") as log:
        sign_in(display, home, standin, "dana@harbour.example")
        app = App(display, home, stderr=log, BRIMNOTE_API_BASE=standin.base)
        try:
            s = app.session
            s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");")
            [window] = app_windows(display)
            pid = window_pid(display, window)
            s.type(editor_element(s), "Typed before the window went")
            xdotool(display, "windowclose", str(window))
            wait_until(lambda: process_ended(pid), what="the program to end")
        finally:
            app.closed = True  # its window is gone; only the driver and the bus are left
            app.driver.stop()
            app.bus.stop()
    with open(log_path) as f:
        stderr = f.read()
    assert "CRITICAL" not in stderr, stderr
    texts = [t for note in note_files(home).values() for t in block_texts(note["blocks"])]
    assert "Typed before the window went" in texts


def test_closing_waits_only_a_bounded_time_for_the_page(start_app, display, home):
    app = start_app()
    [window] = app_windows(display)
    pid = window_pid(display, window)
    # The page's work before closing: a save, then a wait that never ends (kept reachable, as a
    # pending call of the bridge is).
    app.session.script("""
      window.__hang = new Promise(() => {});
      window.__brimnoteBeforeClose = () => window.webkit.messageHandlers.brimnote.postMessage(
        {cmd: 'save_note', args: {id: 'saved-while-closing', title: 'Saved while closing', blocks: '[]'}})
        .then(() => window.__hang);""")
    request_close(display, window)
    # It ends although the page's work never does; it waited for that work meanwhile: the save the
    # page made after the close was asked for was carried out.
    wait_until(lambda: process_ended(pid), timeout=30, what="the program to end")
    assert note_files(home)["saved-while-closing"]["title"] == "Saved while closing"


def test_a_second_start_brings_the_window_to_the_front_and_ends(start_app, display):
    app = start_app()
    [window] = app_windows(display)
    other = focus_other_window(display)
    try:
        assert focused_window(display) != window
        second = subprocess.run([program_path()], env=app.env, capture_output=True, text=True, timeout=30)
        assert second.returncode == 0, second.stderr
        assert app_windows(display) == [window]
        wait_until(lambda: focused_window(display) == window, timeout=5,
                   what="the window to be brought to the front")
    finally:
        end_process(other)
    assert app.session.invoke("get_hotkey", {}) == ("ok", "CmdOrCtrl+Alt+L")


def test_restart_app_hands_over_to_a_new_process(start_app, display):
    app = start_app()
    [window] = app_windows(display)
    old_pid = window_pid(display, window)
    # Never answered on success: the page that asked goes with its process. Called after this
    # script has returned, as the window waits for the new process meanwhile.
    app.session.script("setTimeout(() => window.webkit.messageHandlers.brimnote.postMessage("
                       "{cmd: 'restart_app', args: {}}), 200); return 1;")
    new_pid = None
    try:
        wait_until(lambda: process_ended(old_pid), timeout=40, what="the old process to end")

        def new_window():
            windows = app_windows(display)
            pids = [window_pid(display, w) for w in windows]
            return len(windows) == 1 and pids[0] not in (None, old_pid) and pids[0]

        new_pid = wait_until(new_window, timeout=40, what="the new process's window")
        # The new process holds the application id: a further start hands over to it and ends.
        third = subprocess.run([program_path()], env=app.env, capture_output=True, text=True, timeout=30)
        assert third.returncode == 0, third.stderr
        assert [window_pid(display, w) for w in app_windows(display)] == [new_pid]
    finally:
        if new_pid:
            os.kill(new_pid, signal.SIGTERM)
            wait_until(lambda: process_ended(new_pid), what="the new process to end")


FAILING_PROGRAM = "#!/bin/sh\nexit 3\n"


@pytest.mark.parametrize("replacement,error", [
    (None, "couldn't restart: {exe}: No such file or directory"),
    (FAILING_PROGRAM, "couldn't restart: the new process ended before it started (exit status 3)"),
])
def test_a_restart_that_cannot_start_answers_with_an_error(display, home, replacement, error):
    folder = tempfile.mkdtemp(prefix="brimnote-exe-")
    exe = os.path.join(folder, "quorvane-brimnote")
    shutil.copy(program_path(), exe)
    app = App(display, home, binary=exe)
    try:
        os.remove(exe)
        if replacement is not None:
            with open(exe, "w") as f:
                f.write(replacement)
            os.chmod(exe, 0o755)
        assert app.session.invoke("restart_app", {}) == ("err", error.format(exe=exe))
        assert app.session.invoke("get_hotkey", {}) == ("ok", "CmdOrCtrl+Alt+L")
    finally:
        app.close()
        shutil.rmtree(folder, ignore_errors=True)

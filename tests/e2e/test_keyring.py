"""The token key and the desktop keyring: a gnome-keyring of the test's own on a private session bus,
with its real password prompt on the test display."""
# ctest: 1 processor, about 30 s
# Mostly waits: the keyring's prompt is left unanswered for seconds on purpose.
import os
import shutil
import subprocess
import time

import pytest

from conftest import SessionBus, app_env, dispatch, xdotool
from webdriver import end_process

PROMPT_ANSWERED_AFTER = 8  # seconds: longer than any deadline the program used to give the keyring


@pytest.fixture
def keyring_bus(display, home):
    """A session bus whose keyring has no default keyring yet, so storing a secret first asks the
    user to choose its password; the prompt shows on the test display."""
    if not shutil.which("gnome-keyring-daemon"):
        pytest.skip("gnome-keyring-daemon is not installed")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_"))}
    env.update({"HOME": home, "DISPLAY": display, "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11"})
    bus = SessionBus(env)
    daemon = subprocess.Popen(["gnome-keyring-daemon", "--start", "--foreground", "--components=secrets"],
                              env={**env, "DBUS_SESSION_BUS_ADDRESS": bus.address},
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 20
    while "boolean true" not in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
            env={**env, "DBUS_SESSION_BUS_ADDRESS": bus.address}, capture_output=True, text=True).stdout:
        assert time.time() < deadline and daemon.poll() is None, "gnome-keyring-daemon did not start"
        time.sleep(0.05)
    yield bus
    end_process(daemon)
    bus.stop()


def prompt_windows(display):
    found = xdotool(display, "search", "--onlyvisible", "--class", "gcr-prompter").stdout.split()
    return found


@pytest.mark.parametrize("answer", ["choose password", "cancel"])
def test_first_use_prompt_waits_for_the_user(start_app, standin, home, display, keyring_bus, answer):
    """The sign-in waits as long as the prompt is open; a chosen password puts the key in the
    keyring, a dismissed prompt puts it in the key file."""
    s = start_app(bus=keyring_bus, BRIMNOTE_API_BASE=standin.base).session
    s.wait_for("return !!document.querySelector('.login-screen .login-input');")
    email = "kim@keyring.example" if answer == "cancel" else "kai@keyring.example"
    s.type(s.find(".login-input"), email)
    s.click(s.find(".login-btn"))
    s.wait_for("return document.querySelector('.login-steps h2')?.textContent === 'Check your email';")
    code = standin.code_for(email)
    for box, digit in zip(s.find_all(".otp-box"), code):
        s.type(box, digit)

    # Storing the first key asks for the new keyring's password.
    deadline = time.time() + 20
    while not prompt_windows(display):
        assert time.time() < deadline, "the keyring's prompt did not appear"
        time.sleep(0.1)
    shown_at = time.time()
    time.sleep(max(0.0, shown_at + PROMPT_ANSWERED_AFTER - time.time()))
    windows = prompt_windows(display)
    assert windows, "the prompt was taken away while the user could still be typing in it"
    # Meanwhile the sign-in waits for the key; the page stays on its code step.
    assert s.script("return !!document.querySelector('.login-screen');")

    prompt = windows[0]
    # Real key presses, as the user makes them, into the focused prompt.
    xdotool(display, "windowactivate", "--sync", prompt)
    assert xdotool(display, "getactivewindow").stdout.strip() == prompt
    if answer == "cancel":
        xdotool(display, "key", "Escape")
    else:
        xdotool(display, "type", "--delay", "40", "keyring pw")
        xdotool(display, "key", "Tab")
        xdotool(display, "type", "--delay", "40", "keyring pw")
        xdotool(display, "key", "Return")

    s.wait_for("return !!document.querySelector('main.app .topbar');", timeout=30)
    ok, auth = s.invoke("get_auth", {})
    assert ok == "ok" and auth["signedIn"] and auth["email"] == email
    # Chosen: no key file, the key is in the keyring, where another process on the same desktop
    # finds it and opens the stored token. Dismissed: the key file holds it.
    assert os.path.exists(os.path.join(home, ".config", "quorvane-brimnote", "token.key")) == (answer == "cancel")
    with open(os.path.join(home, "qv-brimnote", "auth.json"), encoding="utf-8") as f:
        assert '"token":"\\u0001bnvault1:' in f.read()
    env = app_env(display, home, BRIMNOTE_API_BASE=standin.base, DBUS_SESSION_BUS_ADDRESS=keyring_bus.address)
    # A service call waits for the keyring's answer; the account commands never do, so get_auth
    # comes once that answer is in.
    answer = dispatch(env, "list_templates", "sleep 1500", "get_auth")
    assert answer[0].startswith("ok {\"community\":"), answer
    assert answer[1].startswith("ok ") and '"signedIn":true' in answer[1], answer

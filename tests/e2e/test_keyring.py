"""The token key and the desktop keyring: a gnome-keyring of the test's own on a private session bus,
with its real password prompt on the test display."""
# ctest: 1 processor, about 40 s
# Mostly waits: the keyring's prompt is left unanswered for seconds on purpose.
import json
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


class LockedKeyring:
    """A private session bus (which starts the keyring's prompter on the test display) with a
    gnome-keyring whose login keyring has the password "pw" and no automatic unlock: it starts
    unlocked, and `lock()` restarts the daemon, after which the keyring is locked, as after a
    restart of the desktop's own daemon."""

    PASSWORD = "pw"

    def __init__(self, display, home):
        self.env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_"))}
        self.env.update({"HOME": home, "DISPLAY": display, "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11"})
        self.bus = SessionBus(self.env)
        self.keyring_file = os.path.join(home, ".local", "share", "keyrings", "login.keyring")
        self.daemon = None
        self._start(unlocked=True)

    def _owned(self):
        return "boolean true" in subprocess.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"],
            env={**self.env, "DBUS_SESSION_BUS_ADDRESS": self.bus.address}, capture_output=True, text=True).stdout

    def _start(self, unlocked):
        self.daemon = subprocess.Popen(
            ["gnome-keyring-daemon", "--unlock" if unlocked else "--start", "--foreground", "--components=secrets"],
            env={**self.env, "DBUS_SESSION_BUS_ADDRESS": self.bus.address},
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if unlocked:
            self.daemon.stdin.write(self.PASSWORD.encode())
        self.daemon.stdin.close()
        deadline = time.time() + 20
        while not (self._owned() and os.path.exists(self.keyring_file)):
            assert time.time() < deadline and self.daemon.poll() is None, "gnome-keyring-daemon did not start"
            time.sleep(0.05)

    def lock(self):
        end_process(self.daemon)
        deadline = time.time() + 20
        while self._owned():
            assert time.time() < deadline, "the keyring daemon did not let go of its name"
            time.sleep(0.05)
        self._start(unlocked=False)

    def stop(self):
        end_process(self.daemon)
        self.bus.stop()


@pytest.fixture
def locked_keyring(display, home):
    if not shutil.which("gnome-keyring-daemon") or not os.path.exists("/usr/libexec/gcr-prompter"):
        pytest.skip("needs gnome-keyring-daemon and its prompter (gcr)")
    ring = LockedKeyring(display, home)
    yield ring
    ring.stop()


def standin_token(email):
    return "standin." + email.encode().hex()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def stored_tokens(home):
    with open(os.path.join(home, "qv-brimnote", "auth.json"), encoding="utf-8") as f:
        return {a["email"]: a["token"] for a in json.load(f)["accounts"]}


def sign_in_headless(env, standin, *emails):
    """Stores signed-in accounts through the real sign-in commands, without a window."""
    assert dispatch(env, *['brimnote_send_code {"email": "%s"}' % e for e in emails]) == ["ok null"] * len(emails)
    answers = dispatch(env, *['brimnote_verify {"email": "%s", "code": "%s"}' % (e, standin.code_for(e)) for e in emails])
    assert len(answers) == len(emails) and all(a.startswith("ok ") for a in answers), answers


def wait_for_prompt(display, timeout=20):
    deadline = time.time() + timeout
    while not prompt_windows(display):
        assert time.time() < deadline, "the keyring's prompt did not appear"
        time.sleep(0.1)
    return prompt_windows(display)[0]


def answer_prompt(display, password=None):
    """Types the keyring's password into its prompt, or dismisses it (Escape), with real key presses."""
    prompt = wait_for_prompt(display)
    xdotool(display, "windowactivate", "--sync", prompt)
    assert xdotool(display, "getactivewindow").stdout.strip() == prompt
    if password is None:
        xdotool(display, "key", "Escape")
    else:
        xdotool(display, "type", "--delay", "40", password)
        xdotool(display, "key", "Return")
    deadline = time.time() + 20
    while prompt_windows(display):
        assert time.time() < deadline, "the prompt stayed open"
        time.sleep(0.1)


def sign_in_in_window(s, standin, email):
    s.wait_for("return !!document.querySelector('.login-screen .login-input');")
    s.type(s.find(".login-input"), email)
    s.click(s.find(".login-btn"))
    s.wait_for("return document.querySelector('.login-steps h2')?.textContent === 'Check your email';")
    for box, digit in zip(s.find_all(".otp-box"), standin.code_for(email)):
        s.type(box, digit)


def each_signs_its_calls(env, standin, emails):
    """A fresh process opens every stored token, and each account's service call carries its own."""
    for email in emails:
        start = len(standin.bearers)
        answers = dispatch(env, 'switch_account {"email": "%s"}' % email, "list_templates")
        assert answers[0] == "ok null" and answers[1].startswith("ok "), (email, answers)
        assert standin.signed_since(start, "/templates/list") == [("/templates/list", standin_token(email))]


KEYRING_NOTICE = "return (document.querySelector('.keyring-notice-text')?.textContent || '')"


def test_a_sign_in_while_the_unlock_prompt_is_open_waits_for_it_and_keeps_the_others(
        start_app, logged_standin, home, display, locked_keyring):
    """The issue's steps: a@ and b@ signed in with the key in the keyring, the keyring restarted
    locked, the program started, c@ signed in, the keyring's password typed into its prompt."""
    standin = logged_standin
    ann, bob, cy = "ann@locked.example", "bob@locked.example", "cy@locked.example"
    env = app_env(display, home, BRIMNOTE_API_BASE=standin.base, DBUS_SESSION_BUS_ADDRESS=locked_keyring.bus.address)
    sign_in_headless(env, standin, ann, bob)
    before = stored_tokens(home)
    assert not os.path.exists(os.path.join(home, ".config", "quorvane-brimnote", "token.key"))
    locked_keyring.lock()

    s = start_app(bus=locked_keyring.bus, BRIMNOTE_API_BASE=standin.base).session
    # The stored tokens need the key: the keyring asks for its password at once, and the page says
    # what it waits for instead of showing the accounts as signed out.
    wait_for_prompt(display)
    s.wait_for(KEYRING_NOTICE + ".startsWith('🔒 Waiting for the desktop keyring')")
    listed = s.script("return document.querySelector('.keyring-notice-accounts').textContent;")
    assert sorted(listed.split(", ")) == [ann, bob], listed

    # A sign-in meanwhile waits for the same prompt: its token is sealed under the keyring's key.
    sign_in_in_window(s, standin, cy)
    s.wait_for("return document.querySelector('.login-hint')?.textContent === 'Verifying…';")
    assert prompt_windows(display)
    answer_prompt(display, LockedKeyring.PASSWORD)

    s.wait_for("return !!document.querySelector('main.app .topbar');", timeout=30)
    ok, auth = s.invoke("get_auth", {})
    assert ok == "ok" and auth["email"] == cy and auth["signedIn"] and auth["keyring"] == "", auth
    assert sorted((a["email"], a["locked"]) for a in auth["accounts"]) == [(ann, False), (bob, False), (cy, False)]
    after = stored_tokens(home)
    assert {e: after[e] for e in (ann, bob)} == before, "the others' sealed tokens are written back as they were"
    # The keyring's key was kept, not replaced: a@'s and b@'s tokens open in a fresh process and
    # sign their calls, and so does c@'s.
    each_signs_its_calls(env, standin, [ann, bob, cy])


def test_a_dismissed_unlock_prompt_changes_nothing_stored(start_app, logged_standin, home, display, locked_keyring):
    standin = logged_standin
    ann, bob, cy = "ann@dismissed.example", "bob@dismissed.example", "cy@dismissed.example"
    env = app_env(display, home, BRIMNOTE_API_BASE=standin.base, DBUS_SESSION_BUS_ADDRESS=locked_keyring.bus.address)
    sign_in_headless(env, standin, ann, bob)
    auth_file = os.path.join(home, "qv-brimnote", "auth.json")
    key_file = os.path.join(home, ".config", "quorvane-brimnote", "token.key")
    locked_keyring.lock()
    stored, keyring_stored = read_bytes(auth_file), read_bytes(locked_keyring.keyring_file)

    s = start_app(bus=locked_keyring.bus, BRIMNOTE_API_BASE=standin.base).session
    answer_prompt(display, None)
    s.wait_for(KEYRING_NOTICE + ".startsWith('🔒 The desktop keyring is locked.')")
    assert s.script("return document.querySelector('.keyring-unlock').textContent;") == "Unlock keyring"
    assert read_bytes(auth_file) == stored and read_bytes(locked_keyring.keyring_file) == keyring_stored
    assert not os.path.exists(key_file)

    # A sign-in asks the keyring once more; dismissed again, it lasts for this run, beside the
    # sealed tokens, which stay as they were.
    sign_in_in_window(s, standin, cy)
    answer_prompt(display, None)
    s.wait_for("return !!document.querySelector('main.app .topbar');", timeout=30)
    s.wait_for("return document.querySelector('.status-text').textContent.startsWith('🔒 The desktop keyring is locked.');")
    tokens = stored_tokens(home)
    original = json.loads(stored)
    assert [tokens[a["email"]] for a in original["accounts"]] == [a["token"] for a in original["accounts"]]
    assert read_bytes(locked_keyring.keyring_file) == keyring_stored and not os.path.exists(key_file)

    # The account menu marks the two kept sign-ins and unlocks the keyring from there.
    s.click(s.find(".acct-chip"))
    locks = ("return [...document.querySelectorAll('.acct-group')]"
             ".map(g => [g.querySelector('.acct-email').textContent, !!g.querySelector('.acct-locked')]);")
    assert sorted(map(tuple, s.script(locks))) == [(ann, True), (bob, True), (cy, False)]
    s.click(s.find(".acct-unlock"))
    answer_prompt(display, LockedKeyring.PASSWORD)
    s.wait_for("return !document.querySelector('.acct-locked') && !document.querySelector('.acct-unlock');")
    ok, auth = s.invoke("get_auth", {})
    assert ok == "ok" and auth["keyring"] == "" and auth["email"] == cy, auth
    # c@'s token is now sealed under the keyring's key: it outlives this run, as a@'s and b@'s do.
    each_signs_its_calls(env, standin, [ann, bob, cy])
    assert not os.path.exists(key_file)

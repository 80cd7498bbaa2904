"""The account switcher through the real program: two accounts signed in at the loopback stand-in,
a switch to the other account's workspace, the sign-in screen for a further account, sign-outs."""
import os
import subprocess
import time

import pytest

from conftest import app_env, dispatch, quiet_period, sign_in, wait_for_note, xdotool
from xwindow import focused_window, only_app_window, wait_until

ANA = "ana+teams@harbour.example"  # three workspaces at the stand-in
BEN = "ben@wharf.example"          # one
NO_WORKSPACE = "This account has no workspace yet — ask your admin for an invite, then sign in again."
SERVICE_LOADS = ("/crm/entities", "/templates/list", "/time/projects", "/time/timer/current")


def chip_label(s):
    return s.script("return document.querySelector('.acct-chip .acct-label')?.textContent;")


def workspace_button(s, name):
    found = s.script("""return [...document.querySelectorAll('.acct-menu .acct-org-name')]
        .find(e => e.textContent === arguments[0])?.closest('button');""", name)
    assert found, f"no workspace {name!r} in the menu"
    return next(iter(found.values()))


def open_menu(s):
    s.click(s.find(".acct-chip"))
    s.wait_for("return !!document.querySelector('.acct-menu');")


def sign_out(s, email):
    button = s.script("""return [...document.querySelectorAll('.acct-group')]
        .find(g => g.querySelector('.acct-email').textContent === arguments[0]).querySelector('.acct-signout');""", email)
    s.click(next(iter(button.values())))


def test_switch_add_and_sign_out_with_two_accounts(start_app, display, home, logged_standin):
    service = logged_standin
    sign_in(display, home, service, ANA)
    env = app_env(display, home, BRIMNOTE_API_BASE=service.base)
    assert dispatch(env, 'set_active_org {"orgId": "ws-harbour"}') == ["ok null"]
    sign_in(display, home, service, BEN)

    s = start_app(BRIMNOTE_API_BASE=service.base).session
    s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", timeout=30)
    wait_for_note(home, lambda notes: len(notes) >= 1)
    assert chip_label(s) == "Wharf team"
    assert s.script("return document.querySelector('.acct-chip .acct-avatar').textContent;") == "B"

    # The menu lists both accounts; the active workspace carries the mark.
    open_menu(s)
    groups = s.script("""return [...document.querySelectorAll('.acct-group')].map(g => [
        g.querySelector('.acct-email').textContent,
        [...g.querySelectorAll('.acct-org')].map(o => o.querySelector('.acct-check').textContent +
                                                    o.querySelector('.acct-org-name').textContent)]);""")
    # Ana's chosen workspace carries no mark: she is not the active account.
    assert groups == [[ANA, ["Harbour team", "Harbour sales", "Harbour support"]], [BEN, ["✓Wharf team"]]]

    # "+ Add account": the sign-in screen with Cancel, and back.
    s.click(s.find(".acct-add"))
    s.wait_for("return !!document.querySelector('.login-screen .login-cancel');")
    s.click(s.find(".login-cancel"))
    s.wait_for("return !!document.querySelector('main.app .acct-chip');")
    assert chip_label(s) == "Wharf team" and s.script("return document.querySelector('.acct-menu');") is None

    # Ana's sales workspace: the chip changes and the service loads go out for that workspace.
    start = len(service.requests)
    assert not any(b.get("orgId") == "ws-harbour-sales" for _, b in service.requests)
    open_menu(s)
    s.click(workspace_button(s, "Harbour sales"))
    s.wait_for("return document.querySelector('.acct-chip .acct-label')?.textContent === 'Harbour sales';")
    assert s.script("return document.querySelector('.acct-menu');") is None
    assert s.script("return document.querySelector('.acct-chip .acct-avatar').textContent;") == "AT"
    service.wait_for_calls(lambda calls: all(
        any(p == path and b.get("orgId") == "ws-harbour-sales" for p, b in calls[start:]) for path in SERVICE_LOADS))
    assert s.invoke("get_auth")[1]["email"] == ANA and s.invoke("get_auth")[1]["orgId"] == "ws-harbour-sales"

    # Signing out the active account: Ben, the first remaining, becomes active; the menu stays open.
    open_menu(s)
    sign_out(s, ANA)
    s.wait_for("return document.querySelectorAll('.acct-group').length === 1;")
    s.wait_for("return document.querySelector('.acct-chip .acct-label')?.textContent === 'Wharf team';")
    assert s.script("return !!document.querySelector('.acct-menu');")

    # The last account: the sign-in screen at its e-mail step, without Cancel.
    sign_out(s, BEN)
    s.wait_for("return !!document.querySelector('.login-screen .login-input');")
    assert s.script("return document.querySelector('.login-cancel');") is None
    assert s.script("return document.querySelector('.acct-chip');") is None
    assert not os.path.exists(os.path.join(home, "qv-brimnote", "auth.json"))


def type_into_login(display, s, css, text):
    """Clicks the field with the mouse and types `text` with the keyboard, as a user would."""
    box = s.script("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                   "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];", css)
    window = only_app_window(display)
    xdotool(display, "mousemove", "--window", str(window), str(box[0]), str(box[1]), "click", "1")
    xdotool(display, "key", "ctrl+a")
    xdotool(display, "type", "--delay", "20", text)


def click(display, s, element):
    box = s.script("const r = arguments[0].getBoundingClientRect();"
                   "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];",
                   {"element-6066-11e4-a52e-4f735466cecf": element})
    window = only_app_window(display)
    xdotool(display, "mousemove", "--window", str(window), str(box[0]), str(box[1]), "click", "1")


@pytest.mark.parametrize("added, shown", [
    ("bea+teams@wharf.example", "Choose a workspace"),   # three workspaces: Cancel on the workspace step
    ("cal+noteam@quay.example", NO_WORKSPACE),           # none: the explanation and Cancel stay
])
def test_cancel_after_adding_an_account_switches_back(start_app, display, home, logged_standin, added, shown):
    service = logged_standin
    sign_in(display, home, service, ANA)
    env = app_env(display, home, BRIMNOTE_API_BASE=service.base)
    assert dispatch(env, 'set_active_org {"orgId": "ws-harbour-sales"}') == ["ok null"]
    s = start_app(BRIMNOTE_API_BASE=service.base).session
    s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", timeout=30)
    assert chip_label(s) == "Harbour sales"

    click(display, s, s.find(".acct-chip"))
    s.wait_for("return !!document.querySelector('.acct-menu');")
    click(display, s, s.find(".acct-add"))
    s.wait_for("return !!document.querySelector('.login-screen .login-cancel');")
    type_into_login(display, s, ".login-input", added)
    xdotool(display, "key", "Return")
    s.wait_for("return document.activeElement === document.querySelector('.otp-box');")
    xdotool(display, "type", "--delay", "40", service.code_for(added))
    s.wait_for("return document.querySelector('.login-card')?.textContent.includes(arguments[0]);", 20, shown)
    assert s.script("return !!document.querySelector('.login-cancel');")
    # The verification stored the new account and made it active, with no workspace chosen yet.
    auth = s.invoke("get_auth")[1]
    assert (auth["email"], auth["orgId"]) == (added, "")

    click(display, s, s.find(".login-cancel"))
    s.wait_for("return !!document.querySelector('main.app .acct-chip');")
    assert chip_label(s) == "Harbour sales"
    auth = s.invoke("get_auth")[1]
    assert (auth["email"], auth["orgId"], auth["hasOrg"]) == (ANA, "ws-harbour-sales", True)
    assert [a["email"] for a in auth["accounts"]] == [ANA, added]

    # The next service call goes out as Ana, for her workspace.
    start = len(service.requests)
    assert s.invoke("list_templates")[0] == "ok"
    # The stand-in's log line may land just after the answer.
    service.wait_for_calls(lambda calls: any(p == "/templates/list" for p, _ in calls[start:]))
    [body] = service.calls_to("/templates/list", start)
    assert body.get("orgId") == "ws-harbour-sales"


def test_one_window_focus_loads_the_service_data_once(start_app, display, home, logged_standin):
    service = logged_standin
    sign_in(display, home, service, BEN)
    s = start_app(BRIMNOTE_API_BASE=service.base).session
    s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", timeout=30)
    # The start-up's own loads first, all of them; then a while for any late one.
    service.wait_for_calls(lambda calls: set(SERVICE_LOADS) <= {p for p, _ in calls})
    quiet_period(s)
    time.sleep(1)
    s.script("window.__focusEvents = 0; window.addEventListener('focus', () => window.__focusEvents++);")
    window = only_app_window(display)
    # Another program's window to move the focus to and back from.
    other = subprocess.Popen(["xmessage", "-name", "brimnote-other", "another program"],
                             env={**os.environ, "DISPLAY": display}, stderr=subprocess.DEVNULL)
    try:
        [elsewhere] = wait_until(lambda: xdotool(display, "search", "--name", "^brimnote-other$").stdout.split(),
                                 what="the other window")[:1]
        for round_ in range(1, 3):
            xdotool(display, "windowactivate", "--sync", elsewhere)
            wait_until(lambda: focused_window(display) != window, timeout=5, what="the focus to leave the window")
            start = len(service.requests)
            xdotool(display, "windowactivate", "--sync", str(window))
            wait_until(lambda: focused_window(display) == window, timeout=5, what="the window's focus")
            service.wait_for_calls(lambda calls: set(SERVICE_LOADS) <= {p for p, _ in calls[start:]})
            # Then a while for a second load of the same focus to show: the page's own time, and the
            # service's, since its calls go out from threads of their own.
            quiet_period(s)
            time.sleep(1)
            assert s.script("return window.__focusEvents;") >= round_
            # Each load once, in whatever order the service's workers answer them.
            assert sorted(p for p, _ in service.requests[start:]) == sorted(SERVICE_LOADS)
    finally:
        other.terminate()
        other.wait(timeout=10)

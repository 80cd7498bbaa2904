"""The account switcher through the real program: two accounts signed in at the loopback stand-in,
a switch to the other account's workspace, the sign-in screen for a further account, sign-outs."""
import os

from conftest import app_env, dispatch, sign_in, wait_for_note

ANA = "ana+teams@harbour.example"  # three workspaces at the stand-in
BEN = "ben@wharf.example"          # one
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

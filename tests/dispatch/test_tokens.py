"""Tokens at rest across processes: plain tokens of an older auth.json get sealed, and two copies of
the program signing in for the first time at once end up sharing one key."""
import json
import os
import shutil

import pytest

from conftest import Dispatch, Keyring, base_env

PREFIX = "\u0001bnvault1:"


def standin_token(email):
    return "standin." + email.encode().hex()


def stored_tokens(home):
    with open(os.path.join(home, "qv-brimnote", "auth.json"), encoding="utf-8") as f:
        state = json.load(f)
    return state["token"], [a["token"] for a in state["accounts"]]


def key_file(home):
    return os.path.join(home, ".config", "quorvane-brimnote", "token.key")


def assert_each_account_signs_in(env, emails):
    """A fresh process opens every stored token: the service accepts each account's call."""
    check = Dispatch(env)
    try:
        for email in emails:
            assert check.call('switch_account {"email": "%s"}' % email) == "ok null"
            assert check.call("refresh_session") == "ok null", email
            auth = json.loads(check.call("get_auth")[3:])
            assert auth["signedIn"] and auth["email"] == email, auth
    finally:
        check.finish()


@pytest.mark.parametrize("with_keyring", [False, True], ids=["key file", "keyring"])
@pytest.mark.parametrize("command", ['set_active_org {"orgId": "ws-other"}', 'switch_account {"email": "bob@old.example"}',
                                     "refresh_session"])
def test_plain_tokens_of_an_older_file_are_sealed_by_the_next_save(standin, home, request, with_keyring, command):
    emails = ["ann@old.example", "bob@old.example"]
    os.makedirs(os.path.join(home, "qv-brimnote"))
    with open(os.path.join(home, "qv-brimnote", "auth.json"), "w", encoding="utf-8") as f:
        json.dump({"api_base": "", "active_email": emails[0],
                   "accounts": [{"email": e, "token": standin_token(e), "org_id": "", "orgs": []} for e in emails],
                   "token": "", "org_id": "", "email": ""}, f)
    extra = {"BRIMNOTE_API_BASE": standin.base}
    if with_keyring:
        extra["DBUS_SESSION_BUS_ADDRESS"] = request.getfixturevalue("keyring").address
    env = base_env(home, **extra)

    run = Dispatch(env)
    assert run.call(command) == "ok null"
    assert run.finish() == []

    top, tokens = stored_tokens(home)
    assert top == ""
    assert all(t.startswith(PREFIX) for t in tokens), tokens
    assert not any("standin." in t for t in tokens)
    # With a keyring the key went there; without one, to the key file.
    assert os.path.exists(key_file(home)) != with_keyring
    assert_each_account_signs_in(env, emails)


@pytest.mark.parametrize("with_keyring,rounds", [(False, 40), (True, 10)], ids=["key file", "keyring"])
def test_two_first_sign_ins_at_once_both_stay_signed_in(standin, home, with_keyring, rounds):
    """One data folder, two copies signing in for the first time at the same moment: no key yet in
    the key file's place, or in a keyring (a fresh one each round)."""
    if with_keyring and not shutil.which("gnome-keyring-daemon"):
        pytest.skip("needs gnome-keyring-daemon")
    for round_ in range(rounds):
        round_home = os.path.join(home, f"round-{round_}")
        os.makedirs(round_home)
        ring = Keyring(round_home) if with_keyring else None
        extra = {"DBUS_SESSION_BUS_ADDRESS": ring.address} if ring else {}
        env = base_env(round_home, BRIMNOTE_API_BASE=standin.base, **extra)
        emails = [f"first{round_}@two.example", f"second{round_}@two.example"]
        copies = [Dispatch(env) for _ in emails]
        try:
            for copy, email in zip(copies, emails):
                assert copy.call('brimnote_send_code {"email": "%s"}' % email) == "ok null"
            verify = ['brimnote_verify {"email": "%s", "code": "%s"}' % (e, standin.code_for(e)) for e in emails]
            for copy, line in zip(copies, verify):
                copy.send(line)
            for copy in copies:
                assert copy.answer().startswith("ok "), round_
                assert copy.finish() == []
            folder = os.path.dirname(key_file(round_home))
            # One key (in the keyring, or one key file), nothing left of a second attempt; the lock
            # file stays, empty.
            expected = ["token.key.lock"] if ring else ["token.key", "token.key.lock"]
            assert sorted(os.listdir(folder)) == expected, (round_, os.listdir(folder))
            _, tokens = stored_tokens(round_home)
            assert len(tokens) == 2 and all(t.startswith(PREFIX) for t in tokens), (round_, tokens)
            assert_each_account_signs_in(env, emails)
        finally:
            for copy in copies:
                copy.kill()
            if ring:
                ring.stop()


def sign_in(run, standin, email):
    assert run.call('brimnote_send_code {"email": "%s"}' % email) == "ok null"
    answer = run.call('brimnote_verify {"email": "%s", "code": "%s"}' % (email, standin.code_for(email)))
    assert answer.startswith("ok "), answer


def read_auth(home):
    with open(os.path.join(home, "qv-brimnote", "auth.json"), encoding="utf-8") as f:
        return f.read()


def auth_of(run):
    answer = run.call("get_auth")
    assert answer.startswith("ok "), answer
    return json.loads(answer[3:])


def signs_its_calls(run, standin, email):
    """The account's service call goes out with its own token."""
    assert run.call('switch_account {"email": "%s"}' % email) == "ok null"
    signed = len(standin.bearers)
    assert run.call("list_templates").startswith("ok "), email
    assert standin.signed_since(signed, "/templates/list") == [("/templates/list", standin_token(email))]


def test_a_locked_keyring_keeps_the_stored_sign_ins_as_they_are(logged_standin, home, keyring):
    """The desktop's keyring daemon restarts, locked, and its unlock prompt cannot show here (no
    display: it ends as a dismissed one does). Nothing stored changes, a sign-in made meanwhile
    makes no second key, and once the keyring is unlocked the stored sign-ins open again."""
    standin = logged_standin
    ann, bob, cy = "ann@locked.example", "bob@locked.example", "cy@locked.example"
    env = base_env(home, BRIMNOTE_API_BASE=standin.base, DBUS_SESSION_BUS_ADDRESS=keyring.address)
    first = Dispatch(env)
    for email in (ann, bob):
        sign_in(first, standin, email)
    assert first.finish() == []
    stored = read_auth(home)
    _, sealed = stored_tokens(home)
    assert not os.path.exists(key_file(home)), "the key is in the keyring"

    keyring.restart(unlocked=False)
    run = Dispatch(env)
    # Kept, not lost: listed, and said to wait for the keyring.
    auth = auth_of(run)
    assert not auth["signedIn"] and auth["keyring"] in ("waiting", "locked"), auth
    assert [(a["email"], a["locked"]) for a in auth["accounts"]] == [(ann, True), (bob, True)]
    # A service call waits for the keyring's answer to its unlock prompt (dismissed here).
    assert run.call("refresh_session") == "err Not signed in."
    assert auth_of(run)["keyring"] == "locked"
    assert run.call("unlock_keyring") == "err The desktop keyring stayed locked."
    assert read_auth(home) == stored
    # Account changes keep the sealed tokens exactly as they were.
    assert run.call('switch_account {"email": "%s"}' % bob) == "ok null"
    assert stored_tokens(home)[1] == sealed
    # A sign-in meanwhile asks the keyring again (dismissed again): its token lasts for this run,
    # and no key is made beside the one the keyring keeps.
    sign_in(run, standin, cy)
    signed = len(standin.bearers)
    assert run.call("list_templates").startswith("ok ")
    assert standin.signed_since(signed, "/templates/list") == [("/templates/list", standin_token(cy))]
    assert stored_tokens(home)[1][:2] == sealed
    assert not os.path.exists(key_file(home))
    assert run.finish() == []

    # Unlocked: the stored sign-ins open, and each call carries its account's token.
    keyring.restart(unlocked=True)
    check = Dispatch(env)
    try:
        for email in (ann, bob):
            signs_its_calls(check, standin, email)
        assert auth_of(check)["keyring"] == ""
        # The sign-in of that run is listed, signed out: it was never kept beyond it.
        assert check.call('switch_account {"email": "%s"}' % cy) == "ok null"
        auth = auth_of(check)
        assert auth["email"] == cy and not auth["signedIn"], auth
    finally:
        check.finish()

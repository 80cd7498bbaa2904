"""Account commands on a data folder that cannot take the write: a small file system filled up, then
made read-only. Each command either answers the write's error or has stored its change, a fresh
process reads what the answers said, and once there is room again everything works without a
restart."""
import errno
import json
import os
import subprocess

import pytest

from conftest import Dispatch, base_env

NO_SPACE = "No space left on device"
READ_ONLY = "Read-only file system"


@pytest.fixture
def small_disk(home):
    """A 3 MB tmpfs as APPDATA: the data folder lives on it (root only)."""
    disk = os.path.join(home, "disk")
    os.makedirs(disk)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m", "tmpfs", disk], capture_output=True).returncode != 0:
        pytest.skip("cannot mount a file system here (needs root)")
    yield disk
    subprocess.run(["umount", disk], capture_output=True)


def fill(disk):
    """Fills the file system to its last byte; returns the filler's path."""
    filler = os.path.join(disk, "filler")
    with open(filler, "wb", buffering=0) as f:
        for size in (1 << 16, 1 << 12, 1):
            try:
                while True:
                    f.write(b"\0" * size)
            except OSError as e:
                assert e.errno == errno.ENOSPC, e
    return filler


def auth_of(run):
    answer = run.call("get_auth")
    assert answer.startswith("ok "), answer
    return json.loads(answer[3:])


def shown(auth):
    """What the accounts look like from outside: the active one and each account's workspace."""
    return auth["email"], auth["signedIn"], [(a["email"], a["orgId"]) for a in auth["accounts"]]


def fresh_view(env):
    check = Dispatch(env)
    try:
        return shown(auth_of(check))
    finally:
        check.finish()


def test_account_commands_on_a_full_then_read_only_disk(standin, home, small_disk):
    env = base_env(home, APPDATA=small_disk, BRIMNOTE_API_BASE=standin.base)
    auth_file = os.path.join(small_disk, "qv-brimnote", "auth.json")
    ann, bob, cy = "ann+teams2@full.example", "bob@full.example", "cy@full.example"

    def sign_in(run, email, count=1):
        assert run.call('brimnote_send_code {"email": "%s"}' % email) == "ok null"
        return run.call('brimnote_verify {"email": "%s", "code": "%s"}' % (email, standin.code_for(email, count)))

    run = Dispatch(env)
    try:
        assert sign_in(run, bob).startswith("ok ")
        assert sign_in(run, ann).startswith("ok ")
        before = shown(auth_of(run))
        assert before == (ann, True, [(bob, "ws-full"), (ann, "")])
        with open(auth_file, "rb") as f:
            stored = f.read()

        filler = fill(small_disk)
        # Every command that stores something answers the write's error, and stores nothing.
        writes = [
            ('set_active_org {"orgId": "ws-full-2"}', "err Could not save the accounts: " + NO_SPACE),
            ('switch_account {"email": "%s"}' % bob, "err Could not save the accounts: " + NO_SPACE),
            ('remove_account {"email": "%s"}' % bob, "err Could not save the accounts: " + NO_SPACE),
            ("logout", "err Could not save the accounts: " + NO_SPACE),
            ("refresh_session", "err Could not save the accounts: " + NO_SPACE),
        ]
        for line, answer in writes:
            assert run.call(line) == answer, line
        assert sign_in(run, cy) == "err Could not save the accounts: " + NO_SPACE
        # What this process and a fresh one see is what is on the disk: nothing changed.
        assert shown(auth_of(run)) == before
        assert fresh_view(env) == before
        with open(auth_file, "rb") as f:
            assert f.read() == stored
        assert not [n for n in os.listdir(os.path.dirname(auth_file)) if ".tmp-" in n]

        # Room again: the same process does the same work, no restart.
        os.remove(filler)
        assert run.call('set_active_org {"orgId": "ws-full-2"}') == "ok null"
        assert sign_in(run, cy, 2).startswith("ok ")
        assert run.call('switch_account {"email": "%s"}' % ann) == "ok null"
        assert run.call('remove_account {"email": "%s"}' % bob) == "ok null"
        after = (ann, True, [(ann, "ws-full-2"), (cy, "ws-full")])
        assert shown(auth_of(run)) == after
        assert fresh_view(env) == after
        assert run.call("list_templates").startswith("ok "), "ann's token still opens"

        # Read-only: saving and deleting auth.json both fail and say so.
        assert subprocess.run(["mount", "-o", "remount,ro", small_disk], capture_output=True).returncode == 0
        try:
            assert run.call('switch_account {"email": "%s"}' % cy) == "err Could not save the accounts: " + READ_ONLY
            assert run.call("logout") == "err Could not save the accounts: " + READ_ONLY
            assert run.call('remove_account {"email": "%s"}' % cy) == "err Could not save the accounts: " + READ_ONLY
            assert fresh_view(env) == after
        finally:
            assert subprocess.run(["mount", "-o", "remount,rw", small_disk], capture_output=True).returncode == 0
        assert run.call('remove_account {"email": "%s"}' % cy) == "ok null"
        assert subprocess.run(["mount", "-o", "remount,ro", small_disk], capture_output=True).returncode == 0
        try:
            # The last account: signing out deletes the file, which a read-only folder refuses.
            assert run.call("logout") == "err Could not remove the accounts file: " + READ_ONLY
            assert fresh_view(env) == (ann, True, [(ann, "ws-full-2")])
        finally:
            assert subprocess.run(["mount", "-o", "remount,rw", small_disk], capture_output=True).returncode == 0
        assert run.call("logout") == "ok null"
        assert fresh_view(env) == ("", False, [])
        assert not os.path.exists(auth_file)
    finally:
        run.kill()

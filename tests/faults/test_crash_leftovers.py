"""Kills the real dispatcher (brimnote-dispatch) during speech-to-text runs and saves, then starts it
again (--setup runs the program's start-up steps) and checks what is left running and left behind."""
import fcntl
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import pytest

# The private sound server the end-to-end tests use.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from pulse import Pulse  # noqa: E402


def dispatch_tool():
    tool = os.path.join(os.environ.get("BRIMNOTE_BUILD", "build"), "tools", "brimnote-dispatch")
    if not os.path.exists(tool):
        pytest.skip("brimnote-dispatch is not built")
    return os.path.abspath(tool)


def ended(pid):
    """True once `pid` is gone (a zombie counts: it runs nothing any more)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def wait_for(check, timeout, what):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = check()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"timed out waiting for {what}")


# A speech-to-text stand-in that runs until it is killed: it notes what the temporary folder held
# while it ran, starts a child of its own, and says its own id last.
STT = r"""#!/bin/sh
here=$(dirname "$0")
ls -a "$TMPDIR" > "$here/tmp-during-run"
sleep 600 &
echo $! > "$here/grandchild"
echo $$ > "$here/child.new" && mv "$here/child.new" "$here/child"
wait
"""


@pytest.fixture
def home():
    folder = tempfile.mkdtemp(prefix="brimnote-faults-")
    yield folder
    shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture
def capture_env(home):
    """HOME, TMPDIR, PulseAudio and the stand-in for a capture in live mode."""
    pulse = Pulse(os.path.join(home, "pulse"))
    os.makedirs(os.path.join(home, "tmp"))
    bin_dir = os.path.join(home, "bin")
    os.makedirs(bin_dir)
    with open(os.path.join(bin_dir, "stt"), "w") as f:
        f.write(STT)
    os.chmod(os.path.join(bin_dir, "stt"), 0o755)
    with open(os.path.join(home, "model.bin"), "w") as f:
        f.write("model")
    env = {**os.environ, **pulse.env, "HOME": home, "TMPDIR": os.path.join(home, "tmp"),
           "BRIMNOTE_WHISPER_CLI": os.path.join(bin_dir, "stt"),
           "BRIMNOTE_WHISPER_MODEL": os.path.join(home, "model.bin"),
           "BRIMNOTE_API_BASE": "http://127.0.0.1:9"}
    env.pop("APPDATA", None)
    started = []
    yield env, bin_dir, started
    for pid in started:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    pulse.stop()


def stand_in_pids(bin_dir, timeout):
    child = wait_for(lambda: os.path.exists(os.path.join(bin_dir, "child")), timeout, "the stand-in to start")
    with open(os.path.join(bin_dir, "child")) as f:
        child = int(f.read())
    with open(os.path.join(bin_dir, "grandchild")) as f:
        return child, int(f.read())


def start_dispatch(env, *args):
    return subprocess.Popen([dispatch_tool(), *args], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True)


def test_a_killed_program_takes_its_speech_to_text_run_along_and_leaves_no_recording(capture_env, home):
    env, bin_dir, started = capture_env
    tmp = env["TMPDIR"]
    tool = start_dispatch(env)
    tool.stdin.write("start_capture\nsleep 4000\nstop_capture\n")  # the stop's last live pass runs at once
    tool.stdin.flush()
    child, grandchild = stand_in_pids(bin_dir, 20)
    started += [child, grandchild]
    # While the run goes on, the recording has no name in the temporary folder.
    with open(os.path.join(bin_dir, "tmp-during-run")) as f:
        assert [n for n in f.read().split() if n.endswith(".wav")] == []

    assert not ended(child)
    tool.send_signal(signal.SIGKILL)
    tool.wait()
    # Left alone the stand-in waits for its 600 s child, so its end can only be the program's doing.
    wait_for(lambda: ended(child), 60, "the speech-to-text child to end with the program")

    # What earlier crashes of this or an older version left, and what is not ours to remove.
    def plant(name, text="RIFF", mtime_ago=3600):
        path = os.path.join(tmp, name)
        with open(path, "w") as f:
            f.write(text)
        os.utime(path, (time.time() - mtime_ago, time.time() - mtime_ago))
        return path
    plant("qv-brimnote-0123456789abcdef.wav")
    plant("qv-brimnote-7.wav")
    plant("other-program.wav")
    victim = plant("victim", "keep")
    os.symlink(victim, os.path.join(tmp, "qv-brimnote-fedcba9876543210.wav"))
    busy = plant("qv-brimnote-00112233aabbccdd.wav")  # another copy's run in progress holds it
    keep = {"other-program.wav", "victim", "qv-brimnote-fedcba9876543210.wav", "qv-brimnote-00112233aabbccdd.wav"}
    if os.geteuid() == 0:
        os.chown(plant("qv-brimnote-aaaaaaaaaaaaaaaa.wav"), 65534, 65534)  # another user's
        keep.add("qv-brimnote-aaaaaaaaaaaaaaaa.wav")
    with open(busy) as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        out = subprocess.run([dispatch_tool(), "--setup"], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, timeout=60)
    assert out.returncode == 0, out
    assert set(os.listdir(tmp)) == keep
    with open(victim) as f:
        assert f.read() == "keep"


def test_a_capture_abandoned_at_exit_ends_the_whole_process_group(capture_env):
    env, bin_dir, started = capture_env
    tool = start_dispatch(env)
    tool.stdin.write("start_capture\n")
    tool.stdin.flush()
    # The chunk timer's first live pass, about 25 s in.
    child, grandchild = stand_in_pids(bin_dir, 45)
    started += [child, grandchild]
    assert not ended(child) and not ended(grandchild)
    tool.stdin.close()  # the program ends with the capture still running
    assert tool.wait(30) == 0
    # Both would run for 600 s on their own: ending at all is the program's doing.
    wait_for(lambda: ended(child) and ended(grandchild), 60, "the stand-in and its child to end")


def save_lines(i):
    # Notes of a few MB: writing one takes long enough for the test to see its temporary.
    blocks = json.dumps([{"type": "paragraph", "content": [{"type": "text", "text": "x" * 4_000_000 + str(i)}]}])
    note = json.dumps({"id": f"n{i % 3}", "title": f"Note {i}", "blocks": blocks})
    thread = json.dumps({"noteId": f"n{i % 3}", "messages": [{"role": "user", "content": "y" * 100_000}]})
    return f"save_note {note}\nsave_thread {thread}\nset_hotkey {json.dumps({'shortcut': 'CmdOrCtrl+Alt+L'})}\n"


def leftovers(data):
    found = []
    for sub in ("", "notes", "trash", "threads"):
        folder = os.path.join(data, sub)
        if os.path.isdir(folder):
            found += [os.path.join(sub, n) for n in os.listdir(folder) if ".tmp-" in n]
    return sorted(found)


def test_saves_killed_part_way_leave_no_temporary_after_the_next_start(home):
    env = {**os.environ, "HOME": home, "TMPDIR": home, "BRIMNOTE_API_BASE": "http://127.0.0.1:9"}
    env.pop("APPDATA", None)
    data = os.path.join(home, "qv-brimnote")
    notes = os.path.join(data, "notes")
    # Notes saved whole before the kills: they must read afterwards.
    assert subprocess.run([dispatch_tool()], env=env, input=save_lines(0) + save_lines(1), capture_output=True,
                          text=True, timeout=60).returncode == 0
    for round_ in range(20):
        tool = start_dispatch(env)

        def feed(first=round_ * 10):
            try:
                for i in range(first, first + 10):
                    tool.stdin.write(save_lines(i))
                    tool.stdin.flush()
            except (BrokenPipeError, ValueError):
                pass
        feeder = threading.Thread(target=feed)
        feeder.start()
        # Killed the moment a save's temporary shows, so the kill lands inside that save.
        deadline = time.time() + 10
        while time.time() < deadline and not (os.path.isdir(notes) and any(".tmp-" in n for n in os.listdir(notes))):
            pass
        tool.send_signal(signal.SIGKILL)
        tool.wait()
        feeder.join()
        if leftovers(data):
            break
    assert leftovers(data), "no kill landed inside a save"
    # The next start comes later: a temporary that is new and still empty is spared, since its
    # writer may be between creating and locking it.
    for rel in leftovers(data):
        os.utime(os.path.join(data, rel), (time.time() - 60, time.time() - 60), follow_symlinks=False)

    # Left by kills inside the other writers, and what must stay: a save in progress in another
    # copy (it holds its temporary locked), names that only look alike, a link.
    def plant(rel, text="{}"):
        path = os.path.join(data, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.utime(path, (time.time() - 60, time.time() - 60))
        return path
    plant(".settings.json.tmp-AAAAAAAAAAAA")
    plant(".spaces.json.tmp-BBBBBBBBBBBB")
    plant("trash/.n9.json.tmp-CCCCCCCCCCCC")
    plant("threads/.n1.json.tmp-DDDDDDDDDDDD")
    busy = plant("notes/.n2.json.tmp-EEEEEEEEEEEE")
    plant("notes/.n1.json.tmp-short")
    plant("notes/n1.json.tmp-FFFFFFFFFFFF")
    os.symlink(os.path.join(data, "notes", "n0.json"), os.path.join(data, "notes", ".n5.json.tmp-GGGGGGGGGGGG"))
    with open(busy) as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        out = subprocess.run([dispatch_tool(), "--setup"], env=env, input="list_notes\n", capture_output=True,
                             text=True, timeout=60)
    assert out.returncode == 0, out
    assert leftovers(data) == ["notes/.n1.json.tmp-short", "notes/.n2.json.tmp-EEEEEEEEEEEE",
                               "notes/.n5.json.tmp-GGGGGGGGGGGG", "notes/n1.json.tmp-FFFFFFFFFFFF"]
    # Every note that was saved still reads.
    listed = json.loads(next(l for l in out.stdout.splitlines() if l.startswith("ok "))[3:])
    note_files = [n for n in os.listdir(os.path.join(data, "notes")) if n.endswith(".json")]
    assert len(listed) == len(note_files) > 0


def test_delete_note_on_a_read_only_data_folder_names_the_real_cause(home):
    ro = os.path.join(home, "ro")
    os.makedirs(ro)
    if subprocess.run(["mount", "-t", "tmpfs", "tmpfs", ro], capture_output=True).returncode != 0:
        pytest.skip("cannot mount a file system here (needs root)")
    try:
        env = {**os.environ, "APPDATA": ro, "HOME": home, "TMPDIR": home}
        note = json.dumps({"id": "n1", "title": "Kept", "blocks": "[]"})
        out = subprocess.run([dispatch_tool()], env=env, input=f"save_note {note}\n", capture_output=True, text=True)
        assert out.stdout.strip() == "ok null"
        assert not os.path.exists(os.path.join(ro, "qv-brimnote", "trash"))
        assert subprocess.run(["mount", "-o", "remount,ro", ro], capture_output=True).returncode == 0
        out = subprocess.run([dispatch_tool()], env=env, input='delete_note {"id":"n1"}\nrestore_note {"id":"n1"}\n',
                             capture_output=True, text=True)
        trash = json.dumps(os.path.join(ro, "qv-brimnote", "trash"))
        assert out.stdout.splitlines() == [f"err {trash}: Read-only file system"] * 2
        assert os.path.exists(os.path.join(ro, "qv-brimnote", "notes", "n1.json"))
    finally:
        subprocess.run(["umount", ro], capture_output=True)

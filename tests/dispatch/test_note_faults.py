"""A read that fails for a while (no file descriptor left) hides no note once the fault is gone."""
import json
import os
import subprocess
import time

from conftest import Dispatch, base_env

NOTES = 150


def open_files_limit(pid):
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max open files"):
                return line.split()[3]
    raise AssertionError("no open files limit")


def test_notes_unreadable_during_a_descriptor_shortage_are_listed_after_it(home):
    notes = os.path.join(home, "qv-brimnote", "notes")
    os.makedirs(notes)
    hour_ago = time.time() - 3600
    for i in range(NOTES):
        path = os.path.join(notes, f"n{i}.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"id": f"n{i}", "title": f"Note {i}", "created": 0, "updated": i,
                       "blocks": [{"text": f"quokka number {i}"}], "space": None, "entities": [],
                       "custom_title": False}, f)
        os.utime(path, (hour_ago, hour_ago))  # long settled: what the cache keeps of them is trusted

    run = Dispatch(base_env(home))
    try:
        assert run.call("get_hotkey").startswith("ok ")
        pid = run.proc.pid
        soft = open_files_limit(pid)
        taken = {int(fd) for fd in os.listdir(f"/proc/{pid}/fd")}
        lowest_free = min(fd for fd in range(len(taken) + 1) if fd not in taken)
        # The notes folder can still be opened, its files cannot.
        subprocess.run(["prlimit", f"--pid={pid}", f"--nofile={lowest_free + 1}:"], check=True)
        during = run.call("list_notes")
        subprocess.run(["prlimit", f"--pid={pid}", f"--nofile={soft}:"], check=True)
        assert during.startswith("ok ")
        assert len(json.loads(during[3:])) < NOTES, "the fault did not happen"

        listed = json.loads(run.call("list_notes")[3:])
        assert sorted(n["id"] for n in listed) == sorted(f"n{i}" for i in range(NOTES))
        found = json.loads(run.call('search_notes {"query": "quokka"}')[3:])
        assert len(found) == NOTES
    finally:
        run.finish()

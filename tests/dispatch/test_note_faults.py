"""A read that fails for a while (no file descriptor left) hides no note once the fault is gone."""
import json
import os
import subprocess
import time

from conftest import Dispatch, base_env

EARLY, LATE = 20, 100  # notes read before the fault, notes first read during it


def open_files_limit(pid):
    with open(f"/proc/{pid}/limits") as f:
        for line in f:
            if line.startswith("Max open files"):
                return line.split()[3]
    raise AssertionError("no open files limit")


def write_notes(notes, ids):
    hour_ago = time.time() - 3600
    for i in ids:
        path = os.path.join(notes, f"n{i}.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"id": f"n{i}", "title": f"Note {i}", "created": 0, "updated": i,
                       "blocks": [{"text": f"quokka number {i}"}], "space": None, "entities": [],
                       "custom_title": False}, f)
        os.utime(path, (hour_ago, hour_ago))  # long settled: what the cache keeps of them is trusted


def ids_of(answer):
    assert answer.startswith("ok "), answer
    return sorted(n["id"] for n in json.loads(answer[3:]))


def test_notes_unreadable_during_a_descriptor_shortage_are_listed_after_it(home):
    notes = os.path.join(home, "qv-brimnote", "notes")
    os.makedirs(notes)
    write_notes(notes, range(EARLY))
    run = Dispatch(base_env(home))
    try:
        # The program has been running a while: it has listed its notes once.
        assert ids_of(run.call("list_notes")) == sorted(f"n{i}" for i in range(EARLY))
        write_notes(notes, range(EARLY, EARLY + LATE))
        every = sorted(f"n{i}" for i in range(EARLY + LATE))

        pid = run.proc.pid
        soft = open_files_limit(pid)
        taken = {int(fd) for fd in os.listdir(f"/proc/{pid}/fd")}
        lowest_free = min(fd for fd in range(len(taken) + 1) if fd not in taken)
        # The notes folder can still be opened, its files cannot.
        subprocess.run(["prlimit", f"--pid={pid}", f"--nofile={lowest_free + 1}:"], check=True)
        during = run.call("list_notes")
        subprocess.run(["prlimit", f"--pid={pid}", f"--nofile={soft}:"], check=True)
        assert len(ids_of(during)) < EARLY + LATE, "the fault did not happen"

        assert ids_of(run.call("list_notes")) == every
        assert ids_of(run.call('search_notes {"query": "quokka"}')) == every
    finally:
        run.finish()

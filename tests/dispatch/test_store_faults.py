"""The notebook's stored files under faults: a data folder on a disk that fills up, and two copies of
the program on one data folder."""
import errno
import json
import os
import random
import subprocess
import tempfile
import threading
import time

import pytest

from conftest import Dispatch, base_env, build_path

DAY = 86400


def answers(home, lines):
    """The answers of a fresh process to `lines`, one at a time."""
    fresh = Dispatch(base_env(home))
    try:
        return [fresh.call(line, timeout=120) for line in lines]
    finally:
        assert fresh.finish() == []


def ok(answer):
    assert answer.startswith("ok "), answer
    return json.loads(answer[3:])


def command(cmd, **args):
    return f"{cmd} {json.dumps(args)}"


def blocks(text):
    return json.dumps([{"type": "paragraph", "content": [{"type": "text", "text": text, "styles": {}}]}])


def stored_view(home, note_ids, thread_ids):
    """What a fresh process reads: the notes (title, space, links, document), spaces, threads, hotkey."""
    lines = ["list_notes", "list_spaces", "get_hotkey"]
    lines += [command("load_note", id=i) for i in note_ids]
    lines += [command("load_thread", noteId=i) for i in thread_ids]
    out = answers(home, lines)
    notes = {n["id"]: {"title": n["title"], "space": n["space"], "entities": n["entities"]} for n in ok(out[0])}
    for i, answer in zip(note_ids, out[3:3 + len(note_ids)]):
        if i in notes:
            notes[i]["blocks"] = json.loads(ok(answer))
    return {"notes": notes, "spaces": [s["name"] for s in ok(out[1])], "hotkey": ok(out[2]),
            "threads": {i: ok(a) for i, a in zip(thread_ids, out[3 + len(note_ids):])}}


def data_files(data):
    """Every file of the data folder with its bytes (temporaries of writes in progress aside)."""
    files = {}
    for folder, _, names in os.walk(data):
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, data)] = f.read()
    return files


@pytest.fixture
def small_disk():
    """A 3 MB tmpfs as HOME, unmounted at the end."""
    if os.geteuid() != 0:
        pytest.skip("mounting a 3 MB tmpfs as the data folder's disk needs root (CI runs as root)")
    mount = tempfile.mkdtemp(prefix="brimnote-small-disk-")
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=3m,mode=0700", "tmpfs", mount], check=True)
    try:
        yield mount
    finally:
        subprocess.run(["umount", "-l", mount], check=False)
        os.rmdir(mount)


def fill(path):
    """Writes `path` until the disk has no room left."""
    chunk = b"\0" * 65536
    with open(path, "wb", buffering=0) as f:
        while True:
            try:
                f.write(chunk)
            except OSError as e:
                assert e.errno == errno.ENOSPC, e
                break
    with open(path, "ab", buffering=0) as f:  # the last few bytes too
        while True:
            try:
                f.write(b"\0")
            except OSError as e:
                assert e.errno == errno.ENOSPC, e
                return


# Each storing command: its line and what it changes in the stored view once it has answered ok.
def storing_commands(tag):
    def set_note(note_id, **members):
        def apply(view):
            view["notes"][note_id].update(members)
        return apply

    def new_note(view):
        view["notes"][f"new-{tag}"] = {"title": f"New {tag}", "space": None, "entities": [],
                                       "blocks": json.loads(blocks(f"new note {tag} " + "y" * 20000))}

    def delete_note(view):
        view["deleted"] = view["notes"].pop("b")

    def restore_note(view):
        view["notes"]["b"] = view.pop("deleted")

    def add_space(view):
        view["spaces"].append(f"Space {tag}")

    def remove_space(view):
        view["spaces"].remove("Clients")
        for note in view["notes"].values():
            if note["space"] == view["clients"]:
                note["space"] = None

    def thread(view):
        view["threads"]["a"] = [{"content": f"question {tag} " + "z" * 20000, "role": "user"}]

    def hotkey(view):
        view["hotkey"] = "Ctrl+Alt+J"

    long = "x" * 40000
    return [
        (command("save_note", id="a", title="A", blocks=blocks(f"saved {tag} {long}")),
         set_note("a", blocks=json.loads(blocks(f"saved {tag} {long}")))),
        (command("save_note", id=f"new-{tag}", title=f"New {tag}", blocks=blocks(f"new note {tag} " + "y" * 20000)),
         new_note),
        (command("rename_note", id="a", title=f"Renamed {tag}"), set_note("a", title=f"Renamed {tag}")),
        (command("save_note_entities", id="a", entities=[f"Ann {tag}", "Bo"]),
         set_note("a", entities=[f"Ann {tag}", "Bo"])),
        (command("create_space", name=f"Space {tag}"), add_space),
        (command("save_thread", noteId="a", messages=[{"role": "user", "content": f"question {tag} " + "z" * 20000}]),
         thread),
        (command("set_hotkey", shortcut="Ctrl+Alt+J"), hotkey),
        (command("delete_note", id="b"), delete_note),
        (command("restore_note", id="b"), restore_note),
        ("delete_space SPACE", remove_space),
    ]


def test_a_full_disk_fails_writes_loudly_loses_nothing_and_recovers_without_a_restart(small_disk):
    home = small_disk
    data = os.path.join(home, "qv-brimnote")
    run = Dispatch(base_env(home))
    try:
        # What the user had before the disk filled up.
        for line in [command("save_note", id="a", title="A", blocks=blocks("first words")),
                     command("save_note", id="b", title="B", blocks=blocks("second note")),
                     command("save_thread", noteId="a", messages=[{"role": "user", "content": "hi"}])]:
            ok(run.call(line))
        clients = ok(run.call(command("create_space", name="Clients")))["id"]
        ok(run.call(command("set_note_space", id="b", space=clients)))
        note_ids = ["a", "b", "new-full", "new-freed"]
        view = stored_view(home, note_ids, ["a"])
        view["clients"] = clients
        earlier = data_files(data)

        filler = os.path.join(home, "filler")
        fill(filler)
        failed = []
        for line, apply in storing_commands("full"):
            line = line.replace("delete_space SPACE", command("delete_space", id=clients))
            answer = run.call(line)
            if answer.startswith("ok "):
                apply(view)
            else:
                assert answer.startswith("err "), answer
                failed.append(line.split()[0])
            # Whatever the answer said is what a fresh process reads.
            expected = {k: v for k, v in view.items() if k in ("notes", "spaces", "hotkey", "threads")}
            assert stored_view(home, note_ids, ["a"]) == expected, line[:60]
        # The full disk made writes fail; moving files within it did not.
        assert {"save_note", "rename_note", "save_note_entities", "create_space", "save_thread", "set_hotkey",
                "delete_space"} <= set(failed)
        assert "delete_note" not in failed and "restore_note" not in failed
        # Every file written before the disk filled up is there, whole, and nothing else is: the
        # note that went to the trash and back is the same file.
        assert data_files(data) == earlier

        # Room again: the same process stores everything.
        os.remove(filler)
        for line, apply in storing_commands("freed"):
            line = line.replace("delete_space SPACE", command("delete_space", id=clients))
            ok(run.call(line))
            apply(view)
        expected = {k: v for k, v in view.items() if k in ("notes", "spaces", "hotkey", "threads")}
        assert stored_view(home, note_ids, ["a"]) == expected
        assert "Clients" not in expected["spaces"] and expected["notes"]["b"]["space"] is None
    finally:
        run.finish()
    # No temporary of a failed write is left behind.
    leftovers = [n for n in data_files(data) if ".tmp-" in n]
    assert leftovers == []


BIG = 3 * 1024 * 1024


def test_two_copies_saving_and_renaming_one_large_note_lose_no_acknowledged_save(home):
    env = base_env(home)
    saver, renamer = Dispatch(env), Dispatch(env)
    rng = random.Random(30)
    lost_saves, lost_renames = [], []
    try:
        ok(saver.call(command("save_note", id="big", title="Big", blocks=blocks("round -1 " + "w" * BIG))))
        for r in range(40):
            marker = f"round {r} "
            save_line = command("save_note", id="big", title="Big", blocks=blocks(marker + "w" * BIG))
            rename_line = command("rename_note", id="big", title=f"Title {r}")
            saver.send(save_line)
            time.sleep(rng.uniform(0, 0.35))
            renamer.send(rename_line)
            assert saver.answer(60) == "ok null"
            assert renamer.answer(60) == "ok null"
            [loaded, listed] = answers(home, [command("load_note", id="big"), "list_notes"])
            if not json.loads(ok(loaded))[0]["content"][0]["text"].startswith(marker):
                lost_saves.append(r)
            if ok(listed)[0]["title"] != f"Title {r}":
                lost_renames.append(r)
    finally:
        saver.finish()
        renamer.finish()
    assert (lost_saves, lost_renames) == ([], []), "acknowledged saves, renames lost in these rounds"


def test_a_delete_beside_another_copys_pruning_loses_no_note(home):
    env = base_env(home)
    deleter, pruner = Dispatch(env), Dispatch(env)
    notes = os.path.join(home, "qv-brimnote", "notes")
    trash = os.path.join(home, "qv-brimnote", "trash")
    ok(deleter.call("list_notes"))
    os.makedirs(trash, exist_ok=True)
    old = time.time() - 40 * DAY
    lost = []
    try:
        for r in range(15):
            ids = [f"r{r}-n{i}" for i in range(20)]
            for i in ids:
                # Last saved 40 days ago; an old deleted note of the same name waits in the trash.
                for folder, title in ((notes, "live"), (trash, "long deleted")):
                    path = os.path.join(folder, i + ".json")
                    with open(path, "w") as f:
                        json.dump({"id": i, "title": title, "blocks": []}, f)
                    os.utime(path, (old, old))
            stop = threading.Event()

            def prune():
                while not stop.is_set():
                    assert pruner.call(command("delete_note", id="no-such-note")) == "ok null"

            pruning = threading.Thread(target=prune)
            pruning.start()
            for i in ids:
                assert deleter.call(command("delete_note", id=i)) == "ok null"
            stop.set()
            pruning.join()
            for i in ids:
                path = os.path.join(trash, i + ".json")
                if not os.path.exists(path):
                    lost.append(i)
                    continue
                with open(path) as f:
                    assert json.load(f)["title"] == "live", i
    finally:
        deleter.finish()
        pruner.finish()
    assert lost == [], f"deleted notes lost from the trash: {lost}"

#!/usr/bin/python3
"""load_note, save_note and rename_note of large notes through brimnote-dispatch, against nlohmann
json reading and writing the same file (build/bench/json_reference) and, as a second reference,
Python's json.load + json.dumps. Every figure is one process timed from outside: its wall time and
its peak resident memory (as /usr/bin/time reports it).

Notes: the 10 MB note of small values (keys out of order, escapes, every number form) and a
realistic 5.7 MB editor document, both generated (tests/dispatch/big_notes.py). save_note sends the
document as the page does, over an older version of the note.
Goal: each command at most 2x the nlohmann time, and a peak under 10x the note file's size.

Usage: bench/note_json_bench.py [build] [--dispatch PATH]   (PATH: another brimnote-dispatch to time)
BENCH_RUNS=N takes the median of N runs (default 1).
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "dispatch"))
from big_notes import shapes  # noqa: E402

RUNS = int(os.environ.get("BENCH_RUNS", "1"))
PYTHON_REFERENCE = ("import json, sys\n"
                    "value = json.load(open(sys.argv[1], encoding='utf-8'))\n"
                    "open(sys.argv[2], 'w', encoding='utf-8').write("
                    "json.dumps(value, separators=(',', ':'), ensure_ascii=False))\n")


def measure(argv, stdin_path=None, env=None, out_path=os.devnull):
    """(seconds, peak resident bytes) of one run of `argv`; it must end with status 0. The peak comes
    from /usr/bin/time, a small process of its own: a child forked from this one would count the
    notes this process holds."""
    with tempfile.NamedTemporaryFile(mode="r") as peak, open(stdin_path or os.devnull, "rb") as stdin, \
            open(out_path, "wb") as stdout:
        began = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv, stdin=stdin, stdout=stdout,
                       stderr=subprocess.DEVNULL, env=env, check=True)
        seconds = time.perf_counter() - began
        return seconds, int(peak.read().split()[-1]) * 1024


def median_of(run):
    results = [run() for _ in range(RUNS)]
    return statistics.median(r[0] for r in results), statistics.median(r[1] for r in results)


def command(dispatch, work, note_text, line):
    """One command in a fresh data folder holding the note; its answer must be ok."""
    def once():
        home = os.path.join(work, "home")
        shutil.rmtree(home, ignore_errors=True)
        notes = os.path.join(home, "qv-brimnote", "notes")
        os.makedirs(notes)
        with open(os.path.join(notes, "big.json"), "w", encoding="utf-8") as f:
            f.write(note_text)
        line_path = os.path.join(work, "line")
        with open(line_path, "w", encoding="utf-8") as f:
            f.write(line + "\n")
        env = {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        answer = os.path.join(work, "answer")
        figures = measure([dispatch], line_path, env, answer)
        with open(answer, "rb") as f:
            head = f.read(200)
        if not head.startswith(b"ok "):
            raise RuntimeError(f"{line[:40]}... answered {head!r}")
        return figures
    return median_of(once)


def reference(argv_of, work, text):
    path = os.path.join(work, "input.json")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return median_of(lambda: measure(argv_of(path, os.path.join(work, "output.json"))))


def main():
    args = sys.argv[1:]
    dispatch = None
    if "--dispatch" in args:
        at = args.index("--dispatch")
        dispatch = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    build = os.path.abspath(args[0] if args else "build")
    dispatch = dispatch or os.path.join(build, "tools", "brimnote-dispatch")
    nlohmann = os.path.join(build, "bench", "json_reference")
    for program in (dispatch, nlohmann):
        if not os.path.exists(program):
            sys.exit(f"{program} not found (build the e2e_programs target first)")
    python = ["/usr/bin/python3", "-c", PYTHON_REFERENCE]

    notes = shapes()
    work = tempfile.mkdtemp(prefix="brimnote-note-json-")
    try:
        start = command(dispatch, work, notes["realistic"][0], "get_hotkey {}")
        print(f"brimnote-dispatch start-up and one small command: {start[0]:.3f} s, {start[1] / 1e6:.1f} MB")
        for name in ("small-values", "realistic"):
            note_text, blocks_text = notes[name]
            size = len(note_text.encode())
            print(f"\n{name} note: {size / 1e6:.2f} MB file")
            rows = []
            for what, text in (("note file", note_text), ("blocks text", blocks_text)):
                ref = reference(lambda i, o: [nlohmann, i, o], work, text)
                py = reference(lambda i, o: python + [i, o], work, text)
                rows.append((what, ref, py))
                print(f"  nlohmann parse+dump of the {what:11}  {ref[0]:7.3f} s  {ref[1] / 1e6:8.1f} MB")
                print(f"  Python json of the {what:11}        {py[0]:7.3f} s  {py[1] / 1e6:8.1f} MB")
            file_ref, blocks_ref = rows[0][1], rows[1][1]
            lines = {
                "load_note": ('load_note {"id":"big"}', file_ref),
                "save_note": ("save_note " + json.dumps({"id": "big", "title": "Saved", "blocks": blocks_text}), blocks_ref),
                "rename_note": ('rename_note {"id":"big","title":"Renamed"}', file_ref),
            }
            for cmd, (line, ref) in lines.items():
                seconds, peak = command(dispatch, work, note_text, line)
                print(f"  {cmd:12} {seconds:7.3f} s  {peak / 1e6:8.1f} MB   time {seconds / ref[0]:5.2f}x nlohmann "
                      f"(goal <= 2)   peak {peak / size:5.2f}x the file (goal < 10)")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

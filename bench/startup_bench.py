#!/usr/bin/python3
"""Start-up and memory of the program against the floor of an empty WebKitGTK window.

Each program is started under one Xvfb; the clock runs from process start until its page reports
to a local HTTP server after its first answered bridge call (the floor page after its one message;
the program after get_auth, when the UI's start-up asks the service to refresh the session).
Memory is the proportional set size (Pss) of the whole process tree, read as soon as the page has
reported, while the first screen is up. Prints medians and the ratios against the floor.
"""
import http.server
import os
import statistics
import subprocess
import sys
import threading
import time

from benchlib import signed_in_env, tree_pids
import conftest  # the end-to-end fixtures (Xvfb)

RUNS = int(os.environ.get("BENCH_RUNS", "5"))


class Reporter(http.server.BaseHTTPRequestHandler):
    hits = []

    def do_GET(self):
        Reporter.hits.append(time.monotonic())
        self.send_response(204)
        self.end_headers()

    do_POST = do_GET

    def log_message(self, *args):
        pass


def pss_kib(root):
    total = 0
    for pid in tree_pids(root):
        try:
            for line in open(f"/proc/{pid}/smaps_rollup"):
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(argv, env):
    Reporter.hits.clear()
    start = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = start + 30
    while not Reporter.hits and time.monotonic() < deadline:
        time.sleep(0.002)
    elapsed = (Reporter.hits[0] - start) if Reporter.hits else float("nan")
    # Memory while the first screen (the loading screen) is up: right after the first answer.
    mem = pss_kib(proc.pid)
    # End the whole tree and wait for it, so no web process of this run lingers into the next.
    pids = tree_pids(proc.pid)
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
    for pid in pids - {proc.pid}:
        try:
            os.kill(pid, 15)
        except OSError:
            pass
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(os.path.exists(f"/proc/{p}") for p in pids):
        time.sleep(0.05)
    return elapsed, mem


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Reporter)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"

    xvfb, display = conftest.start_xvfb()

    # A signed-in account, so the start-up's session refresh reaches the local server.
    home, env = signed_in_env(display, base)

    floor = [measure([os.path.join(build, "bench", "empty_window"), base + "/floor"], env) for _ in range(RUNS)]
    ours = [measure([os.path.join(build, "quorvane-brimnote")], env) for _ in range(RUNS)]
    xvfb.terminate()

    ft, fm = statistics.median(t for t, _ in floor), statistics.median(m for _, m in floor)
    ot, om = statistics.median(t for t, _ in ours), statistics.median(m for _, m in ours)
    print(f"start-up to first answered command: program {ot*1000:.0f} ms, empty window {ft*1000:.0f} ms, "
          f"ratio {ot/ft:.2f} (target <= 1.5)")
    print(f"Pss of the process tree: program {om/1024:.1f} MiB, empty window {fm/1024:.1f} MiB, "
          f"ratio {om/fm:.2f} (target <= 1.3)")


if __name__ == "__main__":
    main()

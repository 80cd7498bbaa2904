#!/usr/bin/python3
"""CPU used by the program while the user does nothing, under Xvfb (software rendering only).

Three screens are measured, each for 10 s after it has settled: the sign-in screen (its phrases
animate), the idle main layout (signed in, stand-in service) and a running capture (the recording
dot pulses; private PulseAudio, stand-in speech-to-text program). The figure is the CPU time of the
program's whole process tree (UI, web and network processes) over the wall time, in percent of one
core. The floor is an empty WebKitGTK window measured the same way in the same run.

The program is started by WebKitWebDriver, which only drives it; the driver's own process is not
counted. BENCH_SECONDS sets the measuring time, BENCH_APP_ENV adds "NAME=value" words to the
program's environment (to compare renderings in one run), BENCH_VERBOSE=1 prints each process.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

from benchlib import tree_pids, use_build
import conftest  # the end-to-end fixtures: stand-in service, PulseAudio, sign-in
from webdriver import end_process

SECONDS = float(os.environ.get("BENCH_SECONDS", "10"))
SETTLE = 2.0
TICKS = os.sysconf("SC_CLK_TCK")
GOAL = 10.0


def cpu_ticks(pid):
    try:
        fields = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    except OSError:
        return 0
    # utime and stime, and those of waited-for children, are fields 14 to 17.
    return sum(int(x) for x in fields[11:15])


def tree_cpu_percent(root, seconds=SECONDS):
    """Percent of one core used by `root` and its descendants over `seconds`."""
    before = {p: cpu_ticks(p) for p in tree_pids(root)}
    start = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - start
    after = {p: cpu_ticks(p) for p in tree_pids(root)}
    used = sum(after[p] - before.get(p, 0) for p in after)
    if os.environ.get("BENCH_VERBOSE"):
        for p in sorted(after):
            try:
                name = open(f"/proc/{p}/comm").read().strip()
            except OSError:
                name = "?"
            print(f"  {name}: {100.0 * (after[p] - before.get(p, 0)) / TICKS / wall:.1f} %")
    return 100.0 * used / TICKS / wall


def program_pid(driver_pid, exe):
    """The program started by the driver (a child of WebKitWebDriver)."""
    real = os.path.realpath(exe)
    for pid in tree_pids(driver_pid) - {driver_pid}:
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == real:
                return pid
        except OSError:
            continue
    raise RuntimeError("the program did not start under the driver")


def floor(display, build):
    home = tempfile.mkdtemp(prefix="brimnote-bench-")
    env = conftest.app_env(display, home)
    proc = subprocess.Popen([os.path.join(build, "bench", "empty_window"), "http://127.0.0.1:9/"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(SETTLE + 3)
    figure = tree_cpu_percent(proc.pid)
    end_process(proc)
    shutil.rmtree(home, ignore_errors=True)
    return figure


def start(display, home, exe, **env):
    app = conftest.App(display, home, **env)
    return app, program_pid(app.driver.proc.pid, exe)


def main():
    build = use_build(sys.argv[1] if len(sys.argv) > 1 else "build")
    exe = os.environ["BRIMNOTE_EXE"]
    extra = dict(kv.split("=", 1) for kv in os.environ.get("BENCH_APP_ENV", "").split() if "=" in kv)

    xvfb, display = conftest.start_xvfb()
    standin = conftest.Standin()
    pulse = conftest.Pulse()
    stt = conftest.SpeechToText()
    figures = {}
    try:
        figures["empty window (floor)"] = floor(display, build)

        home = tempfile.mkdtemp(prefix="brimnote-bench-")
        app, pid = start(display, home, exe, BRIMNOTE_API_BASE=standin.base, **extra)
        app.session.wait_for("return !!document.querySelector('.login-screen .login-input');")
        time.sleep(SETTLE)
        figures["sign-in screen"] = tree_cpu_percent(pid)
        app.close()
        shutil.rmtree(home, ignore_errors=True)

        home = tempfile.mkdtemp(prefix="brimnote-bench-")
        conftest.sign_in(display, home, standin, "bench@harbour.example")
        # A one-party location, so a capture starts without the consent box.
        app, pid = start(display, home, exe, BRIMNOTE_API_BASE=standin.base, TZ="Australia/Melbourne",
                         **pulse.env, **stt.env, **extra)
        s = app.session
        s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", 30)
        time.sleep(SETTLE)
        figures["main layout, idle"] = tree_cpu_percent(pid)
        s.wait_for("const b = document.querySelector('.capture-controls .btn.primary');"
                   "return b && !b.disabled && b.textContent === 'Start listening';")
        s.click(s.find(".capture-controls .btn.primary"))
        s.wait_for("return !!document.querySelector('.capture-controls .dot');", 30)
        time.sleep(SETTLE)
        figures["main layout, capturing"] = tree_cpu_percent(pid)
        s.click(s.find(".capture-controls .btn.stop"))
        app.close()
        shutil.rmtree(home, ignore_errors=True)
    finally:
        shutil.rmtree(stt.dir, ignore_errors=True)
        pulse.stop()
        standin.stop()
        end_process(xvfb)

    base = figures["empty window (floor)"]
    for name, value in figures.items():
        ratio = f", {value / base:.1f}x the floor" if base > 0 and name != "empty window (floor)" else ""
        print(f"CPU over {SECONDS:.0f} s, {name}: {value:.1f} % of one core{ratio} (goal <= {GOAL:.0f} %)")


if __name__ == "__main__":
    main()

"""What the benchmarks of the real program share: the end-to-end fixtures on the import path
(conftest: Xvfb, the program under WebKitWebDriver, the stand-in service), process trees and their
memory, and a data folder with a signed-in account."""
import atexit
import json
import os
import shutil
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))


def use_build(build):
    """Points the fixtures at the program in `build`; returns the build folder as an absolute path."""
    build = os.path.abspath(build)
    os.environ["BRIMNOTE_BUILD"] = build
    os.environ["BRIMNOTE_EXE"] = os.path.join(build, "quorvane-brimnote")
    return build


def tree_pids(root):
    """`root` and all its descendants."""
    pids, frontier = {root}, [root]
    while frontier:
        pid = frontier.pop()
        try:
            children = open(f"/proc/{pid}/task/{pid}/children").read().split()
        except OSError:
            continue
        for c in map(int, children):
            if c not in pids:
                pids.add(c)
                frontier.append(c)
    return pids


def status_kib(pid, field):
    """A KiB figure of /proc/PID/status (VmRSS, VmHWM, ...)."""
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise RuntimeError(f"no {field} for {pid}")


def bench_home():
    """A new, empty HOME for the program, removed when the bench ends: a run writes megabytes of notes."""
    home = tempfile.mkdtemp(prefix="brimnote-bench-")
    atexit.register(shutil.rmtree, home, True)
    return home


def signed_in_env(display, base):
    """A new HOME holding a signed-in account of the service at `base`: (home, environment)."""
    home = bench_home()
    data = os.path.join(home, "qv-brimnote")
    os.makedirs(data)
    with open(os.path.join(data, "auth.json"), "w") as f:
        json.dump({"api_base": "", "active_email": "bench@example.com", "accounts": [
            {"email": "bench@example.com", "token": "bench-token", "org_id": "o1",
             "orgs": [{"id": "o1", "name": "Bench", "slug": "bench", "role": "owner"}]}]}, f)
    env = {**os.environ, "DISPLAY": display, "HOME": home, "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11",
           "BRIMNOTE_API_BASE": base}
    env.pop("APPDATA", None)
    return home, env


def signed_in_window(email="bench@harbour.example"):
    """Xvfb at 1320x800, the stand-in service and a new HOME whose account signed in through the real
    sign-in window: (xvfb, display, standin, home)."""
    import conftest

    xvfb, display = conftest.start_xvfb("1320x800x24")
    standin = conftest.Standin()
    home = bench_home()
    conftest.sign_in(display, home, standin, email)
    return xvfb, display, standin, home


class StepFailed(Exception):
    """A bench step that could not finish: its figure is reported as failed."""


class Deadline:
    """The time a bench step may take."""

    def __init__(self, seconds):
        self.seconds = seconds
        self.end = time.monotonic() + seconds

    def left(self):
        """Seconds left, at least one, for a wait that must end by the deadline."""
        return max(1.0, self.end - time.monotonic())

    def check(self, what):
        if time.monotonic() > self.end:
            raise StepFailed(f"{what} within {self.seconds:g} s")


def run_steps(steps, seconds):
    """Runs each (name, step) with a Deadline of `seconds` passed to it; a step that fails or runs
    past its deadline gives its error text instead of its figures: [(name, figures or text)]."""
    from webdriver import WebDriverError

    results = []
    for name, step in steps:
        deadline = Deadline(seconds)
        try:
            results.append((name, step(deadline)))
        except (StepFailed, AssertionError, WebDriverError, OSError) as e:
            results.append((name, f"{type(e).__name__}: {e}"[:300]))
        print(f"  {name}: done after {seconds - (deadline.end - time.monotonic()):.1f} s", file=sys.stderr, flush=True)
    return results


def _end_on_signal(signum, frame):
    raise SystemExit(128 + signum)


# A bench ended by its deadline (run.sh sends SIGTERM) still closes its program, driver and servers:
# the signal becomes SystemExit, which runs every `finally` on the way out.
signal.signal(signal.SIGTERM, _end_on_signal)

"""What the benchmarks of the real program share: the end-to-end fixtures on the import path
(conftest: Xvfb, the program under WebKitWebDriver, the stand-in service), process trees and their
memory, and a data folder with a signed-in account."""
import json
import os
import sys
import tempfile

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


def signed_in_env(display, base):
    """A new HOME holding a signed-in account of the service at `base`: (home, environment)."""
    home = tempfile.mkdtemp(prefix="brimnote-bench-")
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
    home = tempfile.mkdtemp(prefix="brimnote-bench-")
    conftest.sign_in(display, home, standin, email)
    return xvfb, display, standin, home

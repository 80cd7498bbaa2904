"""Fixtures for end-to-end tests of the real program: Xvfb, a temporary HOME, WebKitWebDriver, the
loopback stand-in service, a private PulseAudio daemon and a stand-in speech-to-text program."""
import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time

import pytest

from pulse import Pulse  # noqa: F401  (the tests take it from here)
from webdriver import Driver, end_process
from xwindow import app_windows

HERE = os.path.dirname(os.path.abspath(__file__))

# The longest a test lets the page go without drawing a frame. The goal is 1 s for any text up to
# 1 MB on a quiet machine (bench/big_text_bench.py measures it); tests run side by side on busy
# machines, so they allow twice that.
FROZEN_S = 2


def program_path():
    exe = os.environ.get("BRIMNOTE_EXE")
    if not exe or not os.path.exists(exe):
        pytest.skip("BRIMNOTE_EXE does not name the built program")
    return exe


def start_xvfb(screen="1920x1200x24"):
    """An Xvfb server of its own: (process, display name); its number is chosen by the server."""
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    return proc, ":" + number.decode().strip()


def start_window_manager(display):
    """openbox on the display, so focus, stacking and clicks behave as on a desktop."""
    if not shutil.which("openbox"):
        return None
    proc = subprocess.Popen(["openbox", "--sm-disable"], env={**os.environ, "DISPLAY": display},
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The manager owns the screen's selection once it is ready to manage windows.
    deadline = time.time() + 10
    while time.time() < deadline:
        if subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env={**os.environ, "DISPLAY": display},
                          capture_output=True, text=True).stdout.find("window id") >= 0:
            break
        time.sleep(0.05)
    return proc


@pytest.fixture(scope="session")
def display():
    """One Xvfb server with a window manager for the whole run."""
    proc, name = start_xvfb()
    wm = start_window_manager(name)
    yield name
    if wm:
        end_process(wm)
    end_process(proc)


@pytest.fixture
def home():
    path = tempfile.mkdtemp(prefix="brimnote-home-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


def app_env(display, home, **extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "APPDATA", "WAYLAND"))}
    env.update({"DISPLAY": display, "HOME": home, "NO_AT_BRIDGE": "1", "GDK_BACKEND": "x11",
                "BRIMNOTE_API_BASE": env.get("BRIMNOTE_API_BASE", "http://127.0.0.1:9")})
    env.update(extra)
    return env


class SessionBus:
    """A private D-Bus session bus: the program is one copy per bus (its application id), so
    programs of tests running side by side must not meet on a shared one."""

    def __init__(self, env=None):
        # `env`: what services the bus starts on demand see (a keyring and its prompt need HOME
        # and DISPLAY).
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                      "--address=unix:tmpdir=" + tempfile.gettempdir()],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            self.proc.kill()
            raise RuntimeError("dbus-daemon did not start")

    def stop(self):
        end_process(self.proc)


class App:
    """The real program, started by WebKitWebDriver on a session bus of its own; `session`
    drives its one window."""

    def __init__(self, display, home, binary=None, bus=None, stderr=None, **extra_env):
        # Services the bus starts (a keyring) keep their files in the test's HOME, not the runner's.
        self.bus = bus or SessionBus({**{k: v for k, v in os.environ.items() if k != "DISPLAY"}, "HOME": home})
        self.env = app_env(display, home, DBUS_SESSION_BUS_ADDRESS=self.bus.address, **extra_env)
        self.display = display
        earlier = set(app_windows(display))
        self.driver = Driver(self.env, stderr)
        self.session = self.driver.new_session(binary or program_path())
        # The page's shell module is ready once it has installed the event entry point.
        self.session.wait_for("return typeof window.__brimnoteEmit === 'function';")
        self.windows = [w for w in app_windows(display) if w not in earlier]
        self.closed = False

    def close(self):
        # Once only: X hands a closed window's id to the next program's window, so closing again
        # would wait for the window of a program started since.
        if self.closed:
            return
        self.closed = True
        self.session.close()
        self.driver.stop()
        self.bus.stop()
        # The program is gone only when its window is: until then it still holds its global hotkey
        # on this display, and the next test's program could not grab it.
        deadline = time.time() + 10
        while time.time() < deadline and set(self.windows) & set(app_windows(self.display)):
            time.sleep(0.05)


@pytest.fixture
def start_app(display, home):
    apps = []

    def start(bus=None, **extra_env):
        app = App(display, home, bus=bus, **extra_env)
        apps.append(app)
        return app

    yield start
    for app in apps:
        app.close()


@pytest.fixture(scope="module")
def shared_app(display):
    """One signed-out program for the tests of a module that only ask and change nothing."""
    path = tempfile.mkdtemp(prefix="brimnote-home-")
    app = App(display, path)
    yield app
    app.close()
    shutil.rmtree(path, ignore_errors=True)


def xdotool(display, *args):
    return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": display},
                          capture_output=True, text=True, timeout=20)


def build_path(*parts):
    build = os.environ.get("BRIMNOTE_BUILD")
    path = os.path.join(build, *parts) if build else ""
    if not build or not os.path.exists(path):
        pytest.skip(f"BRIMNOTE_BUILD holds no {'/'.join(parts)}")
    return path


class Standin:
    """The loopback stand-in of the maker's service; collects the sign-in codes it "sends", and with
    "--log-requests" every call it answered, as (path, body) in `requests`, and the bearer token of
    every signed call, as (path, token) in `bearers`."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([build_path("tools", "standin", "brimnote-standin"), "--port", "0", *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        first = self.proc.stdout.readline().split()
        if len(first) != 2 or first[0] != "listening":
            self.proc.kill()
            raise RuntimeError(f"stand-in service did not start: {first!r}")
        self.base = first[1]
        self.codes = {}
        self.requests = []
        self.bearers = []
        self.whole_records = set()
        self.arrived = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split()
            if len(parts) == 3 and parts[0] == "code":
                with self.arrived:
                    self.codes.setdefault(parts[1], []).append(parts[2])
                    self.arrived.notify_all()
            elif len(parts) == 3 and parts[0] == "bearer":
                with self.arrived:
                    self.bearers.append((parts[1], parts[2]))
                    self.arrived.notify_all()
            elif len(parts) == 2 and parts[0] == "whole-records":
                with self.arrived:
                    self.whole_records.add(parts[1])
                    self.arrived.notify_all()
            elif line.startswith("request "):
                path, _, body = line[len("request "):].rstrip("\n").partition(" ")
                with self.arrived:
                    self.requests.append((path, json.loads(body)))
                    self.arrived.notify_all()

    def signed_since(self, since, path):
        """The signed calls logged after the first `since`, once one to `path` is among them: the
        stand-in logs a call before it answers it, but the line may still be on its way here when
        the answer has arrived."""
        with self.arrived:
            if not self.arrived.wait_for(lambda: any(p == path for p, _ in self.bearers[since:]), 30):
                raise AssertionError(f"no signed call to {path} arrived")
            return self.bearers[since:]

    def keep_records_whole(self, path):
        """A hostile stand-in's later replies to `path` keep their records well-formed (their texts
        stay hostile); returns once the stand-in says so."""
        self.proc.stdin.write(f"whole-records {path}\n")
        self.proc.stdin.flush()
        with self.arrived:
            if not self.arrived.wait_for(lambda: path in self.whole_records, 20):
                raise AssertionError(f"the stand-in kept the records of {path} as they were")

    def code_for(self, email, count=1, timeout=20):
        """The code of the `count`-th sending to `email`."""
        with self.arrived:
            if not self.arrived.wait_for(lambda: len(self.codes.get(email, [])) >= count, timeout):
                raise AssertionError(f"the stand-in sent no code to {email}")
            return self.codes[email][count - 1]

    def calls_to(self, path, start=0):
        """The bodies of the calls to `path` logged from index `start` on."""
        with self.arrived:
            return [body for p, body in self.requests[start:] if p == path]

    def wait_for_calls(self, predicate, timeout=20):
        """Waits until `predicate(requests)` holds; returns the requests then."""
        with self.arrived:
            if not self.arrived.wait_for(lambda: predicate(self.requests), timeout):
                raise AssertionError(f"the stand-in never saw the expected calls: {self.requests!r}")
            return list(self.requests)

    def stop(self):
        end_process(self.proc)
        self.proc.stdin.close()


@pytest.fixture
def logged_standin():
    """A stand-in of its own for one test that logs every call it answers."""
    service = Standin("--log-requests")
    yield service
    service.stop()


@pytest.fixture
def standin():
    """A stand-in of its own for each test: the records one test makes (CRM records, templates, time
    entries) are never counted by the next."""
    service = Standin()
    yield service
    service.stop()


class QuietHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass


class LoopbackServer:
    """A threaded HTTP server on a loopback port the system picks, serving `handler` until stop()."""

    def __init__(self, handler):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Beacon(LoopbackServer):
    """A loopback HTTP server that counts every request: foreign text points its images, scripts and
    links here, so any count above zero means the page fetched something it was only to show."""

    def __init__(self):
        beacon = self

        class Handler(QuietHandler):
            def _count(self):
                with beacon.lock:
                    beacon.requests.append(f"{self.command} {self.path}")
                self.send_response(204)
                self.end_headers()

            do_GET = do_POST = do_HEAD = do_OPTIONS = do_PUT = _count

        self.requests = []
        self.lock = threading.Lock()
        super().__init__(Handler)


@pytest.fixture
def beacon():
    server = Beacon()
    yield server
    server.stop()


@pytest.fixture
def hostile_standin(beacon):
    """A stand-in that answers as a malicious service, its remote addresses at `beacon`."""
    service = Standin("--hostile", beacon.base)
    yield service
    service.stop()


# Records every Content-Security-Policy violation of the page from now on.
WATCH_VIOLATIONS = """
if (!window.__violations) {
  window.__violations = [];
  document.addEventListener('securitypolicyviolation',
    e => window.__violations.push(e.effectiveDirective + ' ' + e.blockedURI));
}
"""


def foreign_text_effects(session, beacon):
    """What foreign text made the page do: scripts that ran, requests to the beacon, blocked attempts."""
    ran = session.script("return window.__hostileRan || window.__pwned || 0;")
    violations = session.script("return window.__violations || [];")
    with beacon.lock:
        requests = list(beacon.requests)
    return {"ran": ran, "requests": requests, "violations": violations}


NO_EFFECTS = {"ran": 0, "requests": [], "violations": []}


def dispatch(env, *lines):
    """Runs command lines through brimnote-dispatch in the program's environment; its output lines."""
    out = subprocess.run([build_path("tools", "brimnote-dispatch")], input="\n".join(lines) + "\n", env=env,
                         capture_output=True, text=True, timeout=60)
    return out.stdout.splitlines()


def sign_in(display, home, standin, email):
    """Stores a signed-in account for `email` in `home`, through the real sign-in commands."""
    env = app_env(display, home, BRIMNOTE_API_BASE=standin.base)
    sent = len(standin.codes.get(email, []))
    assert dispatch(env, 'brimnote_send_code {"email": "%s"}' % email) == ["ok null"]
    code = standin.code_for(email, sent + 1)
    answer = dispatch(env, 'brimnote_verify {"email": "%s", "code": "%s"}' % (email, code))
    assert len(answer) == 1 and answer[0].startswith("ok "), answer


@pytest.fixture
def pulse():
    daemon = Pulse()
    yield daemon
    daemon.stop()


STT_TEXT = "hello from the stand-in"

# Checks its command line (-m MODEL -f WAV -nt -l en) and the WAV's header; prints a fixed text.
# A mismatch is written to "failure" beside the script.
STT_SCRIPT = r"""#!/bin/sh
here=$(dirname "$0")
fail() { echo "$1" >> "$here/failure"; exit 3; }
[ "$#" -eq 7 ] || fail "argument count $#"
[ "$1" = "-m" ] && [ "$2" = "$STANDIN_MODEL" ] || fail "model $1 $2"
[ "$3" = "-f" ] && [ -f "$4" ] || fail "wav $3 $4"
[ "$5" = "-nt" ] && [ "$6" = "-l" ] && [ "$7" = "en" ] || fail "tail $5 $6 $7"
[ "$(head -c 4 "$4")" = RIFF ] || fail "no RIFF"
echo "$4" >> "$here/runs"
echo " %s "
"""


class SpeechToText:
    """A stand-in speech-to-text program and model file, passed to the program through its
    environment."""

    def __init__(self, text=STT_TEXT):
        self.dir = tempfile.mkdtemp(prefix="brimnote-stt-")
        self.script = os.path.join(self.dir, "whisper-cli")
        self.model = os.path.join(self.dir, "model.bin")
        with open(self.model, "w") as f:
            f.write("model")
        with open(self.script, "w") as f:
            f.write(STT_SCRIPT % text)
        os.chmod(self.script, 0o755)
        self.env = {"BRIMNOTE_WHISPER_CLI": self.script, "BRIMNOTE_WHISPER_MODEL": self.model,
                    "STANDIN_MODEL": self.model}

    def failure(self):
        path = os.path.join(self.dir, "failure")
        return open(path).read() if os.path.exists(path) else ""

    def runs(self):
        path = os.path.join(self.dir, "runs")
        return len(open(path).read().splitlines()) if os.path.exists(path) else 0


@pytest.fixture
def stt():
    tool = SpeechToText()
    yield tool
    shutil.rmtree(tool.dir, ignore_errors=True)


def note_files(home):
    """The notes on disk, by id."""
    folder = os.path.join(home, "qv-brimnote", "notes")
    notes = {}
    if os.path.isdir(folder):
        for name in os.listdir(folder):
            if name.endswith(".json"):
                try:
                    with open(os.path.join(folder, name)) as f:
                        notes[name[:-5]] = json.load(f)
                except (OSError, ValueError):
                    pass
    return notes


@pytest.fixture
def signed_in_app(start_app, display, home, standin):
    """Starts the program with an account already signed in (one workspace), on the main layout."""

    def start(email="dana@harbour.example", **extra_env):
        sign_in(display, home, standin, email)
        app = start_app(BRIMNOTE_API_BASE=standin.base, **extra_env)
        app.session.wait_for("return !!document.querySelector('main.app .topbar');")
        # The editor arrives in a module of its own; start-up opens (or creates) a note in it.
        app.session.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");")
        wait_for_note(home, lambda notes: len(notes) >= 1)
        return app

    return start


# Keeps the page's timers of `min_ms` to `max_ms` milliseconds (arguments[0], arguments[1]) from
# now on instead of running them, until release_timers(): the autosave's quiet period among them, so
# what is on disk meanwhile cannot have been written by one of them. Longer timers run as usual: the
# driver's own script timeouts are among those.
HOLD_TIMERS = """
if (!window.__heldTimers) {
  const held = {min: arguments[0], max: arguments[1], timers: new Map(), next: 1e9,
                set: window.setTimeout, clear: window.clearTimeout};
  window.__heldTimers = held;
  window.setTimeout = function (fn, ms, ...args) {
    if (typeof fn !== 'function' || !(ms >= held.min && ms <= held.max)) return held.set.call(window, fn, ms, ...args);
    const id = held.next++;
    held.timers.set(id, () => fn(...args));
    return id;
  };
  window.clearTimeout = function (id) {
    if (!held.timers.delete(id)) held.clear.call(window, id);
  };
}
"""


def hold_timers(session, min_ms=100, max_ms=5000):
    session.script(HOLD_TIMERS, min_ms, max_ms)


def held_timers(session):
    """How many timers are held now."""
    return session.script("return window.__heldTimers ? window.__heldTimers.timers.size : 0;")


def release_timers(session):
    """Runs the held timers, in the order they were set, and lets later ones run as usual."""
    return session.script("""
      const held = window.__heldTimers;
      if (!held) return 0;
      window.setTimeout = held.set;
      window.clearTimeout = held.clear;
      delete window.__heldTimers;
      const due = [...held.timers.values()];
      held.timers.clear();
      for (const run of due) run();
      return due.length;""")


def quiet_period(session, ms=1000):
    """One known period after a positive signal, before checking that nothing more happened: `ms`
    of the page's own time (a busy page runs its timers late, never early, so the ones due by then
    have run), then a call through the bridge, which the core answers only once it has carried out
    every notebook and settings call the page made before it (those run in order on one thread)."""
    session.async_script("const done = arguments[arguments.length - 1]; setTimeout(() => done(true), arguments[0]);", ms)
    assert session.invoke("get_hotkey")[0] == "ok"


def editor_element(session):
    return session.find(".notebook [contenteditable='true']")


def wait_for_note(home, predicate, timeout=15):
    deadline = time.time() + timeout
    while time.time() < deadline:
        notes = note_files(home)
        if predicate(notes):
            return notes
        time.sleep(0.02)
    raise AssertionError(f"notes on disk never matched: {note_files(home)!r}")


def inline_text(content):
    """The text of inline content, link texts included."""
    return "".join(part.get("text", "") + (inline_text(part["content"]) if isinstance(part.get("content"), list) else "")
                   for part in content if isinstance(part, dict))


def block_texts(blocks):
    out = []
    for block in blocks:
        content = block.get("content")
        if isinstance(content, list):
            out.append(inline_text(content))
        out.extend(block_texts(block.get("children") or []))
    return out

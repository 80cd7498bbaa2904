"""brimnote-dispatch as a running process, the loopback stand-in service and a private keyring."""
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time

import pytest


def build_path(*parts):
    build = os.environ.get("BRIMNOTE_BUILD")
    path = os.path.join(build, *parts) if build else ""
    if not build or not os.path.exists(path):
        pytest.skip(f"BRIMNOTE_BUILD holds no {'/'.join(parts)}")
    return path


def base_env(home, **extra):
    """A clean environment with `home` as HOME: no keyring, no proxy, no display."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("XDG_", "DBUS_", "APPDATA", "BRIMNOTE_")) and "proxy" not in k.lower()}
    env.update({"HOME": home})
    env.update(extra)
    return env


def lines_into(stream, sink):
    for line in stream:
        sink.put(line.rstrip("\n"))
    sink.put(None)


class Dispatch:
    """brimnote-dispatch kept running: a command line in, its answer lines out as they come."""

    def __init__(self, env, program=None):
        self.proc = subprocess.Popen([program or build_path("tools", "brimnote-dispatch")], env=env, text=True, bufsize=1,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.lines = queue.Queue()
        threading.Thread(target=lines_into, args=(self.proc.stdout, self.lines), daemon=True).start()

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def answer(self, timeout=30):
        line = self.lines.get(timeout=timeout)
        assert line is not None, "brimnote-dispatch ended"
        return line

    def call(self, line, timeout=30):
        self.send(line)
        return self.answer(timeout)

    def finish(self, timeout=60):
        """Ends the input; the answers still to come."""
        self.proc.stdin.close()
        self.proc.wait(timeout=timeout)
        rest = []
        while True:
            line = self.lines.get(timeout=5)
            if line is None:
                return rest
            rest.append(line)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def home():
    path = tempfile.mkdtemp(prefix="brimnote-dispatch-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


class Standin:
    """The loopback stand-in of the service; the sign-in codes it "sends" arrive in `codes`, and with
    "--log-requests" the bearer token of every signed call in `bearers`, as (path, token)."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([build_path("tools", "standin", "brimnote-standin"), "--port", "0", *args],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        first = self.proc.stdout.readline().split()
        assert len(first) == 2 and first[0] == "listening", first
        self.base = first[1]
        self.codes = {}
        self.bearers = []
        self.cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split()
            if len(parts) == 3 and parts[0] in ("code", "bearer"):
                with self.cond:
                    if parts[0] == "code":
                        self.codes.setdefault(parts[1], []).append(parts[2])
                    else:
                        self.bearers.append((parts[1], parts[2]))
                    self.cond.notify_all()

    def code_for(self, email, count=1):
        """The `count`-th code sent to `email`."""
        with self.cond:
            assert self.cond.wait_for(lambda: len(self.codes.get(email, [])) >= count, timeout=10), email
            return self.codes[email][count - 1]

    def signed_since(self, since, path):
        """The signed calls logged after the first `since`, once one to `path` is among them: the
        stand-in logs a call before it answers it, but the line may still be on its way here when
        the answer has arrived."""
        with self.cond:
            arrived = self.cond.wait_for(lambda: any(p == path for p, _ in self.bearers[since:]), timeout=30)
            assert arrived, f"no signed call to {path} arrived"
            return self.bearers[since:]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


@pytest.fixture(scope="module")
def standin():
    service = Standin()
    yield service
    service.stop()


@pytest.fixture
def logged_standin():
    """A stand-in of its own for one test that logs the bearer token of every call."""
    service = Standin("--log-requests")
    yield service
    service.stop()


class Keyring:
    """A private session bus with an unlocked gnome-keyring (its default keyring made at start, with
    the password "pw"). No display: an unlock prompt it is asked for cannot show, and ends as a
    dismissed one does."""

    def __init__(self, home):
        self.env = base_env(home)
        self.login = os.path.join(home, ".local", "share", "keyrings", "login.keyring")
        self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                     "--address=unix:tmpdir=" + tempfile.gettempdir()],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=self.env)
        self.address = self.bus.stdout.readline().strip()
        self.daemon = None
        self.start(unlocked=True)

    def start(self, unlocked):
        """Starts the daemon: with the password given, the login keyring is unlocked (and made when
        there is none); without, it stays locked, as after a restart of the desktop's daemon."""
        self.daemon = subprocess.Popen(["gnome-keyring-daemon", "--unlock" if unlocked else "--start", "--foreground",
                                        "--components=secrets"],
                                       env={**self.env, "DBUS_SESSION_BUS_ADDRESS": self.address},
                                       stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if unlocked:
            self.daemon.stdin.write(b"pw")
        self.daemon.stdin.close()
        # Ready once it answers for the secrets service on the bus and has its default keyring.
        deadline = time.time() + 20
        while not (self._owns_name(self.env) and os.path.exists(self.login)):
            if time.time() > deadline or self.daemon.poll() is not None:
                self.stop()
                raise RuntimeError("gnome-keyring-daemon did not start")
            time.sleep(0.05)

    def restart(self, unlocked):
        self.daemon.terminate()
        self.daemon.wait(timeout=10)
        deadline = time.time() + 20
        while self._owns_name(self.env):
            assert time.time() < deadline, "the keyring daemon did not let go of its name"
            time.sleep(0.05)
        self.start(unlocked)

    def _owns_name(self, env):
        answer = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                 "string:org.freedesktop.secrets"],
                                env={**env, "DBUS_SESSION_BUS_ADDRESS": self.address}, capture_output=True, text=True)
        return "boolean true" in answer.stdout

    def stop(self):
        for proc in (self.daemon, self.bus):
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


@pytest.fixture
def keyring(home):
    if not shutil.which("gnome-keyring-daemon") or not shutil.which("dbus-daemon"):
        pytest.skip("needs dbus-daemon and gnome-keyring-daemon")
    ring = Keyring(home)
    yield ring
    ring.stop()

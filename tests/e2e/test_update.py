"""The whole self-update against the real program: a test build of the current version, installed
under a temporary HOME, finds a newer build on a loopback HTTPS manifest server, downloads, verifies
and installs it over its own file, and restarts into it."""
import http.server
import json
import os
import shutil
import ssl
import subprocess
import threading
import time

import pytest

from conftest import App, app_env, sign_in
from test_consent_capture import START, STOP, wait_idle, wait_listening
from webdriver import Driver, WebDriverError
from xwindow import app_windows, process_ended, wait_until, window_pid

PLATFORM = "linux-x86_64"


def update_builds():
    names = ["BRIMNOTE_E2E_UPDATE", "BRIMNOTE_E2E_CURRENT", "BRIMNOTE_E2E_NEXT"]
    values = [os.environ.get(n) for n in names]
    if not all(values) or not all(os.path.exists(v) for v in values):
        pytest.skip("the update test builds are not there")
    return values


def version_of(exe):
    return subprocess.run([exe, "--version"], capture_output=True, text=True, timeout=20).stdout.strip()


class ManifestServer:
    """Serves files from memory over HTTPS on a port the system chooses; the test builds learn it
    from BRIMNOTE_E2E_UPDATE_PORT when they start."""

    def __init__(self, folder):
        self.files = {}
        self.hits = []
        self.hold = {}  # path -> seconds to wait before answering
        cert, key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True)
        files, hits, hold = self.files, self.hits, self.hold

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                time.sleep(hold.get(self.path, 0))
                body = files.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return f"https://127.0.0.1:{self.port}{path}"

    def publish(self, version, package_bytes, signature):
        self.files["/pkg"] = package_bytes
        manifest = {"version": version, "notes": "Test release",
                    "platforms": {PLATFORM: {"url": self.url("/pkg"), "signature": signature}}}
        self.files["/downloads/latest.json"] = json.dumps(manifest).encode()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def sign(key, path, trusted_comment):
    sig = path + ".minisig"
    subprocess.run(["minisign", "-S", "-s", key, "-x", sig, "-t", trusted_comment, "-m", path],
                   check=True, capture_output=True)
    with open(sig) as f:
        return f.read()


@pytest.fixture
def update_setup(display, home, monkeypatch):
    folder, current, nxt = update_builds()
    server = ManifestServer(folder)
    # Every program the test starts (and each one a restart starts) takes the port from here.
    monkeypatch.setenv("BRIMNOTE_E2E_UPDATE_PORT", str(server.port))
    installed = os.path.join(home, ".local", "bin", "quorvane-brimnote")
    os.makedirs(os.path.dirname(installed))
    shutil.copy2(current, installed)
    yield {"folder": folder, "server": server, "installed": installed, "current": current, "next": nxt,
           "current_version": version_of(current).split()[-1], "next_version": version_of(nxt).split()[-1]}
    server.stop()


class Program:
    def __init__(self, display, home, exe):
        self.driver = Driver(app_env(display, home))
        self.session = self.driver.new_session(exe)
        self.session.wait_for("return typeof window.__brimnoteEmit === 'function';")

    def close(self):
        self.session.close()
        self.driver.stop()


@pytest.fixture
def program(display, home):
    started = []

    def start(exe):
        p = Program(display, home, exe)
        started.append(p)
        return p

    yield start
    for p in started:
        p.close()


def lasting_new_processes(exe, home, old_pids):
    """Processes from `exe` that are not in `old_pids` and still run from it a moment later: a child
    the old process forks (for the new file's --version check) runs the old program's file until it
    execs, which only takes moments."""
    first = [p for p in processes_running(exe, home) if p not in old_pids]
    if not first:
        return []
    time.sleep(0.5)
    return [p for p in processes_running(exe, home) if p in first]


def processes_running(exe, home):
    """Ids of our own processes started from the file `exe` with this HOME."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe") != exe:
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if f"HOME={home}".encode() in f.read().split(b"\0"):
                    found.append(int(pid))
        except OSError:
            pass
    return found


def test_update_installs_and_restarts_into_the_new_version(update_setup, program, home, display):
    s = update_setup
    package = os.path.join(home, "package")
    shutil.copy2(s["next"], package)
    with open(package, "rb") as f:
        package_bytes = f.read()
    signature = sign(os.path.join(s["folder"], "test.key"), package,
                     f"version:{s['next_version']} platform:{PLATFORM}")
    s["server"].publish(s["next_version"], package_bytes, signature)
    assert s["next_version"] != s["current_version"]

    app = program(s["installed"])
    kind, found = app.session.invoke("plugin:updater|check")
    assert kind == "ok", found
    assert found["version"] == s["next_version"]
    assert found["currentVersion"] == s["current_version"]

    # The download runs off the window's thread: while the server holds the package back, the page
    # still gets its scripts run, and the install has not answered yet.
    s["server"].hold["/pkg"] = 3
    app.session.script(
        "window.__settled = false;"
        "window.__install = window.webkit.messageHandlers.brimnote.postMessage("
        "{cmd: 'plugin:updater|download_and_install', args: {}});"
        "window.__install.finally(() => { window.__settled = true; });")
    assert app.session.script("return window.__settled;") is False
    result = app.session.async_script(
        "const done = arguments[0]; window.__install.then(r => done(r), e => done(String(e)));", timeout=60)
    assert result == {"ok": True, "value": "null"}, result

    assert version_of(s["installed"]) == f"Quorvane Brimnote {s['next_version']}"
    assert version_of(s["installed"] + ".old") == f"Quorvane Brimnote {s['current_version']}"
    assert sorted(os.listdir(os.path.dirname(s["installed"]))) == ["quorvane-brimnote", "quorvane-brimnote.old"]

    # Restart: the new process runs from the program's path, which now holds the new version.
    # restart_app never answers: the page goes away with the process.
    try:
        app.session.script("window.webkit.messageHandlers.brimnote.postMessage({cmd: 'restart_app', args: {}}); return 0;")
    except WebDriverError:
        pass
    deadline = time.time() + 20
    pids = []
    while time.time() < deadline and not pids:
        pids = lasting_new_processes(s["installed"], home, [])
        time.sleep(0.2)
    try:
        assert pids, "no new process started from the installed file"
    finally:
        for pid in pids:
            os.kill(pid, 15)


BANNER = "A new version of Brimnote is ready."
# The banner's text and its button as [label, disabled, tooltip], or None without a banner.
BANNER_STATE = """
const row = [...document.querySelectorAll('main.app [role=status]')]
  .find(r => r.textContent.includes('A new version of Brimnote is ready.'));
if (!row) return null;
const b = row.querySelector('button');
return [row.querySelector('span').textContent, b.textContent, b.disabled, b.title];"""
RESTART = "Restart to update"
CAPTURE_TOOLTIP = "Stop listening first — restarting would end the capture."


@pytest.fixture
def signed_in_program(display, home, standin):
    """The installed test build, signed in through the stand-in, on its main layout."""
    started = []

    def start(exe, **extra_env):
        sign_in(display, home, standin, "dana@harbour.example")
        app = App(display, home, binary=exe, BRIMNOTE_API_BASE=standin.base, **extra_env)
        started.append(app)
        app.session.wait_for("return !!document.querySelector('main.app .topbar');")
        return app

    yield start
    for app in started:
        app.close()


def publish_signed(s, home, key, version=None):
    version = version or s["next_version"]
    package = os.path.join(home, "package")
    shutil.copy2(s["next"], package)
    with open(package, "rb") as f:
        package_bytes = f.read()
    s["server"].publish(version, package_bytes, sign(key, package, f"version:{version} platform:{PLATFORM}"))


def banner_button(session):
    return session.find("main.app [role=status] button")


def test_the_banner_restarts_into_the_new_version(update_setup, signed_in_program, home, display):
    s = update_setup
    publish_signed(s, home, os.path.join(s["folder"], "test.key"))
    app = signed_in_program(s["installed"])
    s_ = app.session
    assert s_.wait_for(BANNER_STATE) == [BANNER, RESTART, False, ""]
    # The banner sits above the top bar of the main layout.
    assert s_.script("const row = document.querySelector('main.app [role=status]');"
                     "return row.compareDocumentPosition(document.querySelector('main.app .topbar'))"
                     " === Node.DOCUMENT_POSITION_FOLLOWING;") is True
    old_pids = processes_running(s["installed"], home)
    assert len(old_pids) == 1

    # While the server holds the package back, the button says what is going on.
    s["server"].hold["/pkg"] = 2
    s_.click(banner_button(s_))
    assert s_.wait_for(f"const st = (() => {{{BANNER_STATE}}})(); return st && st[1] === 'Updating…' && st;") \
        == [BANNER, "Updating…", True, ""]

    # The old process ends only once a new one from the program's path has its window up.
    new_pid = wait_until(lambda: lasting_new_processes(s["installed"], home, old_pids),
                         timeout=60, what="a new process from the installed file")[0]
    try:
        wait_until(lambda: process_ended(old_pids[0]), what="the old process to end")
        wait_until(lambda: any(window_pid(display, w) == new_pid for w in app_windows(display)),
                   what="the new process's window")
        assert version_of(s["installed"]) == f"Quorvane Brimnote {s['next_version']}"
        assert version_of(s["installed"] + ".old") == f"Quorvane Brimnote {s['current_version']}"
        assert sorted(os.listdir(os.path.dirname(s["installed"]))) == ["quorvane-brimnote", "quorvane-brimnote.old"]
    finally:
        os.kill(new_pid, 15)
        wait_until(lambda: process_ended(new_pid), what="the new process to end")


def test_a_package_signed_by_another_key_is_not_installed(update_setup, signed_in_program, home):
    s = update_setup
    other = os.path.join(home, "other")
    os.makedirs(other)
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(other, "k.pub"), "-s", os.path.join(other, "k.key")],
                   check=True, capture_output=True)
    publish_signed(s, home, os.path.join(other, "k.key"))
    with open(s["installed"], "rb") as f:
        before = f.read()

    app = signed_in_program(s["installed"])
    s_ = app.session
    assert s_.wait_for(BANNER_STATE) == [BANNER, RESTART, False, ""]
    s_.script("window.__labels = [];"
              "new MutationObserver(() => { const b = document.querySelector('main.app [role=status] button');"
              " if (b) window.__labels.push(b.textContent); })"
              ".observe(document.querySelector('main.app'), {subtree: true, childList: true, characterData: true});")
    s_.click(banner_button(s_))
    s_.wait_for("return window.__labels.includes('Updating…') && window.__labels.at(-1) === 'Restart to update';")
    # The banner stays, and its button can be clicked again.
    assert s_.script(BANNER_STATE) == [BANNER, RESTART, False, ""]
    with open(s["installed"], "rb") as f:
        assert f.read() == before
    assert os.listdir(os.path.dirname(s["installed"])) == ["quorvane-brimnote"]
    assert "/pkg" not in s["server"].hits  # refused before any download
    assert len(processes_running(s["installed"], home)) == 1

    # What the button met, as the bridge tells it.
    kind, error = s_.invoke("plugin:updater|download_and_install")
    assert kind == "err" and "signed with another key" in error


@pytest.mark.parametrize("offered", ["same", "older"])
def test_no_update_for_the_same_or_an_older_version(update_setup, signed_in_program, offered):
    s = update_setup
    major, minor, patch = map(int, s["current_version"].split("."))
    version = s["current_version"] if offered == "same" else f"{major}.{minor}.{patch - 1}" if patch else f"{major}.{minor - 1}.9"
    s["server"].publish(version, b"unused", "unused")
    app = signed_in_program(s["installed"])
    s_ = app.session
    wait_until(lambda: "/downloads/latest.json" in s["server"].hits, what="the start-up check")
    assert s_.invoke("plugin:updater|check") == ("ok", None)
    # A newer version shows its banner within moments of the answer (the tests above): none comes.
    deadline = time.time() + 1
    while time.time() < deadline:
        assert s_.script(BANNER_STATE) is None
        time.sleep(0.1)
    assert s_.invoke("plugin:updater|download_and_install") == ("err", "no newer version is available")


def test_the_button_waits_while_a_capture_runs(update_setup, signed_in_program, home, pulse, stt):
    s = update_setup
    publish_signed(s, home, os.path.join(s["folder"], "test.key"))
    with open(s["installed"], "rb") as f:
        before = f.read()
    app = signed_in_program(s["installed"], TZ="Australia/Melbourne", **pulse.env, **stt.env)
    s_ = app.session
    assert s_.wait_for(BANNER_STATE) == [BANNER, RESTART, False, ""]

    s_.click(s_.find(START))
    wait_listening(s_)
    assert s_.script(BANNER_STATE) == [BANNER, RESTART, True, CAPTURE_TOOLTIP]
    s_.click(banner_button(s_))  # a disabled button does nothing
    assert "/pkg" not in s["server"].hits

    pulse.speak("The budget is approved.")
    s_.click(s_.find(STOP))
    wait_idle(s_)
    # Once the capture and its transcript are done, the button is free again.
    assert s_.wait_for(f"const st = (() => {{{BANNER_STATE}}})(); return st && !st[2] && st;") \
        == [BANNER, RESTART, False, ""]
    with open(s["installed"], "rb") as f:
        assert f.read() == before

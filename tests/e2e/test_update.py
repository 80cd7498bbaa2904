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

from conftest import app_env
from webdriver import Driver, WebDriverError

PLATFORM = "linux-x86_64"


def update_builds():
    names = ["BRIMNOTE_E2E_UPDATE", "BRIMNOTE_E2E_UPDATE_PORT", "BRIMNOTE_E2E_CURRENT", "BRIMNOTE_E2E_NEXT"]
    values = [os.environ.get(n) for n in names]
    if not all(values) or not all(os.path.exists(v) for v in (values[0], values[2], values[3])):
        pytest.skip("the update test builds are not there")
    return values[0], int(values[1]), values[2], values[3]


def version_of(exe):
    return subprocess.run([exe, "--version"], capture_output=True, text=True, timeout=20).stdout.strip()


class ManifestServer:
    """Serves files from memory over HTTPS on the port the test builds were made for."""

    def __init__(self, folder, port):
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

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = port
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
def update_setup(display, home):
    folder, port, current, nxt = update_builds()
    server = ManifestServer(folder, port)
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
        pids = processes_running(s["installed"], home)
        time.sleep(0.2)
    try:
        assert pids, "no new process started from the installed file"
    finally:
        for pid in pids:
            os.kill(pid, 15)


def test_a_package_signed_by_another_key_is_not_installed(update_setup, program, home):
    s = update_setup
    other = os.path.join(home, "other")
    os.makedirs(other)
    subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(other, "k.pub"), "-s", os.path.join(other, "k.key")],
                   check=True, capture_output=True)
    package = os.path.join(home, "package")
    shutil.copy2(s["next"], package)
    with open(package, "rb") as f:
        package_bytes = f.read()
    signature = sign(os.path.join(other, "k.key"), package, f"version:{s['next_version']} platform:{PLATFORM}")
    s["server"].publish(s["next_version"], package_bytes, signature)
    with open(s["installed"], "rb") as f:
        before = f.read()

    app = program(s["installed"])
    assert app.session.invoke("plugin:updater|check")[0] == "ok"
    kind, error = app.session.invoke("plugin:updater|download_and_install")
    assert kind == "err"
    assert "signed with another key" in error
    with open(s["installed"], "rb") as f:
        assert f.read() == before
    assert os.listdir(os.path.dirname(s["installed"])) == ["quorvane-brimnote"]
    assert "/pkg" not in s["server"].hits  # refused before any download


@pytest.mark.parametrize("offered", ["same", "older"])
def test_no_update_for_the_same_or_an_older_version(update_setup, program, offered):
    s = update_setup
    major, minor, patch = map(int, s["current_version"].split("."))
    version = s["current_version"] if offered == "same" else f"{major}.{minor}.{patch - 1}" if patch else f"{major}.{minor - 1}.9"
    s["server"].publish(version, b"unused", "unused")
    app = program(s["installed"])
    assert app.session.invoke("plugin:updater|check") == ("ok", None)
    assert app.session.invoke("plugin:updater|download_and_install") == ("err", "no newer version is available")
    assert "/downloads/latest.json" in s["server"].hits

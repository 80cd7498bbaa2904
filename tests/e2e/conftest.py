"""Fixtures for end-to-end tests of the real program: Xvfb, a temporary HOME, WebKitWebDriver."""
import os
import shutil
import subprocess
import tempfile
import time

import pytest

from webdriver import Driver

HERE = os.path.dirname(os.path.abspath(__file__))


def program_path():
    exe = os.environ.get("BRIMNOTE_EXE")
    if not exe or not os.path.exists(exe):
        pytest.skip("BRIMNOTE_EXE does not name the built program")
    return exe


@pytest.fixture(scope="session")
def display():
    """One Xvfb server for the whole run; its number is chosen by the server itself."""
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    yield ":" + number.decode().strip()
    proc.terminate()
    proc.wait(10)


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


class App:
    """The real program, started by WebKitWebDriver; `session` drives its one window."""

    def __init__(self, display, home, **extra_env):
        self.env = app_env(display, home, **extra_env)
        self.driver = Driver(self.env)
        self.session = self.driver.new_session(program_path())
        # The page's shell module is ready once it has installed the event entry point.
        self.session.wait_for("return typeof window.__brimnoteEmit === 'function';")

    def close(self):
        self.session.close()
        self.driver.stop()


@pytest.fixture
def start_app(display, home):
    apps = []

    def start(**extra_env):
        app = App(display, home, **extra_env)
        apps.append(app)
        return app

    yield start
    for app in apps:
        app.close()


def xdotool(display, *args):
    return subprocess.run(["xdotool", *args], env={**os.environ, "DISPLAY": display},
                          capture_output=True, text=True, timeout=20)

"""The program's X window as a window manager sees it: finding it, its process, asking it to close."""
import ctypes
import ctypes.util
import os
import subprocess
import time

TITLE = "^Quorvane Brimnote$"


def _run(display, *args):
    return subprocess.run(list(args), env={**os.environ, "DISPLAY": display}, capture_output=True, text=True,
                          timeout=20)


def app_windows(display):
    """The program's top-level windows (by title), as X ids."""
    return [int(w) for w in _run(display, "xdotool", "search", "--name", TITLE).stdout.split()]


def only_app_window(display, timeout=20):
    """The program's one window, once a window of an earlier test has gone."""
    return wait_until(lambda: len(app_windows(display)) == 1 and app_windows(display), timeout,
                      "the program's one window")[0]


def window_pid(display, window):
    out = _run(display, "xprop", "-id", str(window), "_NET_WM_PID").stdout
    return int(out.split("=")[1]) if "=" in out else None


def focused_window(display):
    out = _run(display, "xdotool", "getwindowfocus").stdout.strip()
    return int(out) if out else None


def focus_other_window(display):
    """Opens a small window of another program and gives it the focus, as a user switching away
    would; returns its process (end it when done)."""
    proc = subprocess.Popen(["xmessage", "-name", "brimnote-other", "other window"],
                            env={**os.environ, "DISPLAY": display},
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 10
    while time.time() < deadline:
        ids = _run(display, "xdotool", "search", "--classname", "brimnote-other").stdout.split()
        if ids:
            _run(display, "xdotool", "windowactivate", "--sync", ids[0])
            if focused_window(display) in [int(i) for i in ids]:
                break
        time.sleep(0.1)
    return proc


def wait_until(predicate, timeout=20, what="condition"):
    deadline = time.time() + timeout
    while time.time() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def process_ended(pid):
    """True once `pid` has ended (a zombie counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except (FileNotFoundError, ProcessLookupError):
        # Gone before the open, or between the open and the read.
        return True


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def request_close(display, window):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    conn = x11.XOpenDisplay(display.encode())
    if not conn:
        raise RuntimeError(f"cannot open display {display}")
    try:
        event = _Event()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = window
        event.xclient.message_type = x11.XInternAtom(conn, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(conn, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        x11.XSendEvent(conn, window, 0, 0, ctypes.byref(event))
        x11.XFlush(conn)
    finally:
        x11.XCloseDisplay(conn)

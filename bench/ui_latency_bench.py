#!/usr/bin/python3
"""Two latencies of the real program as the user meets them, under Xvfb, with the loopback
stand-in service and a signed-in account:

- start-up to the main layout on screen: from process start until the screen shows the enabled
  Start button of the main layout; the floor is the first paint of the empty WebKitGTK window;
- a keystroke in the editor to the note's file on disk: from the key event (XTest) until the note's
  file holds the typed text; the floor is the autosave's quiet period of 600 ms.

Screen pixels are read with XGetImage, keys sent with XTest (both through ctypes), so neither
measurement pays for a WebDriver. Prints medians and the ratios against the floors.
"""
import ctypes
import json
import os
import statistics
import subprocess
import sys
import time

from benchlib import bench_home, use_build
import conftest  # the tests' stand-in service and sign-in helpers
from webdriver import end_process

RUNS = int(os.environ.get("BENCH_RUNS", "5"))
KEYS = int(os.environ.get("BENCH_KEYS", "8"))
WIDTH, HEIGHT = 1320, 800
QUIET_MS = 600



class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """Reads pixels of the root window and sends keys and clicks through XTest."""

    def __init__(self, display):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XDestroyImage = None
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.dpy = self.x.XOpenDisplay(display.encode())
        self.root = self.x.XDefaultRootWindow(self.dpy)

    def row(self, x, y, width):
        """The pixels of one row as (r, g, b) tuples."""
        img = self.x.XGetImage(self.dpy, self.root, x, y, width, 1, 0xFFFFFFFF, 2)
        data = img.contents.data
        pixels = [(data[i * 4 + 2], data[i * 4 + 1], data[i * 4]) for i in range(width)]
        self.x.XFree(ctypes.cast(img.contents.data, ctypes.c_void_p))
        self.x.XFree(ctypes.cast(img, ctypes.c_void_p))
        return pixels

    def click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 1, 0)
        self.xtst.XTestFakeButtonEvent(self.dpy, 1, 0, 0)
        self.x.XSync(self.dpy, 0)

    def key(self, char):
        code = self.x.XKeysymToKeycode(self.dpy, ord(char))
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x.XSync(self.dpy, 0)


def accent(p):
    return abs(p[0] - 0x10) < 24 and abs(p[1] - 0xB9) < 24 and abs(p[2] - 0x81) < 24


def wait_pixels(screen, y, x0, width, test, start, timeout=30):
    while time.monotonic() - start < timeout:
        if any(test(p) for p in screen.row(x0, y, width)):
            return time.monotonic() - start
        time.sleep(0.001)
    return float("nan")


def note_text(path):
    try:
        with open(path) as f:
            return json.load(f).get("title", "")
    except (OSError, ValueError):
        return None


def main():
    build = use_build(sys.argv[1] if len(sys.argv) > 1 else "build")
    xvfb, display = conftest.start_xvfb(f"{WIDTH}x{HEIGHT}x24")
    screen = Screen(display)
    standin = conftest.Standin()
    home = bench_home()
    conftest.sign_in(display, home, standin, "bench@harbour.example")
    env = conftest.app_env(display, home, BRIMNOTE_API_BASE=standin.base, TZ="Australia/Melbourne")

    # The floor: the empty window's page (white) first on screen.
    floor = []
    for _ in range(RUNS):
        start = time.monotonic()
        proc = subprocess.Popen([os.path.join(build, "bench", "empty_window"), standin.base + "/floor"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        floor.append(wait_pixels(screen, HEIGHT // 2, WIDTH // 2 - 20, 40, lambda p: p == (255, 255, 255), start))
        end_process(proc)
        time.sleep(0.3)

    layout, keystrokes = [], []
    notes = os.path.join(home, "qv-brimnote", "notes")
    for run in range(RUNS):
        start = time.monotonic()
        proc = subprocess.Popen([os.path.join(build, "quorvane-brimnote")], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The enabled Start button sits in the middle of the top bar.
        layout.append(wait_pixels(screen, 27, WIDTH // 2 - 40, 80, accent, start))
        if run == 0:
            time.sleep(1.5)  # let the start-up's own saves settle
            (name,) = [n for n in os.listdir(notes) if n.endswith(".json")]
            path = os.path.join(notes, name)
            screen.click(440, 236)  # the empty first paragraph: right of the notes rail, under the canvas head
            time.sleep(0.5)
            typed = ""
            for i in range(KEYS):
                char = "abcdefghijklmnopqrstuvwxyz"[i % 26]
                pressed = time.monotonic()
                screen.key(char)
                want = typed + char
                while note_text(path) != want and time.monotonic() - pressed < 10:
                    time.sleep(0.0005)
                keystrokes.append(time.monotonic() - pressed)
                typed = want
                time.sleep(0.3)
        end_process(proc)
        time.sleep(0.3)
    standin.stop()
    end_process(xvfb)

    f, m, k = statistics.median(floor), statistics.median(layout), statistics.median(keystrokes)
    print(f"start-up to the main layout on screen (signed in): program {m*1000:.0f} ms, "
          f"empty window's first paint {f*1000:.0f} ms, ratio {m/f:.2f}")
    print(f"keystroke to the note's file on disk: {k*1000:.0f} ms (min {min(keystrokes)*1000:.0f}, "
          f"max {max(keystrokes)*1000:.0f}), quiet period {QUIET_MS} ms, ratio {k*1000/QUIET_MS:.2f}")


if __name__ == "__main__":
    main()

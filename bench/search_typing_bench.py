#!/usr/bin/python3
"""Typing into the search box of a heavy user's notebook, as the user meets it: the real program
under Xvfb (software rendering) with a window manager, signed in to the loopback stand-in, 3,000
meeting notes of a year (about 14 MB). The box already shows the hits of "follow-up in" (every
note), its text is selected, and a 30-character query that also matches most notes is typed over
it at 20 ms a key with real X input (XTest).

Figures, from the last key:
- to the box painted: the box on screen (read with XGetImage) reaches its final picture (the
  caret hidden); the floor is the same typing into a plain text field of the same page, styled as
  the box and placed under it in the notes rail, with no script of its own;
- the longest gap between two frames of the page (requestAnimationFrame) from before the first key
  until the hits are painted; the same for the plain field;
- to the hits painted: the notes list on screen reaches its final picture (the search waits for a
  200 ms pause in typing by design);
and `search_notes` of the query alone, through the same page's bridge. Prints medians and the ratio.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from benchlib import use_build
import conftest  # the end-to-end fixtures: the program under WebKitWebDriver, the stand-in service
from notebook_gen import write_notebook
from typing_bench import Region
from ui_latency_bench import Screen
from webdriver import end_process

NOTES = int(os.environ.get("BENCH_NOTES", "3000"))
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
KEY_MS = 20
WIDTH, HEIGHT = 1320, 800
# Every note links its meeting pack "· follow-up in" the CRM; most end with the team's usual step.
SHOWN = "follow-up in"
CLOSING = "Send the recap to everyone who attended"
QUERY = "send the recap to everyone who"
POLL_GAP_S = 0.003
# The fields are read inside their rounded border: its corners show the focus ring blended with
# what lies beneath, which is drawn again with the hits.
FIELD_INSET = 6
SETTLE_S = 1.3
QUIET_S = 1.0
XK_CONTROL_L, XK_BACKSPACE = 0xFFE3, 0xFF08

BOX = ".search-row .notes-search"

# A plain text field in the same page: the box's class (so its look), in the notes rail under the box,
# no handlers. Neither field shows its caret: the caret is drawn again at times of its own (it
# blinks), and the figure is the typed text.
PLAIN_FIELD = """
const style = document.createElement('style');
style.textContent = '.notes-search { caret-color: transparent !important; }';
document.head.appendChild(style);
const field = document.createElement('input');
field.type = 'text';
field.className = 'notes-search bench-plain-field';
field.style.width = '100%';
const row = document.createElement('div');
row.appendChild(field);
document.querySelector('.notesrail-top').appendChild(row);
return true;
"""

RECT = """
const r = document.querySelector(arguments[0]).getBoundingClientRect();
return [r.left, r.top, r.width, r.height];
"""

FRAMES_START = """
window.__benchFrames = [];
window.__benchFramesOn = true;
const tick = (t) => { window.__benchFrames.push(t); if (window.__benchFramesOn) requestAnimationFrame(tick); };
requestAnimationFrame(tick);
return performance.now();
"""

FRAMES_STOP = """
window.__benchFramesOn = false;
return window.__benchFrames;
"""

NEXT_FRAME = """
const done = arguments[arguments.length - 1];
requestAnimationFrame(() => setTimeout(() => done(true), 0));
"""

NATIVE = """
const done = arguments[arguments.length - 1];
(async () => {
  const times = [];
  let hits = 0;
  for (let i = 0; i < arguments[1]; i++) {
    const t0 = performance.now();
    const r = await window.webkit.messageHandlers.brimnote.postMessage({cmd: 'search_notes', args: {query: arguments[0]}});
    times.push(performance.now() - t0);
    hits = JSON.parse(r.value).length;
  }
  done([times, hits]);
})();
"""


def keysym(screen, sym, down):
    code = screen.x.XKeysymToKeycode(screen.dpy, sym)
    screen.xtst.XTestFakeKeyEvent(screen.dpy, code, 1 if down else 0, 0)


def select_all(screen):
    keysym(screen, XK_CONTROL_L, True)
    keysym(screen, ord("a"), True)
    keysym(screen, ord("a"), False)
    keysym(screen, XK_CONTROL_L, False)
    screen.x.XSync(screen.dpy, 0)


def type_burst(screen, text):
    """Types `text` a key every KEY_MS ms; returns (time of the first key, time of the last key)."""
    start = time.monotonic()
    for i, char in enumerate(text):
        while time.monotonic() < start + i * KEY_MS / 1000:
            time.sleep(0.0005)
        screen.key(char)
    return start, time.monotonic()


def settled_at(regions, last, done):
    """Polls the regions until `done()` (run beside the polling) has returned and none has changed for
    QUIET_S since; for each, the time after `last` at which it first showed one of its final
    pictures (the caret blinks: either phase)."""
    finished = threading.Event()
    failure = []

    def wait():
        try:
            done()
        except Exception as e:  # noqa: BLE001 - handed to the caller below
            failure.append(e)
        finished.set()

    threading.Thread(target=wait, daemon=True).start()
    seen = [[] for _ in regions]
    changed = time.monotonic()
    # The last two distinct pictures of each region: a blinking caret alternates between two, so
    # only a picture that is neither counts as a change.
    recent = [[] for _ in regions]
    while not (finished.is_set() and time.monotonic() - changed >= QUIET_S) and time.monotonic() - last < 120:
        now = time.monotonic()
        for i, region in enumerate(regions):
            digest = region.digest()
            seen[i].append((now, digest))
            if digest not in recent[i]:
                changed = now
            if not recent[i] or recent[i][-1] != digest:
                recent[i] = (recent[i] + [digest])[-2:]
        time.sleep(POLL_GAP_S)
    if failure:
        raise failure[0]
    out = []
    for i, region in enumerate(regions):
        final = set()
        end = time.monotonic()
        while time.monotonic() - end < SETTLE_S:
            final.add(region.digest())
            time.sleep(0.01)
        out.append(next((t for t, d in seen[i] if d in final and t >= last), float("nan")) - last)
    return out


def longest_gap(frames):
    return max((b - a for a, b in zip(frames, frames[1:])), default=float("nan"))


def log(text):
    print(text, file=sys.stderr, flush=True)


def main():
    use_build(sys.argv[1] if len(sys.argv) > 1 else "build")
    xvfb, display = conftest.start_xvfb(f"{WIDTH + 200}x{HEIGHT + 200}x24")
    wm = conftest.start_window_manager(display)
    standin = conftest.Standin()
    home = tempfile.mkdtemp(prefix="brimnote-bench-")
    app = None
    try:
        conftest.sign_in(display, home, standin, "bench@harbour.example")
        write_notebook(home, NOTES, closing=CLOSING)
        app = conftest.App(display, home, BRIMNOTE_API_BASE=standin.base)
        figures = measure_all(app.session, display, Screen(display))
    finally:
        if app:
            app.close()
        standin.stop()
        end_process(wm)
        end_process(xvfb)
    folder = os.path.join(home, "qv-brimnote", "notes")
    size_mb = sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder)) / 1e6
    shutil.rmtree(home, ignore_errors=True)
    report(size_mb, *figures)


def measure_all(s, display, screen):
    s.set_window_rect(WIDTH, HEIGHT)
    s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", 120)
    s.wait_for("return document.querySelectorAll('.notes-list .note-item').length > 0;", 120)
    window = conftest.xdotool(display, "search", "--name", "^Quorvane Brimnote$").stdout.split()[0]
    conftest.xdotool(display, "windowactivate", "--sync", window)
    conftest.xdotool(display, "windowfocus", "--sync", window)
    # Let the start-up's own work (first save, service loads) go by.
    time.sleep(3)
    # The window's place on the screen, to turn page points into screen points.
    info = subprocess.run(["xwininfo", "-id", window], env={**os.environ, "DISPLAY": display},
                          capture_output=True, text=True).stdout
    ox, oy = (int(info.split(f"Absolute upper-left {axis}:")[1].split()[0]) for axis in "XY")
    s.script(PLAIN_FIELD)
    _, shown_hits = s.async_script(NATIVE, SHOWN, 1, timeout=120)
    _, hits = s.async_script(NATIVE, QUERY, 1, timeout=120)

    def region(css, inset=0):
        x, y, w, h = s.script(RECT, css)
        return Region(screen, ox + int(x) + inset, oy + int(y) + inset, int(w) - 2 * inset, int(h) - 2 * inset)

    def click(css):
        x, y, w, h = s.script(RECT, css)
        screen.click(ox + int(x + w / 2), oy + int(y + h / 2))
        time.sleep(0.3)

    def show_broad_hits():
        """The box holds SHOWN with its hits on screen, all of its text selected."""
        click(BOX)
        select_all(screen)
        for char in SHOWN:
            screen.key(char)
        s.wait_for("return document.querySelector(arguments[0]).value === arguments[1] && "
                   "document.querySelector('.search-view .notes-group')?.textContent === arguments[2];",
                   120, BOX, SHOWN, f"{shown_hits} matches")
        time.sleep(1.5)
        click(BOX)
        select_all(screen)
        time.sleep(0.3)

    def measure(target, regions, done):
        s.script(FRAMES_START)
        time.sleep(0.3)
        first, last = type_burst(screen, QUERY)
        times = settled_at(regions, last, done)
        frames = s.script(FRAMES_STOP)
        assert s.script("return document.querySelector(arguments[0]).value;", target) == QUERY
        return times, longest_gap(frames)

    def typed(target, count=None):
        """Waits until the page holds the typed query (and, in the box, shows its `count` hits), and
        has drawn a frame since."""
        def done():
            s.wait_for("return document.querySelector(arguments[0]).value === arguments[1] && (arguments[2] === null || "
                       "document.querySelector('.search-view .notes-group')?.textContent === arguments[2]);",
                       120, target, QUERY, count)
            s.async_script(NEXT_FRAME, timeout=120)
        return done

    box_paint, plain_paint, hits_paint, box_gap, plain_gap = [], [], [], [], []
    for run in range(RUNS):
        log(f"run {run + 1} of {RUNS}")
        show_broad_hits()
        (box_t, hits_t), gap = measure(BOX, [region(BOX, FIELD_INSET), region(".notes-list")], typed(BOX, f"{hits} matches"))
        box_paint.append(box_t)
        hits_paint.append(hits_t)
        box_gap.append(gap)
        assert s.script("return document.querySelector('.search-view .notes-group').textContent;") == f"{hits} matches"

        show_broad_hits()
        click(".bench-plain-field")
        select_all(screen)
        (plain_t,), gap = measure(".bench-plain-field", [region(".bench-plain-field", FIELD_INSET)], typed(".bench-plain-field"))
        plain_paint.append(plain_t)
        plain_gap.append(gap)

    native, native_hits = s.async_script(NATIVE, QUERY, RUNS, timeout=120)
    return hits, box_paint, plain_paint, hits_paint, box_gap, plain_gap, native, native_hits


def report(size_mb, hits, box_paint, plain_paint, hits_paint, box_gap, plain_gap, native, native_hits):
    ms = lambda values: ", ".join(f"{v * 1000:.0f}" for v in values)
    bp, pp = statistics.median(box_paint), statistics.median(plain_paint)
    print(f"search box over {NOTES} notes ({size_mb:.1f} MB), {len(QUERY)} keys at {KEY_MS} ms typed over the "
          f"selected \"{SHOWN}\" and its hits, last key to the box painted: box {bp * 1000:.0f} ms (runs {ms(box_paint)}), "
          f"plain text field {pp * 1000:.0f} ms (runs {ms(plain_paint)}); ratio {bp / pp:.2f} (goal <= 1.3)")
    print(f"  longest frame gap from before the first key to the hits painted: {statistics.median(box_gap):.0f} ms "
          f"(runs {', '.join(f'{v:.0f}' for v in box_gap)}; goal < 100); typing into the plain field "
          f"{statistics.median(plain_gap):.0f} ms")
    print(f"  last key to the {hits} hits painted: {statistics.median(hits_paint) * 1000:.0f} ms "
          f"(runs {ms(hits_paint)}), of which the 200 ms pause before searching; "
          f"search_notes alone {statistics.median(native):.0f} ms for {native_hits} hits")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Typing into a long note in a large notebook, as the user meets it: the real program under Xvfb
(software rendering) with a window manager, signed in to the loopback stand-in, 10,000 notes, the
open note 300 blocks long. 200 characters are typed at 20 ms a key with real X input (XTest) at the
end of a block near the top of the note.

Two figures, each from the last key:
- to the text painted: the canvas on screen around the typed block (read with XGetImage) reaches
  its final picture (either phase of the blinking caret);
- to the file written: the note's file holds all the typed text (the autosave waits 600 ms).

The floor is the same typing into a plain contenteditable page in the same web view, holding the
same 300 blocks, whose own script saves through the same command 600 ms after the last input.
Prints medians and the ratios against the floor.
"""
import hashlib
import json
import os
import statistics
import sys
import time

from benchlib import bench_home, use_build
import conftest  # the end-to-end fixtures: the program under WebKitWebDriver, the stand-in service
from ui_latency_bench import Screen
from webdriver import end_process

NOTES = int(os.environ.get("BENCH_NOTES", "10000"))
BLOCKS = int(os.environ.get("BENCH_BLOCKS", "300"))
KEYS = int(os.environ.get("BENCH_KEYS", "200"))
KEY_MS = 20
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
WIDTH, HEIGHT = 1320, 800
TARGET_BLOCK = 4
# The screen is read in a band around the typed block (200 keys wrap to three lines), a grab every
# few ms: whole-canvas grabs back to back made the X server itself the bottleneck of both pages.
BAND_ABOVE_PX = 40
BAND_PX = 240
POLL_GAP_S = 0.003
WORDS = "the quick brown fox jumps over a lazy dog while we take notes "
BIG_ID = "typing-bench-note"


def block_text(i):
    return f"Line {i} of the meeting notes, with enough words to wrap like real prose does in a note"


def big_blocks():
    blocks = []
    for i in range(BLOCKS):
        kind = "heading" if i % 25 == 0 else "bulletListItem" if i % 7 == 3 else "paragraph"
        block = {"type": kind, "content": [{"type": "text", "text": block_text(i), "styles": {}}], "children": []}
        if kind == "heading":
            block["props"] = {"level": 2}
        blocks.append(block)
    return blocks


# The floor page: the same blocks as plain elements in one contenteditable, placed where the
# editor's text is, and the same quiet-period save through the same command.
FLOOR_PAGE = """
const blocks = arguments[0], box = arguments[1];
document.head.replaceChildren();
document.body.replaceChildren();
document.documentElement.style.background = '#0b0e14';
const area = document.createElement('div');
area.contentEditable = 'true';
Object.assign(area.style, {position: 'absolute', left: box[0] + 'px', top: box[1] + 'px', width: box[2] + 'px',
  height: box[3] + 'px', overflowY: 'auto', color: '#e6e9ef', font: '16px sans-serif', lineHeight: '1.5',
  outline: 'none', padding: '0 10px'});
for (const b of blocks) {
  const el = document.createElement(b.type === 'heading' ? 'h2' : b.type === 'bulletListItem' ? 'li' : 'p');
  el.textContent = b.content[0].text;
  el.style.margin = '3px 0';
  area.appendChild(el);
}
document.body.appendChild(area);
let timer = null;
area.addEventListener('input', () => {
  clearTimeout(timer);
  timer = setTimeout(() => {
    const saved = [...area.children].map((e) => ({type: 'paragraph', content: [{type: 'text', text: e.textContent, styles: {}}]}));
    window.webkit.messageHandlers.brimnote.postMessage({cmd: 'save_note',
      args: {id: 'typing-floor', title: 'Floor', blocks: JSON.stringify(saved)}});
  }, 600);
});
return true;
"""

TARGET_END = """
const target = arguments[0];
const el = target === null ? null : document.querySelectorAll(target)[arguments[1]];
if (!el) return null;
const range = document.createRange();
range.selectNodeContents(el);
const rects = range.getClientRects();
const last = rects[rects.length - 1];
return [last.right - 2, last.top + last.height / 2];
"""


class Region:
    """A rectangle of the screen, hashed."""

    def __init__(self, screen, x, y, w, h):
        import ctypes
        self.ctypes = ctypes
        self.screen, self.x, self.y, self.w, self.h = screen, x, y, w, h

    def digest(self):
        s, c = self.screen, self.ctypes
        img = s.x.XGetImage(s.dpy, s.root, self.x, self.y, self.w, self.h, 0xFFFFFFFF, 2)
        data = c.string_at(img.contents.data, img.contents.bytes_per_line * self.h)
        s.x.XFree(c.cast(img.contents.data, c.c_void_p))
        s.x.XFree(c.cast(img, c.c_void_p))
        return hashlib.blake2b(data, digest_size=16).digest()


def type_burst(screen, text):
    """Types `text` a key every KEY_MS ms; returns the time of the last key."""
    start = time.monotonic()
    for i, char in enumerate(text):
        while time.monotonic() < start + i * KEY_MS / 1000:
            time.sleep(0.0005)
        screen.key(char)
    return time.monotonic()


def measure(screen, region, text, file_path, timeout_s=90):
    """(last key to final picture, last key to the file holding `text`) in seconds."""
    last = type_burst(screen, text)
    seen = []
    written = None
    needle = json.dumps(text)[1:-1].encode()
    # Until the save has come (every key has been taken by then) and a second more.
    while time.monotonic() - last < timeout_s and (written is None or time.monotonic() - written < 1.0):
        seen.append((time.monotonic(), region.digest()))
        # Back-to-back grabs would keep the X server from taking the page's own paints.
        time.sleep(POLL_GAP_S)
        if written is None:
            try:
                with open(file_path, "rb") as f:
                    if needle in f.read():
                        written = time.monotonic()
            except OSError:
                pass
    # The final picture: what the screen shows once everything has settled (caret on or off).
    final = set()
    end = time.monotonic()
    while time.monotonic() - end < 1.3:
        final.add(region.digest())
        time.sleep(0.01)
    painted = next((t for t, d in seen if d in final), float("nan"))
    return painted - last, (written - last) if written else float("nan")


def burst_text(run):
    text = (f" run{run} " + WORDS * 4)[:KEYS]
    return text


def main():
    use_build(sys.argv[1] if len(sys.argv) > 1 else "build")
    # Room around the window for the window manager's frame.
    xvfb, display = conftest.start_xvfb(f"{WIDTH + 200}x{HEIGHT + 200}x24")
    wm = conftest.start_window_manager(display)
    screen = Screen(display)
    standin = conftest.Standin()
    home = bench_home()
    conftest.sign_in(display, home, standin, "bench@harbour.example")
    env = conftest.app_env(display, home, BRIMNOTE_API_BASE=standin.base)
    lines = [f'save_note {{"id":"bench-{i:05d}","title":"Note {i}","blocks":"[]"}}' for i in range(NOTES - 1)]
    conftest.dispatch(env, *lines)
    big = big_blocks()
    conftest.dispatch(env, "save_note " + json.dumps({"id": BIG_ID, "title": "Long note", "blocks": json.dumps(big)}))
    notes_dir = os.path.join(home, "qv-brimnote", "notes")

    app = conftest.App(display, home, BRIMNOTE_API_BASE=standin.base)
    s = app.session
    s.set_window_rect(WIDTH, HEIGHT)
    s.wait_for("return document.querySelector('.notebook')?.innerText.includes(arguments[0]);", 120, block_text(BLOCKS - 1))
    window = conftest.xdotool(display, "search", "--name", "^Quorvane Brimnote$").stdout.split()[0]
    conftest.xdotool(display, "windowactivate", "--sync", window)
    time.sleep(2)
    # The window's position on the screen, to turn page points into screen points.
    geometry = conftest.xdotool(display, "getwindowgeometry", window).stdout
    ox, oy = (int(v) for v in geometry.split("Position: ")[1].split()[0].split(","))
    canvas = s.script("const r = document.querySelector('.canvas .notebook').getBoundingClientRect();"
                      "return [r.left, r.top, r.width, r.height];")
    top = oy + int(canvas[1])
    bottom = min(top + int(canvas[3]), HEIGHT + 200)

    def place_caret(css):
        """Clicks at the end of the target block; returns the band of the canvas its typed lines land in."""
        x, y = s.script(TARGET_END, css, TARGET_BLOCK)
        screen.click(ox + int(x), oy + int(y))
        time.sleep(0.5)
        band_top = max(top, oy + int(y) - BAND_ABOVE_PX)
        return Region(screen, ox + int(canvas[0]), band_top, int(canvas[2]), min(BAND_PX, bottom - band_top))

    editor_paint, editor_file = [], []
    for run in range(RUNS):
        region = place_caret(".notebook .bn-block-content .bn-inline-content")
        painted, written = measure(screen, region, burst_text(run), os.path.join(notes_dir, BIG_ID + ".json"))
        editor_paint.append(painted)
        editor_file.append(written)
        time.sleep(1)

    s.script(FLOOR_PAGE, big, canvas)
    time.sleep(1)
    floor_paint, floor_file = [], []
    for run in range(RUNS):
        region = place_caret("[contenteditable] > *")
        painted, written = measure(screen, region, burst_text(run), os.path.join(notes_dir, "typing-floor.json"))
        floor_paint.append(painted)
        floor_file.append(written)
        time.sleep(1)

    app.close()
    standin.stop()
    end_process(wm)
    end_process(xvfb)

    ep, fp = statistics.median(editor_paint), statistics.median(floor_paint)
    ef, ff = statistics.median(editor_file), statistics.median(floor_file)
    print(f"typing {KEYS} keys at {KEY_MS} ms into a note of {BLOCKS} blocks among {NOTES} notes, last key to "
          f"text painted: editor {ep*1000:.0f} ms (runs {', '.join(f'{v*1000:.0f}' for v in editor_paint)}), "
          f"plain contenteditable {fp*1000:.0f} ms (runs {', '.join(f'{v*1000:.0f}' for v in floor_paint)}); "
          f"ratio {ep/fp:.2f}")
    print(f"typing {KEYS} keys at {KEY_MS} ms into a note of {BLOCKS} blocks among {NOTES} notes, last key to "
          f"file written: editor {ef*1000:.0f} ms, plain contenteditable with the same 600 ms save "
          f"{ff*1000:.0f} ms; ratio {ef/ff:.2f}")


if __name__ == "__main__":
    main()

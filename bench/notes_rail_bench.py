#!/usr/bin/python3
"""The notes rail with 10,000 notes in the real program (Xvfb, WebKitWebDriver, stand-in service,
signed in):

- scrolling: the whole list from top to bottom, a step per frame, with the frame times and the
  most rows drawn at once;
- first paint after start: from the start-up's list_notes request until the frame after the rail
  received the list (the page's own user-timing marks), against list_notes alone on a cold
  per-file cache (a fresh brimnote-dispatch, less the same process answering get_hotkey);
- a renamed note's new title on screen: from the rename's Enter until the rail has painted the new
  title (rename_note, the list reloaded, the rail drawn again);
- the reference: the same commands alone through the page's bridge (rename_note, then list_notes
  with its reply parsed), measured in the same page.

Both are timed inside the page, so WebDriver's own latency is not counted. Prints medians and the
ratio (the UI may add at most half again).
"""
import os
import statistics
import sys
import time

from benchlib import signed_in_window, use_build
import conftest  # the end-to-end fixtures: the program under WebKitWebDriver, the stand-in service

NOTES = int(os.environ.get("BENCH_NOTES", "10000"))
RUNS = int(os.environ.get("BENCH_RUNS", "7"))
STARTS = int(os.environ.get("BENCH_STARTS", "5"))
SCROLL_STEP_PX = 400

MARKS = """
const at = (name) => { const m = performance.getEntriesByName(name); return m.length ? m[0].startTime : null; };
const painted = at('notes-rail-painted');
if (painted === null) return null;
return [painted - at('notes-list-requested'), painted,
        document.querySelectorAll('.notes-list .note-item').length];
"""


SCROLL = """
const done = arguments[arguments.length - 1];
const list = document.querySelector('.notes-list');
list.scrollTop = 0;
await new Promise((r) => requestAnimationFrame(r));
const frames = [];
let rows = 0;
let last = performance.now();
while (list.scrollTop + list.clientHeight < list.scrollHeight - 1) {
  list.scrollTop += arguments[0];
  await new Promise((r) => requestAnimationFrame(r));
  const now = performance.now();
  frames.push(now - last);
  last = now;
  rows = Math.max(rows, list.querySelectorAll('.note-item').length);
}
done([frames, rows]);
"""


def timed_dispatch(env, line):
    start = time.perf_counter()
    out = conftest.dispatch(env, line)
    elapsed = (time.perf_counter() - start) * 1000
    assert len(out) == 1 and out[0].startswith("ok "), out[:1]
    return elapsed


def first_paint(display, home, standin, env):
    """Medians of (list request to rail painted, page start to rail painted, native cold list)."""
    ui, page, native = [], [], []
    for _ in range(STARTS):
        app = conftest.App(display, home, BRIMNOTE_API_BASE=standin.base)
        s = app.session
        deadline = time.monotonic() + 120
        while True:
            marks = s.script(MARKS)
            if marks is not None:
                break
            assert time.monotonic() < deadline, "the rail never painted"
            time.sleep(0.05)
        app.close()
        ui.append(marks[0])
        page.append(marks[1])
        assert marks[2] > 0, marks
        native.append(timed_dispatch(env, "list_notes {}") - timed_dispatch(env, "get_hotkey {}"))
    return statistics.median(ui), statistics.median(page), statistics.median(native)

UI_RENAME = """
const done = arguments[arguments.length - 1];
const name = arguments[0];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const row = document.querySelector('.notes-list .note-item');
row.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 20, clientY: 200}));
await sleep(30);
[...document.querySelectorAll('.note-ctx-item')].find((b) => b.textContent === 'Rename').click();
await sleep(30);
const input = document.querySelector('.note-rename-input');
Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, name);
input.dispatchEvent(new Event('input', {bubbles: true}));
await sleep(30);
const start = performance.now();
input.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));
const shown = () => [...document.querySelectorAll('.notes-list .note-title')].some((t) => t.textContent === name);
while (!shown()) await new Promise((r) => requestAnimationFrame(r));
// The frame that shows it.
await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
done([performance.now() - start, document.querySelectorAll('.notes-list .note-item').length]);
"""

NATIVE_RENAME = """
const done = arguments[arguments.length - 1];
const post = (cmd, args) => window.webkit.messageHandlers.brimnote.postMessage({cmd, args});
const first = JSON.parse((await post('list_notes', {})).value)[0];
const start = performance.now();
await post('rename_note', {id: first.id, title: arguments[0]});
const listed = JSON.parse((await post('list_notes', {})).value);
done([performance.now() - start, listed.length]);
"""


def main():
    use_build(sys.argv[1] if len(sys.argv) > 1 else "build")
    xvfb, display, standin, home = signed_in_window()
    env = conftest.app_env(display, home, BRIMNOTE_API_BASE=standin.base)
    lines = [f'save_note {{"id":"bench-{i:05d}","title":"Note {i}","blocks":"[]"}}' for i in range(NOTES)]
    conftest.dispatch(env, *lines)

    fp_ui, fp_page, fp_native = first_paint(display, home, standin, env)

    app = conftest.App(display, home, BRIMNOTE_API_BASE=standin.base)
    s = app.session
    s.wait_for("return document.querySelectorAll('.notes-list .note-item').length > 0;", timeout=120)
    # Let the start-up's own save of the opened note go by.
    time.sleep(2)
    ui, native, rows = [], [], 0
    for run in range(RUNS):
        ms, rows = s.async_script(UI_RENAME, f"Renamed in the rail {run}", timeout=120)
        ui.append(ms)
        ms, listed = s.async_script(NATIVE_RENAME, f"Renamed by command {run}", timeout=120)
        native.append(ms)
        assert listed >= NOTES, listed
        # The page's list follows the command's rename before the next round.
        s.wait_for("return [...document.querySelectorAll('.notes-list .note-title')].length > 0;")
        time.sleep(0.2)
    s.set_timeouts(script=600_000)
    frames, most_rows = s.async_script(SCROLL, SCROLL_STEP_PX, timeout=600)
    app.close()
    standin.stop()
    xvfb.terminate()
    xvfb.wait()

    print(f"notes rail with {NOTES} notes, first paint after start: list_notes requested to rail painted "
          f"{fp_ui:.0f} ms (page start to rail painted {fp_page:.0f} ms); list_notes alone, cold "
          f"{fp_native:.0f} ms; ratio {fp_ui / fp_native:.2f}")
    frames.sort()
    print(f"notes rail with {NOTES} notes, scrolled top to bottom {SCROLL_STEP_PX} px a frame: frame median "
          f"{statistics.median(frames):.0f} ms, 95th percentile {frames[int(len(frames) * 0.95)]:.0f} ms, "
          f"longest {frames[-1]:.0f} ms over {len(frames)} frames; at most {most_rows} rows drawn")
    u, n = statistics.median(ui), statistics.median(native)
    print(f"notes rail with {NOTES} notes: rename to the new title painted {u:.0f} ms "
          f"(rows drawn {rows}); rename_note + list_notes alone {n:.0f} ms; ratio {u / n:.2f}")


if __name__ == "__main__":
    main()

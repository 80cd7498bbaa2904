#!/usr/bin/python3
"""A search keystroke to its hits on screen, in the real program with 10,000 notes, against the
`search_notes` command alone measured through the same page's bridge in the same run.

The keystroke is one input event that puts the word into the empty search box (as a paste does);
"on screen" is the first animation frame after the count heading shows the query's hits. The search waits for a 200 ms pause in typing by design;
the figure compared is the time after that pause. Prints medians and their ratio.
"""
import json
import os
import random
import shutil
import statistics
import sys
import tempfile

from benchlib import use_build
import conftest  # the end-to-end fixtures: the program under WebKitWebDriver, the stand-in service
from webdriver import end_process

NOTES = int(os.environ.get("BENCH_NOTES", "10000"))
RUNS = int(os.environ.get("BENCH_RUNS", "9"))
WORD = "quokka"
PAUSE_MS = 200


WORDS = ("budget renewal roadmap meeting client project quote follow call action owner review team "
         "timeline scope risk decision launch pricing contract discount invoice hiring design").split()


def note_line(i, rng):
    text = " ".join(rng.choice(WORDS) for _ in range(60))
    if i % 100 == 0:
        text += f" the {WORD} was mentioned"
    blocks = [{"type": "paragraph", "content": [{"type": "text", "text": text, "styles": {}}], "children": []}]
    return "save_note " + json.dumps({"id": f"n-{i:05d}", "title": f"Note {i}", "blocks": json.dumps(blocks)})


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

TYPED = """
const done = arguments[arguments.length - 1];
const [word, runs, hits] = [arguments[0], arguments[1], arguments[2]];
const box = document.querySelector('.search-row .notes-search');
const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
const type = (v) => { setValue.call(box, v); box.dispatchEvent(new Event('input', {bubbles: true})); };
const heading = () => document.querySelector('.search-view .notes-group')?.textContent;
const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
(async () => {
  const times = [];
  const parts = [];
  const frames = [];
  for (let i = 0; i < runs; i++) {
    type('');
    await frame();
    await new Promise((r) => setTimeout(r, 300));
    const t0 = performance.now();
    await new Promise((resolve) => {
      const seen = () => heading() === hits + ' matches';
      const observer = new MutationObserver(() => { if (seen()) { observer.disconnect(); resolve(); } });
      observer.observe(document.querySelector('.notesrail'), {subtree: true, childList: true, characterData: true});
      type(word);
      if (seen()) { observer.disconnect(); resolve(); }
    });
    const shown = performance.now();
    await frame();
    times.push(performance.now() - t0);
    frames.push(performance.now() - shown);
    // How long a bare 200 ms timer takes on this page right now.
    const p0 = performance.now();
    await new Promise((r) => setTimeout(r, 200));
    parts.push(performance.now() - p0);
  }
  type('');
  done([times, parts, frames]);
})();
"""


def main():
    use_build(sys.argv[1] if len(sys.argv) > 1 else "build")
    xvfb, display = conftest.start_xvfb("1320x800x24")
    standin = conftest.Standin()
    home = tempfile.mkdtemp(prefix="brimnote-bench-")
    try:
        conftest.sign_in(display, home, standin, "bench@harbour.example")
        env = conftest.app_env(display, home, BRIMNOTE_API_BASE=standin.base)
        rng = random.Random(7)
        conftest.dispatch(env, *(note_line(i, rng) for i in range(NOTES)))
        app = conftest.App(display, home, BRIMNOTE_API_BASE=standin.base)
        s = app.session
        s.wait_for("return !!document.querySelector('.search-row .notes-search');", 60)
        s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", 60)
        # Alternate the two so that both see the same state of the machine and the file cache.
        native, typed, parts, frames, hits = [], [], [], [], 0
        for _ in range(RUNS):
            times, hits = s.async_script(NATIVE, WORD, 1, timeout=120)
            native += times
            times, split, painted = s.async_script(TYPED, WORD, 1, hits, timeout=120)
            typed += times
            parts += split
            frames += painted
        app.close()
    finally:
        standin.stop()
        end_process(xvfb)
        shutil.rmtree(home, ignore_errors=True)

    n, t = statistics.median(native), statistics.median(typed)
    after = t - PAUSE_MS
    print(f"search keystroke to {hits} hits on screen, {NOTES} notes: {t:.0f} ms "
          f"(of which the {PAUSE_MS} ms typing pause), after the pause {after:.0f} ms; "
          f"search_notes alone {n:.0f} ms; ratio {after / n:.2f} (target <= 1.5)")
    timer, frame = statistics.median(parts), statistics.median(frames)
    in_page = statistics.median(a - b for a, b in zip(typed, frames)) - timer
    print(f"  a bare {PAUSE_MS} ms timer took {timer:.0f} ms on the page; waiting for the next frame after the hits "
          f"are in the page took {frame:.0f} ms; after the pause to the hits in the page {in_page:.0f} ms, "
          f"ratio {in_page / n:.2f}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Big notes in the editor, in the real program (Xvfb, WebKitWebDriver, the stand-in service,
signed in): for notes of 0.25, 0.5, 1, 2 and 4 MB of meeting notes (headings, paragraphs, bullet,
numbered and check lists, about 120 characters a block),

- open: the note is clicked in the notes rail; timed until its last block is on screen;
- insert: a clean-notes reply of that size (the stand-in's fuse repeats the transcript, so the
  transcript is set to the notes first) is added to an empty note with "Add to note"; timed until
  its last block is on screen, and until the note's file holds it.

Each prints the longest gap between two frames of the page from the click until a second after
the note was saved (the open note is saved again once its autosave has waited), the longest until
the note was on screen, and the total time.
Goal: no gap over 1 s up to 1 MB, growing no faster than the size beyond it.

BENCH_SIZES sets the sizes in MB (default 0.25,0.5,1,2,4); BENCH_STEP_S each step's deadline.
"""
import json
import os
import sys
import time

from benchlib import Deadline, StepFailed, run_steps, signed_in_window, use_build
import conftest  # the end-to-end fixtures: the program under WebKitWebDriver, the stand-in service
from big_text import GAP_SINCE, MB, WATCH_FRAMES, as_document, as_markdown, blocks_of, end_marker

SIZES = [float(n) for n in os.environ.get("BENCH_SIZES", "0.25,0.5,1,2,4").split(",")]
STEP_S = float(os.environ.get("BENCH_STEP_S", "600"))
GOAL_GAP_S = 1.0


# Clicks `target` (a CSS selector, or [selector, text] for the element with that text), then waits
# until the last block of the note reads `marker`. Returns [click time, time shown, longest frame
# gap until then] in page time.
# Gives up at the deadline, so that a step that failed leaves nothing running in the page.
CLICK_UNTIL_SHOWN = """
const done = arguments[arguments.length - 1];
const [target, marker, limitMs] = arguments;
const until = performance.now() + limitMs;
const el = Array.isArray(target)
  ? [...document.querySelectorAll(target[0])].find((e) => e.textContent.includes(target[1]))
  : document.querySelector(target);
if (!el) return done(['err', 'nothing to click: ' + JSON.stringify(target)]);
window.__frameGap.longest = 0;
window.__frameGap.last = performance.now();
const t0 = performance.now();
el.click();
// The editor keeps an empty paragraph after the last block.
const shown = () => {
  const blocks = document.querySelector('.notebook .ProseMirror > .bn-block-group');
  let block = blocks && blocks.lastElementChild;
  for (let i = 0; block && i < 2; i++, block = block.previousElementSibling)
    if (block.textContent === marker) return true;
  return false;
};
while (!shown()) {
  if (performance.now() > until) return done(['err', 'the note never showed its last block']);
  await new Promise((r) => setTimeout(r, 20));
}
const f = window.__frameGap, now = performance.now();
done(['ok', [t0, now, Math.max(f.longest, now - f.last)]]);
"""

SET_FIELD = """
const el = document.querySelector(arguments[0]);
Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(el, arguments[1]);
el.dispatchEvent(new Event('input', {bubbles: true}));
"""


def note_text_length(path):
    try:
        with open(path) as f:
            note = json.load(f)
    except (OSError, ValueError):
        return -1
    return sum(map(len, conftest.block_texts(note.get("blocks") or [])))


class Bench:
    def __init__(self, s, home):
        self.s, self.home = s, home
        self.notes = os.path.join(home, "qv-brimnote", "notes")

    def click_until_shown(self, target, marker, deadline):
        left = deadline.left()
        outcome, result = self.s.async_script(CLICK_UNTIL_SHOWN, target, marker, left * 1000, timeout=left + 5)
        if outcome != "ok":
            raise StepFailed(result)
        return result

    def open_note(self, size_mb, deadline):
        s = self.s
        title = f"Notes of {size_mb:g} MB"
        t0, shown, gap_shown = self.click_until_shown([".notes-list .note-item", title], end_marker(size_mb), deadline)
        # The opened note is saved once more when its autosave has waited: the gap covers that save.
        path = os.path.join(self.notes, f"big-{size_mb:g}.json")
        before = os.stat(path).st_mtime_ns
        while os.stat(path).st_mtime_ns == before:
            deadline.check("the opened note was never saved again")
            time.sleep(0.05)
        time.sleep(1)
        gap = s.script(GAP_SINCE)
        return gap / 1000, (shown - t0) / 1000, gap_shown / 1000

    def insert_reply(self, size_mb, markdown, deadline):
        s = self.s
        count = len(os.listdir(self.notes))
        s.script("document.querySelector('.new-note-btn').click();")
        while len(os.listdir(self.notes)) == count:
            deadline.check("no new note was made")
            time.sleep(0.05)
        # The new note's own autosave, so the fuse sends its empty note as the scratch text.
        time.sleep(1.5)
        s.script("document.querySelector('#rail-tab-transcript').click();")
        s.wait_for("return !!document.querySelector('.transcript-edit');", deadline.left())
        s.script(SET_FIELD, ".transcript-edit", markdown)
        s.script("document.querySelector('.topbar .actions .btn.ghost').click();")
        s.wait_for("return !!document.querySelector('.clean-notes') && "
                   "document.querySelector('.topbar .actions .btn.ghost').textContent === 'Fuse notes';",
                   deadline.left())
        started = time.monotonic()
        t0, shown, gap_shown = self.click_until_shown([".panel-actions .btn", "Add to note"], end_marker(size_mb), deadline)
        want = int(size_mb * MB)
        while True:
            newest = max((os.path.join(self.notes, n) for n in os.listdir(self.notes)), key=os.path.getmtime)
            if note_text_length(newest) >= want:
                break
            deadline.check("the note's file never held the reply")
            time.sleep(0.05)
        saved = time.monotonic() - started
        time.sleep(1)
        gap = s.script(GAP_SINCE)
        # The transcript box is emptied so that it does not hold megabytes through the next step.
        s.script("document.querySelector('#rail-tab-transcript').click();")
        s.wait_for("return !!document.querySelector('.transcript-edit');", deadline.left())
        s.script(SET_FIELD, ".transcript-edit", "")
        return gap / 1000, (shown - t0) / 1000, gap_shown / 1000, saved


def main():
    use_build(sys.argv[1] if len(sys.argv) > 1 else "build")
    xvfb, display, standin, home = signed_in_window()
    env = conftest.app_env(display, home, BRIMNOTE_API_BASE=standin.base)
    texts = {}
    for size in SIZES:
        blocks = blocks_of(size)
        texts[size] = (len(blocks), as_markdown(blocks))
        doc = json.dumps(as_document(blocks, f"b{size:g}"), separators=(",", ":"))
        line = "save_note " + json.dumps({"id": f"big-{size:g}", "title": f"Notes of {size:g} MB", "blocks": doc})
        out = conftest.dispatch(env, line)
        assert out == ["ok null"], out[:1]
    # A small note saved last opens first.
    conftest.dispatch(env, 'save_note {"id":"small","title":"Small note","blocks":"[]"}')
    app = conftest.App(display, home, BRIMNOTE_API_BASE=standin.base)
    s = app.session
    results = []
    try:
        s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", timeout=60)
        s.wait_for("return document.querySelectorAll('.notes-list .note-item').length >= arguments[0];", 60,
                   len(SIZES) + 1)
        s.script(WATCH_FRAMES)
        time.sleep(2)
        bench = Bench(s, home)
        steps = []
        for size in SIZES:
            steps.append((f"open a {size:g} MB note", lambda d, size=size: bench.open_note(size, d)))
        for size in SIZES:
            steps.append((f"add a {size:g} MB reply", lambda d, size=size: bench.insert_reply(size, texts[size][1], d)))
        results = run_steps(steps, STEP_S)
    finally:
        app.close()
        standin.stop()
        conftest.end_process(xvfb)

    failed = 0
    for (name, outcome), size in zip(results, SIZES + SIZES):
        blocks = texts[size][0]
        if isinstance(outcome, str):
            print(f"big text, {name} ({blocks:,} blocks): FAILED: {outcome}")
            failed += 1
            continue
        gap, shown, gap_shown = outcome[0], outcome[1], outcome[2]
        line = (f"big text, {name} ({blocks:,} blocks): longest frame gap {gap:.2f} s ({gap_shown:.2f} s until on "
                f"screen), on screen in {shown:.2f} s")
        if len(outcome) > 3:
            line += f", saved in {outcome[3]:.2f} s"
        if size <= 1:
            line += f" (goal: gap under {GOAL_GAP_S:g} s)"
        print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

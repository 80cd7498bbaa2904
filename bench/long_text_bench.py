#!/usr/bin/python3
"""Long foreign texts in the boxes that show them whole, in the real program (Xvfb, WebKitWebDriver,
the stand-in service, signed in): the clean notes, the Ask answer, an assistant reply, and the
assistant's conversation opened again from its stored thread.

The stand-in's replies repeat what was sent (the transcript, the question, the last message), so
each text below reaches its box as a service reply. A figure is the time from the click to the
frame after the box holds the whole reply, timed inside the page; the same flow with a short text
is the reference of the same run.

- "Summary:", N blanks and "end." for N = 10k, 20k and 40k: each doubling of N may at most about
  double the time (printed as the ratio to the previous N);
- 100 KB of text of several shapes (blanks, one unbroken word, prose, short lines): each within 1 s.
  A box shows the first 100,000 characters of a text and then says how many more it holds, so a
  reply a little longer than that (the stand-in puts a few lines around what it repeats) is shown
  once that line is.

Each flow is a step with a deadline (BENCH_STEP_S, default 600 s): a step that does not end by it is
reported as failed and the next one runs.
"""
import os
import statistics
import sys
import time

from benchlib import StepFailed, run_steps, signed_in_window, use_build
import conftest  # the end-to-end fixtures: the program under WebKitWebDriver, the stand-in service

RUNS = int(os.environ.get("BENCH_RUNS", "3"))
BLANK_RUNS = [int(n) for n in os.environ.get("BENCH_BLANKS", "10000,20000,40000").split(",")]
KB100 = 100_000
STEP_S = float(os.environ.get("BENCH_STEP_S", "600"))
# What a box shows last once it holds the whole reply: its end, or the line after a cut text.
ENDS = ["end.", " more characters not shown)"]
BOXES = ("clean notes", "Ask answer", "assistant reply", "assistant reopened")


def blank_run(n):
    return "Summary:" + " " * n + "end."


SHAPES = {
    "blanks": "Summary:" + " " * (KB100 - 12) + "end.",
    "one unbroken word": "Summary:" + "x" * (KB100 - 12) + "end.",
    "prose": ("We agreed on the rollout and the budget for the next quarter. " * (KB100 // 62))[:KB100 - 4] + "end.",
    "short lines": ("a line\n" * (KB100 // 7))[:KB100 - 4] + "end.",
}

# Puts `text` into the field `selector` as typing would (React reads the input event).
SET_FIELD = """
const el = document.querySelector(arguments[0]);
const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
el.dispatchEvent(new Event('input', {bubbles: true}));
"""

# Clicks `button`, then waits until `box` holds one of the markers; the time to the frame after that.
# Gives up at the deadline (page time), so that a step that failed leaves nothing running in the page.
TIMED = """
const done = arguments[arguments.length - 1];
const [button, box, markers, before, limitMs] = arguments;
const until = performance.now() + limitMs;
const holds = () => {
  const el = [...document.querySelectorAll(box)].pop();
  return el && markers.some((m) => el.textContent.includes(m)) ? el : null;
};
const t0 = performance.now();
document.querySelector(button).click();
let el = null;
while (!(el = holds()) || document.querySelectorAll(box).length <= before) {
  if (performance.now() > until) {
    const last = [...document.querySelectorAll(box)].pop();
    return done(['timeout', last ? last.textContent.slice(-120) : 'no ' + box]);
  }
  await new Promise((r) => setTimeout(r, 0));
}
el.getBoundingClientRect();
await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
done(['ok', performance.now() - t0]);
"""


class Page:
    def __init__(self, s):
        self.s = s
        self.deadline = None

    def count(self, css):
        return self.s.script("return document.querySelectorAll(arguments[0]).length;", css)

    def wait_for(self, source, *args):
        return self.s.wait_for(source, self.deadline.left(), *args)

    def timed(self, button, box, before=0):
        left = self.deadline.left()
        outcome, result = self.s.async_script(TIMED, button, box, ENDS, before, left * 1000, timeout=left + 5)
        if outcome != "ok":
            raise StepFailed(f"{box} never showed the end of the reply; it ends in {result!r}")
        return result

    def clean_notes(self, text):
        s = self.s
        s.script("document.querySelector('#rail-tab-transcript').click();")
        self.wait_for("return !!document.querySelector('.transcript-edit');")
        s.script(SET_FIELD, ".transcript-edit", text)
        self.wait_for("return document.querySelector('.transcript-edit').value.length === arguments[0];", len(text))
        ms = self.timed(".topbar .actions .btn.ghost", ".clean-notes")
        # The transcript box itself holds the same text: emptied so that it does not stay on screen.
        s.script("document.querySelector('#rail-tab-transcript').click();")
        self.wait_for("return !!document.querySelector('.transcript-edit');")
        s.script(SET_FIELD, ".transcript-edit", "")
        return ms

    def ask(self, text):
        s = self.s
        s.script(SET_FIELD, ".search-row .notes-search", text)
        self.wait_for("return !document.querySelector('.ask-btn').disabled;")
        ms = self.timed(".ask-btn", ".ask-answer-body")
        s.script(SET_FIELD, ".search-row .notes-search", "")
        self.wait_for("return !document.querySelector('.search-view');")
        return ms

    def assistant(self, text):
        """(a reply shown, the conversation shown again when the assistant is opened)"""
        s = self.s
        s.script("document.querySelector('.speak-cta').click();")
        self.wait_for("return !!document.querySelector('.asst .asst-input');")
        s.script(SET_FIELD, ".asst-input", text)
        self.wait_for("return !document.querySelector('.asst-send').disabled;")
        reply = self.timed(".asst-send", ".asst-msg.assistant .asst-bubble")
        s.script("document.querySelector('.speak-cta').click();")
        self.wait_for("return !document.querySelector('.asst');")
        reopened = self.timed(".speak-cta", ".asst-msg.assistant .asst-bubble")
        s.script("document.querySelector('.asst-clear').click();")
        self.wait_for("return !document.querySelector('.asst-msg');")
        s.script("document.querySelector('.speak-cta').click();")
        self.wait_for("return !document.querySelector('.asst');")
        return reply, reopened

    def reset(self):
        """After a failed step: the assistant closed and the search emptied, as the steps expect."""
        s = self.s
        try:
            if s.script("return !!document.querySelector('.asst');"):
                s.script("document.querySelector('.speak-cta').click();")
            s.script(SET_FIELD, ".search-row .notes-search", "")
        except Exception as e:  # the next step reports what is still wrong
            print(f"  could not reset the page: {e}", file=sys.stderr)


def measure(page, text, deadline):
    """Medians of each box's figure for `text`."""
    page.deadline = deadline
    figures = {box: [] for box in BOXES}
    try:
        for _ in range(RUNS):
            figures["clean notes"].append(page.clean_notes(text))
            figures["Ask answer"].append(page.ask(text))
            reply, reopened = page.assistant(text)
            figures["assistant reply"].append(reply)
            figures["assistant reopened"].append(reopened)
    except BaseException:
        page.reset()
        raise
    return {box: statistics.median(values) for box, values in figures.items()}


def main():
    use_build(sys.argv[1] if len(sys.argv) > 1 else "build")
    xvfb, display, standin, home = signed_in_window()
    app = None
    try:
        app = conftest.App(display, home, BRIMNOTE_API_BASE=standin.base)
        s = app.session
        s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", timeout=60)
        # A note with text, so that Ask has a notebook to answer from.
        s.type(s.find(".notebook [contenteditable='true']"), "The rollout and the budget.")
        time.sleep(1.5)
        page = Page(s)
        wanted = os.environ.get("BENCH_SHAPES")
        chosen = [name for name in SHAPES if wanted is None or name in wanted.split(",")]
        steps = [("short text", lambda d: measure(page, "Summary: end.", d))]
        steps += [(f"{n // 1000}k blanks", lambda d, n=n: measure(page, blank_run(n), d)) for n in BLANK_RUNS]
        steps += [(f"100 KB {name}", lambda d, name=name: measure(page, SHAPES[name], d)) for name in chosen]
        results = dict(run_steps(steps, STEP_S))
    finally:
        if app:
            app.close()
        standin.stop()
        conftest.end_process(xvfb)

    failed = {name: outcome for name, outcome in results.items() if isinstance(outcome, str)}
    for name, why in failed.items():
        print(f"long text, {name}: FAILED: {why}")
    reference = results["short text"] if "short text" not in failed else None
    for box in BOXES:
        line = f"{box}: short text " + (f"{reference[box]:.0f} ms" if reference else "FAILED")
        previous = None
        for n in BLANK_RUNS:
            figures = results[f"{n // 1000}k blanks"]
            if isinstance(figures, str):
                line += f"; {n // 1000}k blanks FAILED"
                previous = None
                continue
            ms = figures[box]
            line += f"; {n // 1000}k blanks {ms:.0f} ms"
            if previous is not None:
                line += f" (x{ms / previous:.2f} for x{n / prev_n:.0f} blanks)"
            previous, prev_n = ms, n
        print(line)
    shapes = {name: results[f"100 KB {name}"] for name in chosen if f"100 KB {name}" not in failed}
    for box in BOXES if shapes else []:
        worst = max(shapes, key=lambda name: shapes[name][box])
        print(f"{box}, 100 KB: " + "; ".join(f"{name} {shapes[name][box]:.0f} ms" for name in shapes) +
              f" (slowest {worst}: {shapes[worst][box] / 1000:.2f} of the 1 s allowed)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

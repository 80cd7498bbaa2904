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
"""
import os
import statistics
import sys
import time

from benchlib import signed_in_window, use_build
import conftest  # the end-to-end fixtures: the program under WebKitWebDriver, the stand-in service

RUNS = int(os.environ.get("BENCH_RUNS", "3"))
BLANK_RUNS = [int(n) for n in os.environ.get("BENCH_BLANKS", "10000,20000,40000").split(",")]
KB100 = 100_000
# A frozen page shows as a very long figure, not as a failed run.
SCRIPT_LIMIT_S = 900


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

# Clicks `button`, then waits until `box` holds the marker; the time to the frame after that.
TIMED = """
const done = arguments[arguments.length - 1];
const [button, box, marker, before] = arguments;
const holds = () => {
  const el = [...document.querySelectorAll(box)].pop();
  return el && el.textContent.includes(marker) && el.textContent.length > 0 ? el : null;
};
const t0 = performance.now();
document.querySelector(button).click();
let el = null;
while (!(el = holds()) || document.querySelectorAll(box).length <= before)
  await new Promise((r) => setTimeout(r, 0));
el.getBoundingClientRect();
await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
done(performance.now() - t0);
"""


class Page:
    def __init__(self, s):
        self.s = s

    def count(self, css):
        return self.s.script("return document.querySelectorAll(arguments[0]).length;", css)

    def timed(self, button, box, marker, before=0):
        return self.s.async_script(TIMED, button, box, marker, before, timeout=SCRIPT_LIMIT_S)

    def clean_notes(self, text):
        s = self.s
        s.script("document.querySelector('#rail-tab-transcript').click();")
        s.wait_for("return !!document.querySelector('.transcript-edit');")
        s.script(SET_FIELD, ".transcript-edit", text)
        s.wait_for("return document.querySelector('.transcript-edit').value.length === arguments[0];", 60, len(text))
        ms = self.timed(".topbar .actions .btn.ghost", ".clean-notes", "end.")
        # The transcript box itself holds the same text: emptied so that it does not stay on screen.
        s.script("document.querySelector('#rail-tab-transcript').click();")
        s.wait_for("return !!document.querySelector('.transcript-edit');", 120)
        s.script(SET_FIELD, ".transcript-edit", "")
        return ms

    def ask(self, text):
        s = self.s
        s.script(SET_FIELD, ".search-row .notes-search", text)
        s.wait_for("return !document.querySelector('.ask-btn').disabled;")
        ms = self.timed(".ask-btn", ".ask-answer-body", "end.")
        s.script(SET_FIELD, ".search-row .notes-search", "")
        s.wait_for("return !document.querySelector('.search-view');", 120)
        return ms

    def assistant(self, text):
        """(a reply shown, the conversation shown again when the assistant is opened)"""
        s = self.s
        s.script("document.querySelector('.speak-cta').click();")
        s.wait_for("return !!document.querySelector('.asst .asst-input');")
        s.script(SET_FIELD, ".asst-input", text)
        s.wait_for("return !document.querySelector('.asst-send').disabled;")
        reply = self.timed(".asst-send", ".asst-msg.assistant .asst-bubble", "end.")
        s.script("document.querySelector('.speak-cta').click();")
        s.wait_for("return !document.querySelector('.asst');", 120)
        reopened = self.timed(".speak-cta", ".asst-msg.assistant .asst-bubble", "end.")
        s.script("document.querySelector('.asst-clear').click();")
        s.wait_for("return !document.querySelector('.asst-msg');", 120)
        s.script("document.querySelector('.speak-cta').click();")
        s.wait_for("return !document.querySelector('.asst');", 120)
        return reply, reopened


def measure(page, text):
    """Medians of each box's figure for `text`."""
    figures = {"clean notes": [], "Ask answer": [], "assistant reply": [], "assistant reopened": []}
    for _ in range(RUNS):
        figures["clean notes"].append(page.clean_notes(text))
        figures["Ask answer"].append(page.ask(text))
        reply, reopened = page.assistant(text)
        figures["assistant reply"].append(reply)
        figures["assistant reopened"].append(reopened)
    return {box: statistics.median(values) for box, values in figures.items()}


def main():
    use_build(sys.argv[1] if len(sys.argv) > 1 else "build")
    xvfb, display, standin, home = signed_in_window()
    app = conftest.App(display, home, BRIMNOTE_API_BASE=standin.base)
    s = app.session
    s.set_timeouts(script=SCRIPT_LIMIT_S * 1000)
    s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", timeout=60)
    # A note with text, so that Ask has a notebook to answer from.
    s.type(s.find(".notebook [contenteditable='true']"), "The rollout and the budget.")
    time.sleep(1.5)
    page = Page(s)

    reference = measure(page, "Summary: end.")
    runs = {n: measure(page, blank_run(n)) for n in BLANK_RUNS}
    wanted = os.environ.get("BENCH_SHAPES")
    chosen = [name for name in SHAPES if wanted is None or name in wanted.split(",")]
    shapes = {name: measure(page, SHAPES[name]) for name in chosen}
    app.close()
    standin.stop()
    xvfb.terminate()
    xvfb.wait()

    for box in reference:
        line = f"{box}: short text {reference[box]:.0f} ms"
        previous = None
        for n in BLANK_RUNS:
            ms = runs[n][box]
            line += f"; {n // 1000}k blanks {ms:.0f} ms"
            if previous is not None:
                line += f" (x{ms / previous:.2f} for x{n / prev_n:.0f} blanks)"
            previous, prev_n = ms, n
        print(line)
    for box in reference if shapes else []:
        worst = max(shapes, key=lambda name: shapes[name][box])
        print(f"{box}, 100 KB: " + "; ".join(f"{name} {shapes[name][box]:.0f} ms" for name in shapes) +
              f" (slowest {worst}: {shapes[worst][box] / 1000:.2f} of the 1 s allowed)")


if __name__ == "__main__":
    main()

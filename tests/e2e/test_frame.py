"""The main layout's frame in the real window: every slot in order with what fills it, and the
shortcuts overlay with its rows and the ways it closes."""
import time

FRAME = """
const main = document.querySelector('main.app');
const cls = (el) => el ? el.tagName.toLowerCase() + '.' + el.className : null;
return {
  rows: [...main.children].map(cls),
  actions: [...document.querySelectorAll('.topbar .actions button')].map((b) => b.textContent),
  chips: [...document.querySelectorAll('.status-right > *')].map((c) => c.textContent),
  columns: [...document.querySelectorAll('.workspace > *')].map(cls),
  tabs: [...document.querySelectorAll('.rail-tabs [role=tab]')].map((t) => [t.textContent, t.getAttribute('aria-selected')]),
  stubs: [...document.querySelectorAll('[data-stub]')].map((s) => [s.closest('aside, section, .status-right').className, s.dataset.stub]),
  canvas: [...document.querySelector('.canvas').children].map(cls),
  canvasBody: [...document.querySelector('.canvas-body').children].map(cls),
  widths: ['.notesrail', '.siderail'].map((c) => Math.round(document.querySelector(c).getBoundingClientRect().width)),
};
"""


def test_the_main_layout_shows_every_slot_in_order(signed_in_app):
    s = signed_in_app().session
    frame = s.script(FRAME)
    assert frame["rows"] == ["header.topbar", "div.statusbar", "div.consent-wrap", "div.workspace"]
    assert frame["actions"] == ["Fuse notes", "→ Send to Quorvane"]
    assert frame["chips"][0] == "Time" and frame["chips"][2:] == ["Listen: Ctrl+Alt+L", "Shortcuts"]
    assert frame["chips"][1]  # the account chip names the workspace
    assert frame["columns"] == ["aside.notesrail", "section.canvas", "aside.siderail"]
    assert frame["tabs"] == [["Transcript", "true"], ["Notes", "false"], ["Extract", "false"]]
    # The editor sits in the canvas's body, where the assistant is shown over it.
    assert frame["canvas"] == ["div.canvas-head", "div.canvas-body"]
    assert frame["canvasBody"] == ["div.notebook"]
    assert frame["widths"] == [240, 330]
    assert sorted(frame["stubs"]) == sorted([
    ])
    # The Extract tab's panel comes with its own code when first opened.
    s.click(s.find(".rail-tabs [role=tab]:nth-child(3)"))
    s.wait_for("return document.querySelector('.rail-body .panel h3')?.textContent === 'Send to Quorvane';")
    # The Time chip opens its overlay in the shared pattern.
    s.click(s.find(".status-right .hotkey-chip"))
    # Its body grows once the projects have arrived, and the centred panel moves: "×" is clicked
    # where it ends up.
    s.wait_for("return !!document.querySelector('.shortcuts-panel.time-panel .time-hours');")
    assert s.script("return document.querySelector('.time-panel h3').textContent;") == "Time"
    s.click(s.find(".time-panel .sp-close"))
    s.wait_for("return !document.querySelector('.shortcuts-overlay');")


def _pointer_click(s, x, y):
    s._call("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                               "actions": [{"type": "pointerMove", "origin": "viewport", "x": x, "y": y},
                                                           {"type": "pointerDown", "button": 0},
                                                           {"type": "pointerUp", "button": 0}]}]})


def _press(s, key):
    s._call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard",
                                               "actions": [{"type": "keyDown", "value": key},
                                                           {"type": "keyUp", "value": key}]}]})


ROWS = """
return [...document.querySelectorAll('.shortcuts-panel .sp-row, .shortcuts-panel .sp-section')].map((r) =>
  r.classList.contains('sp-section') ? ['', r.textContent] : [r.querySelector('kbd').textContent, r.querySelector('span').textContent]);
"""


def test_the_shortcuts_overlay_lists_every_row_and_closes_by_backdrop_or_x_only(signed_in_app):
    s = signed_in_app().session
    opened = "return !!document.querySelector('.shortcuts-overlay');"
    chip = s.find_all(".status-right .hotkey-chip")[-1]
    s.click(chip)
    s.wait_for(opened)
    assert s.script("return document.querySelector('.shortcuts-panel h3').textContent;") == "Keyboard shortcuts"
    assert s.script(ROWS) == [
        ["Ctrl+Alt+L", "Start / stop listening — works anywhere, even outside the app"],
        ["Ctrl+Shift+F", "Fuse the transcript + your notes into clean notes"],
        ["Ctrl+Shift+D", "Send to Quorvane"],
        ["", "In the notebook"],
        ["/", "Insert a block — heading, list, quote, code…"],
        ["#", "Heading · - bullet · 1. numbered list"],
        ["Ctrl+B", "Bold · Ctrl+I italic · Tab to indent"],
    ]
    # Escape and a click inside the panel leave it open.
    _press(s, "\ue00c")
    s.click(s.find(".shortcuts-panel .sp-section"))
    time.sleep(0.3)
    assert s.script(opened)
    # A click on the dimmed backdrop, beside the panel, closes it.
    _pointer_click(s, 8, 400)
    s.wait_for("return !document.querySelector('.shortcuts-overlay');")
    # And so does "×".
    s.click(chip)
    s.wait_for(opened)
    s.click(s.find(".shortcuts-panel .sp-close"))
    s.wait_for("return !document.querySelector('.shortcuts-overlay');")

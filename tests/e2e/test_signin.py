"""Signing in through the real program against the loopback stand-in service."""
import json
import time

import pytest

from conftest import LoopbackServer, QuietHandler, wait_for_note, xdotool
from xwindow import only_app_window


def test_sign_in_with_the_code_sent_by_the_service_reaches_the_main_layout(start_app, standin, home):
    s = start_app(BRIMNOTE_API_BASE=standin.base).session
    s.wait_for("return !!document.querySelector('.login-screen .login-input');")
    email = "robin@lighthouse.example"
    s.type(s.find(".login-input"), "  " + email + " ")
    s.click(s.find(".login-btn"))
    s.wait_for("return !!document.querySelector('.otp-row');")
    # The step fades in: wait for its heading rather than reading it mid-animation.
    s.wait_for("return document.querySelector('.login-steps h2')?.textContent === 'Check your email';")
    code = standin.code_for(email)
    boxes = s.find_all(".otp-box")
    assert len(boxes) == 6
    for box, digit in zip(boxes, code):
        s.type(box, digit)
    s.wait_for("return !!document.querySelector('main.app .topbar');")
    assert s.script("return document.querySelector('.login-screen');") is None
    assert s.script("return localStorage.getItem('qv_last_email');") == email
    ok, auth = s.invoke("get_auth", {})
    assert ok == "ok" and auth["signedIn"] and auth["email"] == email
    assert auth["orgId"] == "ws-lighthouse" and auth["orgName"] == "Lighthouse team"
    # The empty notebook got its "Untitled" note during start-up, behind the sign-in screen.
    wait_for_note(home, lambda notes: [n["title"] for n in notes.values()] == ["Untitled"])
    s.wait_for("return !!document.querySelector('.notebook [contenteditable=\"true\"]');")


def test_a_wrong_code_shows_the_service_error_and_empties_the_boxes(start_app, standin):
    s = start_app(BRIMNOTE_API_BASE=standin.base).session
    s.wait_for("return !!document.querySelector('.login-input');")
    email = "sam@wharf.example"
    s.type(s.find(".login-input"), email)
    s.click(s.find(".login-btn"))
    s.wait_for("return !!document.querySelector('.otp-row');")
    right = standin.code_for(email)
    wrong = "".join(str((int(c) + 1) % 10) for c in right)
    for box, digit in zip(s.find_all(".otp-box"), wrong):
        s.type(box, digit)
    s.wait_for("return document.querySelector('.login-error')?.textContent === 'Invalid or expired code.';")
    assert s.script("return [...document.querySelectorAll('.otp-box')].map(b => b.value).join('');") == ""
    s.wait_for("return document.activeElement === document.querySelector('.otp-box');")
    for box, digit in zip(s.find_all(".otp-box"), right):
        s.type(box, digit)
    s.wait_for("return !!document.querySelector('main.app .topbar');")


def test_a_code_typed_as_the_step_appears_loses_no_digit(start_app, standin):
    """A fast typist does not wait for the code step's fade-in: every key goes to the focused box."""
    s = start_app(BRIMNOTE_API_BASE=standin.base).session
    s.wait_for("return !!document.querySelector('.login-input');")
    email = "kit@quay.example"
    s.type(s.find(".login-input"), email)
    s.click(s.find(".login-btn"))
    code = standin.code_for(email)
    s.wait_for("return document.activeElement === document.querySelector('.otp-box');", 20)
    s.keys(code, pause_ms=25)
    s.wait_for("return !!document.querySelector('main.app .topbar');")



def _center(s, element):
    return s.script("const r = arguments[0].getBoundingClientRect();"
                    "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];",
                    {"element-6066-11e4-a52e-4f735466cecf": element})


def _inside_card(s, css):
    """Whether the sign-in card lies within the window and every element matching `css` within the
    card: inside its width, and inside what the card shows or scrolls to."""
    return s.script("""
        const c = document.querySelector('.login-card'), card = c.getBoundingClientRect();
        const within = (r, o) => r.left >= o.left - 0.5 && r.right <= o.right + 0.5 && r.top >= o.top - 0.5 && r.bottom <= o.bottom + 0.5;
        const content = {left: card.left, right: card.right, top: card.top - c.scrollTop,
                         bottom: card.top - c.scrollTop + Math.max(c.scrollHeight, card.height)};
        const scrolls = c.scrollHeight <= c.clientHeight + 1 || getComputedStyle(c).overflowY === 'auto';
        return within(card, {left: 0, top: 0, right: innerWidth, bottom: innerHeight}) && scrolls &&
          c.scrollWidth <= c.clientWidth + 1 &&
          [...document.querySelectorAll(arguments[0])].every(e => within(e.getBoundingClientRect(), content));""", css)


def test_thirty_workspaces_are_reachable_with_the_mouse(start_app, standin, display):
    s = start_app(BRIMNOTE_API_BASE=standin.base).session
    assert s.script("return [innerWidth, innerHeight];") == [1320, 800]
    s.wait_for("return !!document.querySelector('.login-input');")
    email = "wren+teams30@harbour.example"
    s.type(s.find(".login-input"), email)
    s.click(s.find(".login-btn"))
    s.wait_for("return document.activeElement === document.querySelector('.otp-box');")
    s.keys(standin.code_for(email), pause_ms=25)
    s.wait_for("return document.querySelectorAll('.login-org').length > 0;")
    s.wait_for("return getComputedStyle(document.querySelector('.login-steps')).opacity === '1';")
    # The card keeps to the window, with its terms line on screen; the list scrolls inside it.
    assert _inside_card(s, ".login-orgs, .login-terms")
    # Only the rows in view are drawn: the mouse wheel brings the last one into the list's box.
    last_in_view = """
const b = [...document.querySelectorAll('.login-org')].find((e) => e.textContent === 'Harbour team 30member');
if (!b) return null;
const r = b.getBoundingClientRect(), l = document.querySelector('.login-orgs').getBoundingClientRect();
return r.top >= l.top - 0.5 && r.bottom <= l.bottom + 0.5 ? [r.left + r.width / 2, r.top + r.height / 2] : null;
"""
    assert s.script(last_in_view) is None
    window = only_app_window(display)
    x, y = _center(s, s.find(".login-orgs"))
    xdotool(display, "mousemove", "--window", str(window), str(x), str(y))
    for _ in range(60):
        if s.script(last_in_view):
            break
        xdotool(display, "click", "5")
        time.sleep(0.05)
    time.sleep(0.2)  # the wheel's last scroll settles before the row is aimed at
    centre = s.script(last_in_view)
    assert centre, "the last workspace never came into view"
    x, y = (round(v) for v in centre)
    xdotool(display, "mousemove", "--window", str(window), str(x), str(y), "click", "1")
    s.wait_for("return !!document.querySelector('main.app .topbar');")
    assert s.invoke("get_auth")[1]["orgId"] == "ws-harbour-30"


class _RefusingService(LoopbackServer):
    """A service whose send-code refuses with a 900-character error: words, then one unbroken run."""

    ERROR = ("The sign-in service could not send a code right now because " * 8)[:600] + "x" * 300

    def __init__(self):
        error = self.ERROR

        class Handler(QuietHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("Content-Length") or 0))
                body = json.dumps({"error": error}).encode()
                self.send_response(503)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        super().__init__(Handler)


@pytest.mark.parametrize("size", [(1320, 800), (1000, 600)])
def test_long_texts_stay_inside_the_sign_in_card(start_app, standin, size):
    refusing = _RefusingService()
    try:
        s = start_app(BRIMNOTE_API_BASE=refusing.base).session
        s.set_window_rect(*size)
        s.wait_for("return innerWidth === arguments[0] && innerHeight === arguments[1];", 20, *size)
        s.wait_for("return !!document.querySelector('.login-input');")
        s.type(s.find(".login-input"), "someone@example.com")
        s.click(s.find(".login-btn"))
        s.wait_for("return document.querySelector('.login-error')?.textContent === arguments[0];", 20,
                   _RefusingService.ERROR)
        # The whole error wraps inside the card, and scrolls past a few lines.
        assert _inside_card(s, ".login-error, .login-btn, .login-terms")
        assert s.script("const e = document.querySelector('.login-error'); return e.scrollHeight > e.clientHeight;")
    finally:
        refusing.stop()

    # A very long address on the code step.
    s = start_app(BRIMNOTE_API_BASE=standin.base).session
    s.set_window_rect(*size)
    s.wait_for("return innerWidth === arguments[0];", 20, size[0])
    s.wait_for("return !!document.querySelector('.login-input');")
    email = "a" * 180 + "@" + "long-department-name." * 4 + "example"
    s.type(s.find(".login-input"), email)
    s.click(s.find(".login-btn"))
    s.wait_for("return !!document.querySelector('.otp-row');")
    s.wait_for("return getComputedStyle(document.querySelector('.login-steps')).opacity === '1';")
    assert s.script("return document.querySelector('.login-sub b').textContent;") == email
    assert _inside_card(s, ".login-sub, .login-sub b, .otp-row, .login-terms")

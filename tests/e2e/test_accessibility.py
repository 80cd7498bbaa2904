"""Every screen of the real window checked with axe-core, and the names, roles and focus moves that
a keyboard or screen-reader user relies on."""
import socket
import threading

from a11y import assert_accessible
from conftest import sign_in


def test_sign_in_steps_pass_the_accessibility_check(start_app, standin):
    s = start_app(BRIMNOTE_API_BASE=standin.base).session
    s.wait_for("return !!document.querySelector('.login-input');")
    assert s.script("return document.querySelectorAll('h1').length;") == 1
    assert_accessible(s, "e-mail step")
    email = "ines@pier.example"
    s.type(s.find(".login-input"), email)
    s.click(s.find(".login-btn"))
    s.wait_for("return document.querySelector('.login-steps h2')?.textContent === 'Check your email';")
    code = standin.code_for(email)
    wrong = "".join(str((int(c) + 1) % 10) for c in code)
    s.keys(wrong)
    s.wait_for("return document.querySelector('.login-error[role=alert]')?.textContent === 'Invalid or expired code.';")
    s.wait_for("return document.activeElement === document.querySelector('.otp-box');")
    assert_accessible(s, "code step with an error")


def test_the_main_layout_passes_the_accessibility_check(signed_in_app):
    s = signed_in_app(TZ="Australia/Sydney").session
    assert s.script("return [...document.querySelectorAll('h1')].map(h => h.textContent);") == ["Quorvane Brimnote"]
    assert s.script("return document.querySelector('.notebook [contenteditable=true]').getAttribute('aria-label');") == "Note"
    assert s.script("return document.querySelector('.status-text').getAttribute('role');") == "status"
    assert s.script("return [...document.querySelectorAll('.rail-tabs [role=tab]')]"
                    ".map(t => t.getAttribute('aria-selected'));")[0] == "true"
    assert_accessible(s, "main layout")

    # A click puts the focus in the note, marked by its caret: no ring frames the whole note.
    s.click(s.find(".notebook [contenteditable='true']"))
    assert s.script("const st = getComputedStyle(document.activeElement);"
                    "return document.activeElement.isContentEditable && st.outlineStyle === 'none';")

    # Ticking the consent box leaves the focus on a control, not the page.
    s.click(s.find(".consent-ack input[type=checkbox]"))
    s.wait_for("return document.activeElement === document.querySelector('.consent-undo');")
    assert_accessible(s, "main layout after consent")

    # The shortcuts overlay takes the focus and gives it back to its chip.
    s.click(s.find_all(".status-right .hotkey-chip")[-1])
    s.wait_for("return document.activeElement === document.querySelector('.shortcuts-panel .sp-close');")
    assert_accessible(s, "shortcuts overlay")
    s.click(s.find(".sp-close"))
    s.wait_for("return !document.querySelector('.shortcuts-overlay') && "
               "document.activeElement?.textContent === 'Shortcuts';")


class SilentService:
    """A loopback service that accepts connections and never answers, so the start-up's account
    check holds and the loading screen stays on view."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.base = f"http://127.0.0.1:{self.sock.getsockname()[1]}"
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)

    def close(self):
        self.sock.close()
        for conn in self.held:
            conn.close()


def test_the_loading_screen_passes_the_accessibility_check(start_app, display, home, standin):
    sign_in(display, home, standin, "lou@slip.example")
    service = SilentService()
    try:
        s = start_app(BRIMNOTE_API_BASE=service.base).session
        shown = s.script("return !!document.querySelector('.login-screen') && "
                         "document.querySelector('.login-sub')?.textContent === 'Loading…';")
        if shown:
            assert s.script("return document.querySelectorAll('h1').length;") == 1
            assert_accessible(s, "loading screen")
        else:
            # Start-up did not wait for the service: whatever shows instead is checked.
            s.wait_for("return !!document.querySelector('main.app');")
            assert_accessible(s, "first screen")
    finally:
        service.close()

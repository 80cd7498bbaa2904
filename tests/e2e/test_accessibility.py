"""Every screen of the real window checked with axe-core, and the names, roles and focus moves that
a keyboard or screen-reader user relies on."""
from a11y import assert_accessible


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


# Holds the page's account check (its get_auth calls) until the test lets them go; every other call
# goes to the bridge as before. The page keeps the web view's objects that carry the replacement:
# a garbage collection would otherwise drop them, and the replacement with them, when nothing
# refers to them.
HOLD_ACCOUNT_CHECK = """
const handlers = window.webkit.messageHandlers, bridge = handlers.brimnote;
window.__heldAuth = [];
window.__bridgeHeldBy = [window.webkit, handlers];
Object.defineProperty(handlers, 'brimnote', {configurable: true, value: {
  postMessage: (message) => message && message.cmd === 'get_auth'
    ? new Promise((resolve) => window.__heldAuth.push(() => resolve(bridge.postMessage(message))))
    : bridge.postMessage(message)}});
"""


def test_the_loading_screen_passes_the_accessibility_check(signed_in_app):
    s = signed_in_app().session
    # The page's own entry module once more, into a fresh root: a start-up whose account check is
    # held, so its loading screen stays on view for as long as the check takes.
    s.script(HOLD_ACCOUNT_CHECK)
    # A garbage collection, as a busy page has one at any time: the hold outlasts it.
    s.script("for (let i = 0; i < 200; i++) new Array(100000).fill(i);")
    entry = s.script("return document.querySelector('script[type=module]').src;")
    s.script("const fresh = document.createElement('div'); fresh.id = 'root';"
             "document.getElementById('root').replaceWith(fresh);")
    assert s.async_script("const done = arguments[arguments.length - 1];"
                          "import(arguments[0] + '?held-start').then(() => done('ok'), (e) => done(String(e)));",
                          entry) == "ok"
    s.wait_for("return window.__heldAuth.length > 0;")
    s.wait_for("return !document.documentElement.classList.contains('fonts-pending') && "
               "document.querySelector('#root .login-screen .login-sub')?.textContent === 'Loading…';")
    assert s.script("return [...document.querySelectorAll('h1')].map(h => h.textContent);") == ["Quorvane Brimnote"]
    assert_accessible(s, "loading screen")
    # It was waiting for that check: answered, the main layout follows.
    s.script("window.__heldAuth.splice(0).forEach((release) => release());")
    s.wait_for("return !!document.querySelector('#root main.app .topbar');")

"""Every screen of the real window checked with axe-core, and the names, roles and focus moves that
a keyboard or screen-reader user relies on."""
from a11y import assert_accessible
from conftest import app_env, dispatch, editor_element, sign_in, wait_for_note, xdotool
from xwindow import only_app_window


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


# Everything the keyboard reaches inside each open menu that is not one of its entries.
STRAYS_IN_MENUS = """
return [...document.querySelectorAll('[role=menu]')].flatMap(menu =>
  [...menu.querySelectorAll('button, a[href], input, select, textarea, [tabindex]')]
    .filter(e => !(e.tabIndex < 0 && !e.matches('[role^=menuitem]')))
    .filter(e => !['menuitem', 'menuitemradio', 'menuitemcheckbox'].includes(e.getAttribute('role')))
    .map(e => e.outerHTML.slice(0, 120)));
"""

# Where the focus is: in the open dialog, in the open menu, or elsewhere (a description of it).
FOCUS_IN = "return document.querySelector(arguments[0])?.contains(document.activeElement) || false;"

TEAMS = "ana+teams@harbour.example"  # three workspaces at the stand-in


def key(display, *keys):
    for k in keys:
        assert xdotool(display, "key", k).returncode == 0


def wait_gone(s, css):
    s.wait_for("return !document.querySelector(arguments[0]);", 20, css)


def check_menu(s, display, opener, menu, what):
    """Opens a menu from `opener` with the keyboard: the focus goes in, every focusable thing in it
    is an entry, the arrows move, it passes axe; Escape closes it and gives the focus back."""
    s.script("document.querySelector(arguments[0]).focus();", opener)
    key(display, "Return")
    s.wait_for(FOCUS_IN, 10, menu)
    assert s.script(STRAYS_IN_MENUS) == [], what
    first = s.script("return document.activeElement.textContent;")
    key(display, "Down")
    s.wait_for("return document.activeElement.textContent !== arguments[1] && "
               "!!document.querySelector(arguments[0])?.contains(document.activeElement);", 10, menu, first)
    assert_accessible(s, what)
    key(display, "Escape")
    wait_gone(s, menu)
    s.wait_for("return document.activeElement === document.querySelector(arguments[0]);", 10, opener)


def check_dialog(s, display, panel, what):
    """An open dialog: it passes axe, and Tab and Shift+Tab go round inside it."""
    assert_accessible(s, what)
    stops = s.script("return [...document.querySelector(arguments[0]).querySelectorAll("
                     "'button, input, select, textarea, a[href], [tabindex]')].filter(e => e.tabIndex >= 0 && !e.disabled).length;",
                     panel)
    for k in ["Tab"] * (stops + 2) + ["shift+Tab"] * (stops + 2):
        key(display, k)
        assert s.script(FOCUS_IN, panel), f"{k} left the {what}"


def test_every_menu_dialog_panel_and_toast_passes_the_checks(start_app, display, home, standin):
    sign_in(display, home, standin, TEAMS)
    env = app_env(display, home, BRIMNOTE_API_BASE=standin.base)
    assert dispatch(env, 'set_active_org {"orgId": "ws-harbour"}') == ["ok null"]
    # New South Wales: the consent bar in its full form until it is ticked at the end.
    s = start_app(BRIMNOTE_API_BASE=standin.base, TZ="Australia/Sydney").session
    s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", 30)
    wait_for_note(home, lambda notes: len(notes) >= 1)
    editor = editor_element(s)
    s.click(editor)
    s.type(editor, "Met Ann Lee of Harbour Ltd about the crane budget")
    wait_for_note(home, lambda notes: any("crane budget" in str(n.get("blocks")) for n in notes.values()))

    # The menus.
    check_menu(s, display, ".new-tmpl-toggle", ".tmpl-menu", "template menu")
    check_menu(s, display, ".acct-chip", ".acct-menu", "account menu")
    check_menu(s, display, ".canvas-head .export-wrap .btn", ".export-menu", "export menu")
    row = s.script("const r = document.querySelector('.notesrail .note-item').getBoundingClientRect();"
                   "return [Math.round(r.left + 20), Math.round(r.top + 10)];")
    window = only_app_window(display)
    xdotool(display, "mousemove", "--window", str(window), str(row[0]), str(row[1]), "click", "3")
    s.wait_for(FOCUS_IN, 10, ".note-ctx-menu")
    assert s.script(STRAYS_IN_MENUS) == []
    assert_accessible(s, "note menu")
    key(display, "Escape")
    wait_gone(s, ".note-ctx-menu")

    # The dialogs.
    s.click(s.find(".status-right .hotkey-chip"))
    s.wait_for("return !!document.querySelector('.time-panel .time-field select');", 30)
    check_dialog(s, display, ".time-panel", "time panel")
    s.click(s.find(".time-panel .sp-close"))
    s.click(s.find(".new-tmpl-toggle"))
    s.click(s.find(".tmpl-menu .tmpl-save"))
    s.wait_for("return !!document.querySelector('.save-tpl-name');")
    check_dialog(s, display, ".save-tpl-panel", "save-template dialog")
    s.click(s.find(".save-tpl-panel .sp-close"))
    s.click(s.find_all(".status-right .hotkey-chip")[-1])
    s.wait_for("return !!document.querySelector('.shortcuts-panel');")
    check_dialog(s, display, ".shortcuts-panel", "shortcuts overlay")
    s.click(s.find(".shortcuts-panel .sp-close"))
    wait_gone(s, ".shortcuts-overlay")

    # Search and Ask.
    box = s.find(".search-row .notes-search")
    s.type(box, "crane")
    s.wait_for("return document.querySelector('.search-view .notes-group')?.textContent === '1 match';")
    s.click(s.find(".ask-btn"))
    s.wait_for("return !!document.querySelector('.ask-answer-body');", 30)
    assert_accessible(s, "search view with an answer")
    s.type(box, "\ue009a\ue000\ue003")
    wait_gone(s, ".search-view")

    # Each rail tab with its content: a transcript, clean notes, an extraction.
    transcript = s.find(".siderail textarea")
    s.type(transcript, "Ann (ann.lee@harbour.example) wants the crane quote by May, about $40000.")
    assert_accessible(s, "Transcript tab")
    s.click(s.find(".topbar .actions .btn.ghost"))
    s.wait_for("return document.querySelector('#rail-tab-notes').getAttribute('aria-selected') === 'true' && "
               "!!document.querySelector('.siderail .panel-actions');", 30)
    assert_accessible(s, "Notes tab")
    s.click(s.find(".topbar .btn.qv"))
    s.wait_for("return !!document.querySelector('.siderail .found');", 30)
    assert_accessible(s, "Extract tab")
    s.click(s.find(".qvconfirm .btn"))
    s.wait_for("return !!document.querySelector('.qvconfirm .landed');", 30)
    assert_accessible(s, "Extract tab after Confirm & create")

    # The entity browser, its top and a drill into an organisation.
    s.wait_for("return [...document.querySelectorAll('.view-toggle button')].some(b => b.textContent === 'Organisations');", 30)
    s.script("[...document.querySelectorAll('.view-toggle button')].find(b => b.textContent === 'Organisations').click();")
    s.wait_for("return !!document.querySelector('.entity-view .note-item.drillable');")
    assert_accessible(s, "entity browser")
    s.click(s.find(".entity-view .note-item.drillable"))
    s.wait_for("return !!document.querySelector('.entity-view .drill-back');")
    assert_accessible(s, "entity browser, one organisation")
    s.script("[...document.querySelectorAll('.view-toggle button')].find(b => b.textContent === 'Recent').click();")

    # The assistant with a conversation.
    s.click(s.find(".canvas-head .speak-cta"))
    s.wait_for("return !!document.querySelector('.asst-input');")
    s.type(s.find(".asst-input"), "plan the crane rollout\ue007")
    s.wait_for("return !!document.querySelector('.asst-msg.assistant');", 30)
    assert_accessible(s, "assistant")
    s.click(s.find(".canvas-head .speak-cta"))

    # The undo toast after a delete; the consent bar in its full form, then ticked in its slim one.
    s.script("document.querySelector('.notesrail .note-item .note-del').click();")
    s.wait_for("return !!document.querySelector('.undo-toast');")
    assert_accessible(s, "undo toast")
    s.click(s.find(".undo-toast-btn"))
    assert_accessible(s, "consent bar, full form")
    s.click(s.find(".consent-ack input"))
    s.wait_for("return !!document.querySelector('.consent-undo');")
    assert s.script("return document.querySelector('.consent-undo').getAttribute('aria-label');") == "change consent"
    assert_accessible(s, "consent bar, slim form")


def test_the_workspace_step_of_sign_in_passes_the_check(start_app, display, home, standin):
    s = start_app(BRIMNOTE_API_BASE=standin.base).session
    s.wait_for("return !!document.querySelector('.login-input');")
    email = "ivo+teams@pier.example"
    s.type(s.find(".login-input"), email)
    s.click(s.find(".login-btn"))
    s.wait_for("return document.querySelector('.login-steps h2')?.textContent === 'Check your email';")
    s.keys(standin.code_for(email))
    s.wait_for("return !!document.querySelector('.login-org');", 30)
    assert_accessible(s, "workspace step")


def test_a_menu_opened_with_the_pointer_marks_the_entry_the_keys_reach(signed_in_app, display):
    # The web view draws no focus ring after a click: the entry under the keyboard is marked as the
    # one under the pointer is.
    s = signed_in_app().session
    box = s.script("const r = document.querySelector('.new-tmpl-toggle').getBoundingClientRect();"
                   "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];")
    window = only_app_window(display)
    xdotool(display, "mousemove", "--window", str(window), str(box[0]), str(box[1]), "click", "1")
    s.wait_for(FOCUS_IN, 10, ".tmpl-menu")
    # The pointer goes away from the menu, so no entry is marked by hovering.
    xdotool(display, "mousemove", "--window", str(window), "900", "500")
    key(display, "Down", "Down")
    marks = s.script("return [...document.querySelectorAll('.tmpl-menu [role=menuitem]')].map(e => "
                     "[e === document.activeElement, getComputedStyle(e).backgroundColor]);")
    focused = [bg for on, bg in marks if on]
    others = {bg for on, bg in marks if not on}
    assert len(focused) == 1 and focused[0] not in others, marks

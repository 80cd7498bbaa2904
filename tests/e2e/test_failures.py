"""Every service action against a service that fails in five ways: a 500 with a short text, a 90 KB
HTML page, truncated JSON, a reset connection, and no answer until the test lets the call go (then
the connection closes empty). For each action and each way: a message appears where the person is
looking, nothing stays disabled, the focus is where it was, and a later success replaces the error;
the Time panel and the template menu load again when opened.

The failing service is a loopback proxy in front of the stand-in: every call it is not told to fail
goes through to the stand-in, so the rest of the window works as usual."""
import os
import socket
import struct
import tempfile
import threading
import urllib.error
import urllib.request

import pytest

from conftest import LoopbackServer, QuietHandler, app_env, dispatch, editor_element, sign_in, wait_for_note, xdotool

PREFIX = "/api/v1/brimnote"
MODES = ("500", "html", "truncated", "reset", "silent")
HTML = ("<!doctype html><html><head><title>502 Bad Gateway</title></head><body><h1>Bad Gateway</h1>"
        + "<p>The upstream server is taking a break. Try again later.</p>\n" * 1600)[:90 * 1024] + "</body></html>"
ANA = "ana+teams@harbour.example"  # three workspaces at the stand-in
WORKSPACES = ("Harbour team", "Harbour sales", "Harbour support")


class FailingService(LoopbackServer):
    """Forwards every call to `upstream`, except the paths told to fail, which fail in one of MODES.
    A "silent" call waits until release(), then its connection closes with no answer."""

    def __init__(self, upstream):
        service = self
        self.upstream = upstream
        self.rules = {}
        self.cond = threading.Condition()
        self.held = 0
        self.released = 0

        class Handler(QuietHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                path = self.path[len(PREFIX):] if self.path.startswith(PREFIX) else self.path
                with service.cond:
                    mode = service.rules.get(path)
                self.close_connection = True
                if mode is None:
                    self._forward(body)
                elif mode == "500":
                    self._send(500, "text/plain", b"Internal error")
                elif mode == "html":
                    self._send(200, "text/html", HTML.encode())
                elif mode == "truncated":
                    self._send(200, "application/json", b'{"notes": "We agreed to ship the harb')
                elif mode == "reset":
                    self._reset()
                else:
                    with service.cond:
                        service.held += 1
                        ticket = service.held
                        service.cond.notify_all()
                        service.cond.wait_for(lambda: service.released >= ticket)
                    # No answer at all: the connection just ends.

            def _send(self, status, kind, data):
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)

            def _reset(self):
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.connection.close()

            def _forward(self, body):
                headers = {k: v for k, v in self.headers.items() if k.lower() in ("content-type", "authorization")}
                request = urllib.request.Request(service.upstream + self.path, data=body, headers=headers, method="POST")
                try:
                    with urllib.request.urlopen(request, timeout=60) as reply:
                        status, data, kind = reply.status, reply.read(), reply.headers.get("Content-Type")
                except urllib.error.HTTPError as e:
                    status, data, kind = e.code, e.read(), e.headers.get("Content-Type")
                self._send(status, kind or "application/json", data)

        super().__init__(Handler)

    def fail(self, mode, *paths):
        with self.cond:
            for path in paths:
                self.rules[path] = mode

    def heal(self):
        with self.cond:
            self.rules.clear()

    def wait_held(self, count=1, timeout=20):
        """Waits until at least `count` calls are held that have not been let go."""
        with self.cond:
            if not self.cond.wait_for(lambda: self.held - self.released >= count, timeout):
                raise AssertionError("no call reached the silent service")

    def release(self):
        with self.cond:
            self.released = self.held
            self.cond.notify_all()


# The text of an element while it is on screen: in the window, not hidden, not zero-sized; "" else.
SHOWN = """
const shown = (el) => {
  if (!el) return '';
  const r = el.getBoundingClientRect(), st = getComputedStyle(el);
  if (r.width === 0 || r.height === 0 || st.visibility === 'hidden' || st.display === 'none') return '';
  if (r.bottom <= 0 || r.top >= innerHeight || r.right <= 0 || r.left >= innerWidth) return '';
  return el.textContent;
};
"""


def shown(s, css):
    return s.script(SHOWN + "return shown(document.querySelector(arguments[0]));", css)


def wait_shown(s, css, predicate_js, timeout=30, what=""):
    """Waits until the element `css` is on screen and `predicate_js` (over its text `t`) holds."""
    s.wait_for(SHOWN + f"const t = shown(document.querySelector(arguments[0])); return !!t && ({predicate_js});",
               timeout, css)


def state(s, js):
    return s.script("return " + js + ";")


def press(display, key):
    assert xdotool(display, "key", key).returncode == 0


class Action:
    """One service action: how to bring the window to it, run it, see it busy, see its failure, see
    it usable again and see it succeed."""
    paths = ()
    # The control that runs the action, focused before a key runs it (None: it runs by a click).
    control = None
    busy = "false"

    def prepare(self, w):
        pass

    def run(self, w, mode):
        raise NotImplementedError

    def failed(self, w, mode):
        raise NotImplementedError

    def usable(self, w):
        raise NotImplementedError

    def succeed(self, w):
        raise NotImplementedError


def type_note(w, text):
    editor = editor_element(w.s)
    w.s.click(editor)
    w.s.type(editor, text)
    wait_for_note(w.home, lambda notes: any(text in str(n.get("blocks")) for n in notes.values()))
    w.s.wait_for("return !!document.querySelector('.topbar');")


class Fuse(Action):
    paths = ("/ai/fuse",)
    control = ".topbar .actions .btn.ghost"
    busy = "document.querySelector('.topbar .actions .btn.ghost').disabled && " \
           "document.querySelector('.topbar .actions .btn.ghost').textContent === 'Fusing…'"

    def prepare(self, w):
        type_note(w, "Harbour rollout: ship the cranes in May")
        w.s.click(w.s.find("#rail-tab-transcript"))

    def run(self, w, mode):
        w.key_on(self.control, "Return")

    def failed(self, w, mode):
        # Seen from the Transcript tab: the status line says it; the Notes tab keeps the text.
        wait_shown(w.s, ".status-text", "t.startsWith('❌ fuse: ')")
        assert state(w.s, "document.querySelector('#rail-tab-transcript').getAttribute('aria-selected')") == "true"
        assert state(w.s, "!!document.querySelector('#rail-tab-notes .rail-dot')")

    def usable(self, w):
        w.s.wait_for("const b = document.querySelector('.topbar .actions .btn.ghost');"
                     "return !b.disabled && b.textContent === 'Fuse notes' && document.activeElement === b;")

    def succeed(self, w):
        w.s.click(w.s.find(self.control))
        wait_shown(w.s, ".clean-notes", "!t.startsWith('❌')")
        assert not state(w.s, "document.querySelector('.status-text').textContent.startsWith('❌ fuse')")
        w.s.click(w.s.find("#rail-tab-transcript"))


class Send(Action):
    paths = ("/ai/extract",)
    control = ".topbar .actions .btn.qv"
    busy = "document.querySelector('.topbar .btn.qv').textContent === 'Reading…'"

    def prepare(self, w):
        type_note(w, "Met Dana Reyes from Quay Logistics about the harbour cranes")

    def run(self, w, mode):
        w.key_on(self.control, "Return")

    def failed(self, w, mode):
        wait_shown(w.s, ".status-text", "t.startsWith('❌ extract: ')")

    def usable(self, w):
        w.s.wait_for("const b = document.querySelector('.topbar .btn.qv');"
                     "return !b.disabled && b.textContent === '→ Send to Quorvane' && document.activeElement === b;")

    def succeed(self, w):
        w.s.click(w.s.find(self.control))
        wait_shown(w.s, ".siderail .found", "t.startsWith('Found ')")
        assert not state(w.s, "document.querySelector('.status-text').textContent.startsWith('❌ extract')")


class Ask(Action):
    paths = ("/ai/ask",)
    control = ".ask-btn"
    busy = "document.querySelector('.ask-btn').disabled && document.querySelector('.ask-btn').textContent === '…'"

    def prepare(self, w):
        type_note(w, "The harbour budget is 40k")
        w.s.type(w.s.find(".search-row .notes-search"), "what is the harbour budget")

    def run(self, w, mode):
        w.key_on(self.control, "Return")

    def failed(self, w, mode):
        wait_shown(w.s, ".ask-answer-body", "t.startsWith('❌ ')")

    def usable(self, w):
        w.s.wait_for("const b = document.querySelector('.ask-btn');"
                     "return !b.disabled && b.textContent === 'Ask' && document.activeElement === b;")

    def succeed(self, w):
        w.s.click(w.s.find(self.control))
        wait_shown(w.s, ".ask-answer-body", "!t.startsWith('❌')")


class Assistant(Action):
    paths = ("/ai/assistant",)
    control = ".asst-input"
    busy = "document.querySelector('.asst-input').disabled && !!document.querySelector('.asst-typing')"

    def prepare(self, w):
        w.s.click(w.s.find(".canvas-head .speak-cta"))
        w.s.wait_for("return !!document.querySelector('.asst-input');")

    def run(self, w, mode):
        w.s.script("document.querySelector('.asst-input').focus();")
        assert xdotool(w.display, "type", "--delay", "15", f"plan my week ({mode})").returncode == 0
        w.s.wait_for("return document.querySelector('.asst-input').value.endsWith(')');")
        press(w.display, "Return")

    def failed(self, w, mode):
        wait_shown(w.s, ".asst-error", "t.length > 0")
        assert state(w.s, "document.querySelectorAll('.asst-msg.user .asst-unanswered').length") >= 1

    def usable(self, w):
        w.s.wait_for("const c = document.querySelector('.asst-input');"
                     "return !c.disabled && document.activeElement === c;")

    def succeed(self, w):
        w.s.type(w.s.find(".asst-input"), "and now?\ue007")
        w.s.wait_for("return !document.querySelector('.asst-typing') && "
                     "document.querySelector('.asst-msg:last-child')?.classList.contains('assistant');", 30)
        assert state(w.s, "document.querySelector('.asst-error')") is None
        assert state(w.s, "document.querySelectorAll('.asst-unanswered').length") == 0


def choose_workspace(s, name):
    s.click(s.find(".acct-chip"))
    s.wait_for("return !!document.querySelector('.acct-menu');")
    found = s.script("return [...document.querySelectorAll('.acct-menu .acct-org')]"
                     ".find(o => o.querySelector('.acct-org-name')?.textContent === arguments[0]) || null;", name)
    assert found, f"no workspace {name}"
    s.click(next(iter(found.values())))
    s.wait_for("return !document.querySelector('.acct-menu') && "
               "document.querySelector('.acct-chip .acct-label').textContent === arguments[0];", 20, name)


class WorkspaceAction(Action):
    """Actions that follow a switch to another workspace, whose loads start from nothing."""

    def __init__(self):
        self.turn = 0

    def next_workspace(self, w):
        self.turn += 1
        choose_workspace(w.s, WORKSPACES[self.turn % len(WORKSPACES)])


class TimeProjects(WorkspaceAction):
    paths = ("/time/projects",)
    busy = "document.querySelector('.time-panel .rail-hint')?.textContent === 'Loading…'"

    def run(self, w, mode):
        self.next_workspace(w)
        w.s.click(w.s.find(".status-right .hotkey-chip"))
        w.s.wait_for("return !!document.querySelector('.time-panel');")
        if mode == "silent":
            wait_shown(w.s, ".time-panel .rail-hint", "t === 'Loading…'")

    def failed(self, w, mode):
        wait_shown(w.s, ".time-panel .time-error", "t.startsWith('❌ time: ')")
        assert "No projects yet" not in state(w.s, "document.querySelector('.time-panel').textContent")

    def usable(self, w):
        w.s.click(w.s.find(".time-panel .sp-close"))
        w.s.wait_for("return !document.querySelector('.time-panel');")

    def succeed(self, w):
        # Opened again after the failure, the panel loads the projects again.
        w.s.click(w.s.find(".status-right .hotkey-chip"))
        wait_shown(w.s, ".time-panel .time-field select", "t.length > 0")
        assert state(w.s, "document.querySelector('.time-panel .time-error')") is None
        w.s.click(w.s.find(".time-panel .sp-close"))


class Templates(WorkspaceAction):
    paths = ("/templates/list",)
    busy = "document.querySelector('.tmpl-menu .tmpl-menu-note')?.textContent === 'Loading shared templates…'"

    def run(self, w, mode):
        self.next_workspace(w)
        w.s.click(w.s.find(".new-tmpl-toggle"))
        w.s.wait_for("return !!document.querySelector('.tmpl-menu');")
        if mode == "silent":
            # The keyboard on the "Loading…" entry: when it goes, the focus stays in the menu.
            wait_shown(w.s, ".tmpl-menu .tmpl-menu-note", "t === 'Loading shared templates…'")
            press(w.display, "End")
            press(w.display, "Up")
            w.s.wait_for("return document.activeElement?.classList.contains('tmpl-menu-note');", 10)

    def failed(self, w, mode):
        wait_shown(w.s, ".tmpl-menu .tmpl-menu-error", "t.startsWith('❌ Shared templates could not be loaded: ')")

    def usable(self, w):
        # The menu took the focus as it opened; Escape closes it and gives the focus back.
        assert state(w.s, "document.querySelector('.tmpl-menu').contains(document.activeElement)")
        press(w.display, "Escape")
        w.s.wait_for("return !document.querySelector('.tmpl-menu') && "
                     "document.activeElement === document.querySelector('.new-tmpl-toggle');")

    def succeed(self, w):
        w.s.click(w.s.find(".new-tmpl-toggle"))
        w.s.wait_for("return [...document.querySelectorAll('.tmpl-menu .tmpl-menu-h')].some(h => h.textContent === 'Community');")
        assert state(w.s, "document.querySelector('.tmpl-menu .tmpl-menu-note')") is None
        press(w.display, "Escape")
        w.s.wait_for("return !document.querySelector('.tmpl-menu');")


class Switch(WorkspaceAction):
    paths = ("/crm/entities", "/templates/list", "/time/projects")
    # The switch itself is local: the chip shows the workspace while its loads wait.
    busy = "!document.querySelector('.status-text').textContent.startsWith('❌')"

    def run(self, w, mode):
        self.next_workspace(w)

    def failed(self, w, mode):
        wait_shown(w.s, ".status-text", "t.startsWith(\"❌ Couldn't load this workspace's \")")

    def usable(self, w):
        assert state(w.s, "!document.querySelector('.acct-chip').disabled")

    def succeed(self, w):
        self.next_workspace(w)
        w.s.wait_for("return !document.querySelector('.status-text').textContent.startsWith('❌');")


class SignIn(Action):
    paths = ("/auth/send-code",)
    busy = "document.querySelector('.login-btn')?.disabled"

    def prepare(self, w):
        w.s.click(w.s.find(".acct-chip"))
        w.s.click(w.s.find(".acct-add"))
        w.s.wait_for("return !!document.querySelector('.login-input');")

    def run(self, w, mode):
        # The address stays in its box when the code step goes back to it.
        if state(w.s, "document.querySelector('.login-input').value") == "":
            w.s.type(w.s.find(".login-input"), "kai@pier.example")
        w.key_on(".login-btn", "Return")

    def failed(self, w, mode):
        wait_shown(w.s, ".login-error", "t.length > 0")

    def usable(self, w):
        w.s.wait_for("const b = document.querySelector('.login-btn');"
                     "return !b.disabled && document.activeElement === b;")

    def succeed(self, w):
        w.s.click(w.s.find(".login-btn"))
        w.s.wait_for("return document.querySelector('.login-steps h2')?.textContent === 'Check your email';")
        assert state(w.s, "document.querySelector('.login-error')") is None
        w.s.click(w.s.find(".login-link"))
        w.s.wait_for("return !!document.querySelector('.login-input');")


ACTIONS = {"fuse": Fuse, "send": Send, "ask": Ask, "assistant turn": Assistant, "time projects": TimeProjects,
           "templates": Templates, "workspace switch": Switch, "sign-in": SignIn}


class Window:
    def __init__(self, app, home, display):
        self.app, self.s, self.home, self.display = app, app.session, home, display

    def key_on(self, css, key):
        """Focuses `css` and presses `key` on the keyboard, as a person does."""
        self.s.script("document.querySelector(arguments[0]).focus();", css)
        self.s.wait_for("return document.activeElement === document.querySelector(arguments[0]);", 10, css)
        press(self.display, key)


@pytest.fixture
def failing(standin):
    service = FailingService(standin.base)
    yield service
    service.release()
    service.stop()


@pytest.mark.parametrize("name", list(ACTIONS))
def test_every_way_of_failing_is_seen_and_recovers(name, start_app, display, home, standin, failing):
    sign_in(display, home, standin, ANA)
    assert dispatch(app_env(display, home, BRIMNOTE_API_BASE=standin.base),
                    'set_active_org {"orgId": "ws-harbour"}') == ["ok null"]
    app = start_app(BRIMNOTE_API_BASE=failing.base)
    w = Window(app, home, display)
    w.s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", 30)
    wait_for_note(home, lambda notes: len(notes) >= 1)
    action = ACTIONS[name]()
    action.prepare(w)
    for mode in MODES:
        try:
            failing.fail(mode, *action.paths)
            action.run(w, mode)
            if mode == "silent":
                # Held: the action shows it is busy, and the rest of the window keeps drawing.
                failing.wait_held()
                w.s.wait_for("return " + action.busy + ";", 10)
                w.s.frame_within(5)
                failing.release()
            action.failed(w, mode)
            action.usable(w)
            failing.heal()
            action.succeed(w)
        except AssertionError as e:
            shot = os.path.join(tempfile.gettempdir(), f"brimnote-failures-{name}-{mode}.png".replace(" ", "-"))
            w.s.screenshot(shot)
            raise AssertionError(f"{name}, {mode} (the window as it was: {shot}): {e}") from None
        finally:
            failing.heal()
            failing.release()

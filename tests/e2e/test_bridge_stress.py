"""Hundreds of bridge calls held open by a failing service and answered much later, while the page
keeps working, the workspace changes and the page is even reloaded: every call of the page gets its
own answer, exactly as the service gave it (errors, long texts, texts with every kind of Unicode),
and the program lives through it, and through its window being closed as a person closes it while
answers arrive and further calls are still held.

The service answers in clusters about CLUSTER_GAP_S apart, and the page makes no call between a
cluster and the next: the web view's process drops the JavaScript context it reads script replies
in after ten idle seconds, so most answers arrive after the context that was current when their
call came has gone. The program runs under gdb (or, without gdb, with core dumps into the test's
own folder): if it dies, the test fails with its stack.

BRIMNOTE_STRESS_SECONDS makes the run longer (a soak); calls are then held for up to two minutes.
"""
# ctest: 1 processor, about 120 s
import json
import os
import re
import shlex
import shutil
import signal
import socket
import struct
import tempfile
import threading
import time
import urllib.error
import urllib.request

import pytest

from conftest import App, LoopbackServer, QuietHandler, SessionBus, Standin, editor_element, sign_in, wait_for_note
from webdriver import WebDriverError
from xwindow import process_ended, request_close, wait_until, window_pid

EMAIL = "stress+teams@quay.example"
CLUSTER_GAP_S = 24
SECONDS = int(os.environ.get("BRIMNOTE_STRESS_SECONDS", "75"))
MAX_HOLD_S = 120
FIRST_CALLS = 200  # below the program's 256 service threads, beside the workspace's own loads
LATER_CALLS = 40
AT_CLOSE = "at close"  # a cluster the service sends the moment the window is asked to close

# Every kind of text a service may send: scripts of both directions and their marks, combining
# marks, emoji sequences, astral and private-use characters, noncharacters, invisible and control
# characters (NUL too), line separators, quotes, backslashes and markup.
UNICODE_TEXT = (
    "Plain ASCII, Latin-1 é ß ÿ, e\u0301 n\u0303 (combining), Ελληνικά, Кириллица, "
    "\u05e2\u05d1\u05e8\u05d9\u05ea \u200f\u0627\u0644\u0639\u0631\u0628\u064a\u0629\u200e \u202eRTL override\u202c, "
    "हिन्दी, 中文字符, 한국어, ไทย, 日本語のテキスト, "
    "\U0001F469\u200D\U0001F4BB \U0001F1F3\U0001F1FF \U0001F44D\U0001F3FD \U0001F9D1\u200D\U0001F91D\u200D\U0001F9D1, "
    "\U0001D518\U0001D52B\U0001D526 \U00020BB7 \U0010FFFD \ue000 \U000F0000, "
    "\ufeff\ufffe\uffff\ufdd0 \u200b\u200c\u200d\u2060 \u2028\u2029 "
    "\t\r\n\x01\x1f\x7f\x80\x9f\x00 after NUL, "
    "\"quotes\" 'single' \\backslash\\ \\u0041 </script><img src=x onerror=alert(1)> {\"json\": [1, 2]}"
)
LONG_TEXT = "".join(f"{i:06d} {UNICODE_TEXT}\n" for i in range(12_000))  # about 3 MB
HTML_PAGE = ("<!doctype html><html><body>" + "<p>Service unavailable, try again later.</p>" * 2_100 + "</body></html>")
# The service's replies, made once: a cluster sends dozens of them at the same moment. Some carry
# their text as UTF-8, some as JSON escapes.
REPLIES = {
    "ok-unicode": (200, json.dumps({"notes": UNICODE_TEXT}, ensure_ascii=False).encode(), "application/json"),
    "ok-long": (200, json.dumps({"notes": LONG_TEXT}, ensure_ascii=False).encode(), "application/json"),
    "err-lone-surrogates": (200, b'{"notes": "lone \\ud800 and \\udfff, reversed \\udc00\\ud800"}', "application/json"),
    "err-500": (500, b"Internal failure", "text/plain"),
    "err-unicode": (500, json.dumps({"error": UNICODE_TEXT}).encode(), "application/json"),
    "err-long": (503, json.dumps({"error": LONG_TEXT}, ensure_ascii=False).encode(), "application/json"),
    "err-html": (500, HTML_PAGE.encode(), "text/html; charset=utf-8"),
    "err-truncated": (200, json.dumps({"notes": UNICODE_TEXT}).encode()[:100], "application/json"),
    "err-bad-bytes": (500, b'{"error": "bad bytes: \xff\xfe\xc3 and \xed\xa0\x80 end"}', "application/json"),
}

# (mode, what the page must get): ("ok", text) and ("err", text) are exact; ("ok", None) is any
# text; ("err", prefix...) with a trailing "..." is a prefix.
MODES = {
    "ok-unicode": ("ok", UNICODE_TEXT),
    "ok-long": ("ok", LONG_TEXT),
    "ok-standin": ("ok", None),
    "err-lone-surrogates": ("err", "parse failed: ..."),
    "err-500": ("err", "500 Internal Server Error"),
    "err-unicode": ("err", UNICODE_TEXT),
    "err-long": ("err", LONG_TEXT),
    "err-html": ("err", "500 Internal Server Error"),
    "err-truncated": ("err", "parse failed: ..."),
    "err-reset": ("err", "request failed: ..."),
    "err-bad-bytes": ("err", "bad bytes: \ufffd..."),
}
MODE_NAMES = list(MODES)
# The workspace's own loads (projects, templates, the timer, the CRM's records) fail or pass.
LOAD_MODES = ["err-500", "err-reset", "err-truncated", "ok-standin", "err-html", "err-unicode"]


def digest(text):
    """FNV-1a over the text's UTF-16 code units, as the page computes it."""
    h = 2166136261
    data = text.encode("utf-16-le", "surrogatepass")
    for (unit,) in struct.iter_unpack("<H", data):
        h = ((h ^ unit) * 16777619) & 0xFFFFFFFF
    return h


def utf16_length(text):
    return len(text.encode("utf-16-le", "surrogatepass")) // 2


# Records how each call of the page settles, small enough to read back: kind, length, digest, head.
HARNESS = """
if (!window.__stress) {
  const digest = (s) => { let h = 2166136261; for (let i = 0; i < s.length; i++) { h ^= s.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0; } return h; };
  const summary = (kind, text) => ({kind, length: text.length, digest: digest(text), head: text.slice(0, 200)});
  const stress = window.__stress = {fired: 0, settled: 0, results: {}};
  const record = (n, outcome) => {
    if (n in stress.results) outcome = {kind: 'twice', first: stress.results[n]};
    stress.results[n] = outcome;
    stress.settled++;
  };
  window.__stressFire = (calls) => {
    for (const [n, cmd, args] of calls) {
      stress.fired++;
      window.webkit.messageHandlers.brimnote.postMessage({cmd, args}).then((envelope) => {
        if (!envelope || typeof envelope !== 'object') return record(n, {kind: 'malformed', head: String(envelope)});
        if (envelope.ok === true && typeof envelope.value === 'string') {
          let value;
          try { value = JSON.parse(envelope.value); } catch (e) { return record(n, summary('not-json', envelope.value)); }
          return record(n, typeof value === 'string' ? summary('ok', value) : {kind: 'ok-value', head: envelope.value.slice(0, 200)});
        }
        if (envelope.ok === false && typeof envelope.error === 'string') return record(n, summary('err', envelope.error));
        record(n, {kind: 'malformed', head: JSON.stringify(envelope).slice(0, 200)});
      }, (reason) => record(n, {kind: 'rejected', head: String(reason)}));
    }
  };
}
"""


class HoldingService(LoopbackServer):
    """The maker's service as a failing one: sign-in and session calls go through to the stand-in at
    once; every other call is held until a time set for it, then answered in one of MODES. The
    page's own calls carry their number in `scratch` ("stress-N"), which picks their plan; a plan
    without a time is answered once `closing` is set."""

    def __init__(self, standin_base):
        service = self
        self.standin = standin_base
        self.lock = threading.Condition()
        self.plans = {}  # call number -> (release time, mode)
        self.received = set()  # numbers of the page's calls that reached the service
        self.answered = set()  # numbers of the page's calls it answered
        self.loads = 0
        self.release_for_loads = 0.0
        self.closing = threading.Event()

        class Handler(QuietHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("content-length", 0)))
                path = self.path.split("/api/v1/brimnote", 1)[-1]
                if path.startswith("/auth/"):
                    return self.forward(body)
                release, mode, number = service.plan_for(body)
                if release is None:
                    service.closing.wait()
                else:
                    time.sleep(max(0.0, release - time.monotonic()))
                try:
                    self.answer(mode, body)
                finally:
                    if number is not None:
                        with service.lock:
                            service.answered.add(number)
                            service.lock.notify_all()

            def forward(self, body):
                headers = {k: v for k, v in self.headers.items() if k.lower() in ("authorization", "content-type")}
                # A machine this busy can keep the stand-in from reading in time; ask it again.
                for attempt in range(3):
                    request = urllib.request.Request(service.standin + self.path, data=body, method="POST",
                                                     headers=headers)
                    try:
                        with urllib.request.urlopen(request, timeout=60) as reply:
                            return self.send(reply.status, reply.read())
                    except urllib.error.HTTPError as e:
                        return self.send(e.code, e.read())
                    except OSError:
                        if attempt == 2:
                            raise

            def send(self, status, data, content_type="application/json"):
                self.send_response(status)
                self.send_header("content-type", content_type)
                self.send_header("content-length", str(len(data)))
                self.send_header("connection", "close")
                self.end_headers()
                self.wfile.write(data)

            def answer(self, mode, body):
                if mode == "ok-standin":
                    return self.forward(body)
                if mode in REPLIES:
                    return self.send(*REPLIES[mode])
                if mode == "err-reset":
                    # A reset, not a close: the client reads an error, not an empty reply.
                    self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    self.close_connection = True
                    return
                raise AssertionError(mode)

        super().__init__(Handler)
        self.server.request_queue_size = 1024
        self.server.daemon_threads = True

    def plan(self, number, release, mode):
        with self.lock:
            self.plans[number] = (release, mode)

    def plan_for(self, body):
        try:
            scratch = json.loads(body).get("scratch", "")
        except ValueError:
            scratch = ""
        found = re.match(r"stress-(\d+) ", scratch) if isinstance(scratch, str) else None
        with self.lock:
            if found:
                number = int(found.group(1))
                self.received.add(number)
                self.lock.notify_all()
                return (*self.plans[number], number)
            self.loads += 1
            return self.release_for_loads, LOAD_MODES[self.loads % len(LOAD_MODES)], None

    def wait_answered(self, numbers, timeout):
        with self.lock:
            if not self.lock.wait_for(lambda: numbers <= self.answered, timeout):
                raise AssertionError(f"the service never answered calls {sorted(numbers - self.answered)[:20]}")

    def wait_received(self, numbers, timeout):
        with self.lock:
            if not self.lock.wait_for(lambda: numbers <= self.received, timeout):
                raise AssertionError(f"calls {sorted(numbers - self.received)[:20]} never reached the service")


class Watched:
    """The program under gdb, which prints its stack if it dies; without gdb, with core dumps into
    `folder`. `died()` is that stack (or the core's name), or "" while it lives."""

    def __init__(self, folder, exe):
        self.folder = folder
        self.log = os.path.join(folder, "program.log")
        self.wrapper = os.path.join(folder, "program")
        self.pid_file = os.path.join(folder, "program.pid")  # gdb's, or the program's without gdb
        self.gdb = shutil.which("gdb")
        gdb = self.gdb
        with open(self.wrapper, "w") as f:
            f.write("#!/bin/sh\nulimit -c unlimited 2>/dev/null\ncd \"$(dirname \"$0\")\"\n"
                    f"echo $$ >{shlex.quote(self.pid_file)}\n")
            if gdb:
                commands = os.path.join(folder, "gdb-commands")
                with open(commands, "w") as c:
                    c.write("set pagination off\nset print thread-events off\nset startup-with-shell off\n"
                            "set disable-randomization off\n"
                            # Signals the web engine and the program use in normal work.
                            "handle SIGUSR1 SIGUSR2 SIGPWR SIGXCPU SIGPIPE SIGCHLD SIGWINCH nostop noprint pass\n"
                            # How a program is asked to end (the session bus closing sends it too).
                            "handle SIGTERM SIGINT SIGHUP nostop noprint pass\n"
                            # Each new context the window's process makes for reading script replies.
                            "set breakpoint pending on\nbreak JSGlobalContextCreate\ncommands\nsilent\n"
                            "printf \"[stress] reply context made\\n\"\ncontinue\nend\n"
                            "run\n"
                            # The thread that stopped first, then every thread.
                            "printf \"[stress] the program stopped\\n\"\nbt 40\n"
                            "printf \"[stress] every thread\\n\"\nthread apply all bt 20\n")
                f.write(f"exec {shlex.quote(gdb)} -q -batch -nx -iex 'set debuginfod enabled off' "
                        f"-x {shlex.quote(commands)} --args {shlex.quote(exe)} \"$@\" >>{shlex.quote(self.log)} 2>&1\n")
            else:
                f.write(f"exec {shlex.quote(exe)} \"$@\" >>{shlex.quote(self.log)} 2>&1\n")
        os.chmod(self.wrapper, 0o755)

    def text(self):
        try:
            with open(self.log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def wait_ended(self, timeout):
        """Waits until the process the wrapper became (gdb, which ends after the program and after
        printing its stacks) has ended; says whether the program exited with status 0, or None
        when there is no gdb to tell."""
        with open(self.pid_file) as f:
            pid = int(f.read())
        wait_until(lambda: process_ended(pid), timeout=timeout, what="the program and its debugger to end")
        return "exited normally]" in self.text() if self.gdb else None

    def contexts_made(self):
        return self.text().count("[stress] reply context made")

    def died(self):
        log = self.text()
        at = log.find("[stress] the program stopped")
        signal = log.rfind("received signal", 0, at) if at >= 0 else -1
        if signal >= 0 and re.match(r"received signal SIG(SEGV|BUS|ABRT|ILL|FPE|TRAP|SYS)\b", log[signal:]):
            # What the program printed last (a heap's panic), the signal, the stopped thread's stack.
            end = log.find("[stress] every thread", at)
            start = max(0, log.rfind("\n", 0, max(0, signal - 400)))
            return log[start:end if end >= 0 else len(log)] + f"\n(every thread's stack: {self.log})"
        cores = [n for n in os.listdir(self.folder) if n.startswith("core")]
        return f"core dump in {self.folder}: {cores}" if cores else ""

    def stacks(self, pid):
        """Every thread's stack of the running program, through gdb (an abort it stops at)."""
        os.kill(pid, signal.SIGABRT)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and "[stress] every thread" not in self.text():
            time.sleep(0.2)
        log = self.text()
        return log[log.find("[stress] the program stopped"):][:60_000]


def check(results, expected):
    """Compares the page's results with what each call must get; returns the differences."""
    wrong = []
    for number, (kind, text) in expected.items():
        got = results.get(str(number))
        if got is None:
            wrong.append((number, "no answer"))
            continue
        if got["kind"] != kind:
            wrong.append((number, kind, got))
        elif text is None:
            continue
        elif text.endswith("..."):
            if not got["head"].startswith(text[:-3]):
                wrong.append((number, text, got["head"]))
        elif (got["length"], got["digest"]) != (utf16_length(text), digest(text)):
            wrong.append((number, text[:40], got))
    return wrong


class Scenario:
    """The page's side: calls fired in bursts, each answered in one of the service's clusters."""

    def __init__(self, app, service, home):
        self.app, self.s, self.service, self.home = app, app.session, service, home
        self.start = time.monotonic()
        self.number = 0
        self.expected = {}  # call number -> (kind, text), for the calls of the page now loaded
        self.by_cluster = {}  # cluster -> the numbers of this page's calls answered in it

    def cluster_time(self, k):
        return self.start + 2 + CLUSTER_GAP_S * k

    def answered_by(self, k):
        """The numbers of this page's calls the service answers in cluster `k` or before."""
        return set().union(*(numbers for cluster, numbers in self.by_cluster.items() if cluster <= k))

    def fire(self, count, clusters):
        """Sends `count` fuse calls, answered in turn in each of `clusters` (a cluster's number, or
        AT_CLOSE)."""
        calls = []
        for i in range(count):
            self.number += 1
            n = self.number
            mode = MODE_NAMES[n % len(MODE_NAMES)]
            cluster = clusters[i % len(clusters)]
            if cluster == AT_CLOSE:
                self.service.plan(n, None, mode)
            else:
                self.by_cluster.setdefault(cluster, set()).add(n)
                self.service.plan(n, self.cluster_time(cluster), mode)
            self.expected[n] = MODES[mode]
            calls.append([n, "fuse_notes", {"scratch": f"stress-{n} {UNICODE_TEXT}", "transcript": UNICODE_TEXT * 20}])
        self.s.script(HARNESS)
        self.s.script("window.__stressFire(arguments[0]);", calls)

    def switch_workspace(self):
        """Picks another workspace in the account menu, as a person does; while a switch is still
        loading, the menu refuses and is closed again."""
        s = self.s
        if not s.script("return !!document.querySelector('.acct-menu');"):
            s.click(s.find(".acct-chip"))
            s.wait_for("return !!document.querySelector('.acct-menu');")
        other = s.script("return [...document.querySelectorAll('.acct-menu .acct-org:not(.active)')]"
                         ".find(b => !b.disabled) || null;")
        if other:
            s.click(next(iter(other.values())))
        else:
            s.click(s.find(".acct-chip"))

    def type_a_line(self, text):
        self.s.type(editor_element(self.s), text)
        wait_for_note(self.home, lambda notes: any(text in json.dumps(n, ensure_ascii=False) for n in notes.values()),
                      timeout=60)

    def reload(self):
        self.s.refresh()
        self.s.wait_for("return typeof window.__brimnoteEmit === 'function' && !window.__stress;", timeout=60)
        self.s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", timeout=60)
        # The old page's calls may not all have left it; nothing waits for them any more.
        self.expected = {}
        self.by_cluster = {}

    def settle(self, timeout):
        """Waits until every call of the page now loaded has settled; returns their results."""
        return self.s.async_script(
            "const done = arguments[arguments.length - 1];"
            "const tick = () => window.__stress.settled >= window.__stress.fired ? done(window.__stress.results)"
            "  : setTimeout(tick, 250); tick();", timeout=timeout)


def test_held_calls_answered_late_reach_their_page_and_the_program_lives(display, home):
    exe = os.environ.get("BRIMNOTE_EXE")
    if not exe or not os.path.exists(exe):
        pytest.skip("BRIMNOTE_EXE does not name the built program")
    folder = tempfile.mkdtemp(prefix="brimnote-stress-")
    watched = Watched(folder, exe)
    print(f"the program's output: {watched.log}")
    standin = Standin()
    service = HoldingService(standin.base)
    app = None
    closed_by_person = False
    clusters = max(3, SECONDS // CLUSTER_GAP_S)
    # How many clusters ahead a call may be answered: up to two minutes in a soak.
    reach = max(1, MAX_HOLD_S // CLUSTER_GAP_S) if SECONDS > 75 else clusters
    try:
        sign_in(display, home, standin, EMAIL)
        service.release_for_loads = time.monotonic()
        bus = SessionBus({**{k: v for k, v in os.environ.items() if k != "DISPLAY"}, "HOME": home})
        app = App(display, home, binary=watched.wrapper, bus=bus, BRIMNOTE_API_BASE=service.base)
        s = app.session
        s.wait_for("return !!document.querySelector('main.app .topbar');", timeout=60)
        s.wait_for("return !!document.querySelector(\".notebook [contenteditable='true']\");", timeout=60)
        run = Scenario(app, service, home)
        run.fire(FIRST_CALLS, list(range(0, min(clusters, reach) + 1)))
        for k in range(0, clusters):
            # Quiet until the cluster: the page makes no call, the service answers in a burst.
            service.wait_answered(run.answered_by(k), timeout=CLUSTER_GAP_S + 60)
            # Then the person works: another workspace (whose loads the service holds to the next
            # cluster), a typed line, more calls.
            service.release_for_loads = run.cluster_time(k + 1)
            run.switch_workspace()
            run.type_a_line(f"line {k} typed while calls are held ")
            later = list(range(k + 1, min(k + reach, clusters) + 1))
            if k == 1:
                # The calls the old page waits for are answered to no page; the new page's calls
                # get their own answers only.
                run.fire(LATER_CALLS, later)
                run.reload()
            run.fire(LATER_CALLS, later)
        service.wait_answered(run.answered_by(clusters), timeout=CLUSTER_GAP_S + 60)
        service.release_for_loads = time.monotonic()
        results = run.settle(timeout=120)
        wrong = check(results, run.expected)
        assert not wrong, f"{len(wrong)} of {len(run.expected)} calls got the wrong answer: {wrong[:5]}"
        # The window still works: it answers and draws.
        assert s.invoke("get_hotkey", {}) == ("ok", "CmdOrCtrl+Alt+L")
        s.frame_within(60)
        print(f"{run.number} calls held and answered, {len(run.expected)} checked on the last page, "
              f"{service.loads} workspace loads; reply contexts made in the window's process: {watched.contexts_made()}")
        # The person closes the window (its close button's message) while calls are held: half of
        # them are answered the moment the close is asked for, while the page saves and the program
        # ends; the others are still held when it has gone.
        first = run.number + 1
        run.fire(LATER_CALLS, [AT_CLOSE, clusters + 5])
        service.wait_received(set(range(first, run.number + 1)), timeout=60)
        [window] = app.windows
        service.closing.set()
        request_close(display, window)
        ended_normally = watched.wait_ended(timeout=120)
        closed_by_person = True
        stack = watched.died()
        assert not stack, f"the program died while its window closed; its log and stack ({folder}):\n{stack}"
        assert ended_normally is not False, f"the program did not exit normally: {watched.text()[-2000:]}"
    except (AssertionError, WebDriverError, OSError) as failure:
        stack = watched.died()
        if stack:
            raise AssertionError(f"the program died; its log and stack ({folder}):\n{stack}") from None
        pid = not closed_by_person and app and app.windows and window_pid(display, app.windows[0])
        if pid and shutil.which("gdb"):
            # Alive but failing (stuck?): what each of its threads was doing.
            raise AssertionError(f"{failure}\nthe program's threads ({folder}):\n{watched.stacks(pid)}") from failure
        raise failure
    finally:
        if app and closed_by_person:
            # The window and the program are gone; the driver and the bus are left.
            app.closed = True
            app.driver.stop()
            app.bus.stop()
        elif app:
            app.close()
        service.closing.set()
        service.stop()
        standin.stop()
    shutil.rmtree(folder, ignore_errors=True)

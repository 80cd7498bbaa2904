"""A small W3C WebDriver client for driving the real program through WebKitWebDriver."""
import json
import os
import subprocess
import time
import urllib.error
import urllib.request


def listening_port(pid):
    """The loopback TCP port process `pid` listens on, or None while it listens on none."""
    sockets = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("socket:["):
                sockets.add(target[len("socket:["):-1])
    except OSError:
        return None
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.read().splitlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in sockets:  # 0A: listening
                    return int(fields[1].rsplit(":", 1)[1], 16)
    return None


def end_process(proc, timeout=10):
    """Asks a child to end, and kills it when it does not within `timeout` seconds."""
    proc.terminate()
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class WebDriverError(Exception):
    pass


class Session:
    def __init__(self, driver, session_id):
        self.driver = driver
        self.id = session_id
        self._script_timeout_s = None  # the session's script limit as last set here (WebDriver's default: 30 s)

    def _call(self, method, path, body=None, timeout=60):
        return self.driver.request(method, f"/session/{self.id}{path}", body, timeout)

    def script(self, source, *args):
        return self._call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def async_script(self, source, *args, timeout=30):
        """Runs an async script; `timeout` seconds is both the session's script limit and the wait."""
        if self._script_timeout_s != timeout:
            self.set_timeouts(script=int(timeout * 1000))
            self._script_timeout_s = timeout
        return self._call("POST", "/execute/async", {"script": source, "args": list(args)}, timeout=timeout + 5)

    def invoke(self, cmd, args=None):
        """Calls a command through the page's bridge; returns ("ok", value) or ("err", text)."""
        result = self.async_script(
            "const done = arguments[arguments.length - 1];"
            "window.webkit.messageHandlers.brimnote.postMessage({cmd: arguments[0], args: arguments[1]})"
            ".then(r => done(r.ok ? ['ok', JSON.parse(r.value)] : ['err', r.error]), e => done(['throw', String(e)]));",
            cmd, args if args is not None else {})
        return tuple(result)

    def wait_for(self, source, timeout=20, *args):
        deadline = time.time() + timeout
        last = None
        while time.time() < deadline:
            last = self.script(source, *args)
            if last:
                return last
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for: {source} (last: {last!r})")

    def frame_within(self, seconds):
        """Waits until the page has drawn its next frame; fails when it has not within `seconds`,
        which means its thread is stuck (a script or a layout that does not end)."""
        probe = ("const done = arguments[arguments.length - 1];"
                 "requestAnimationFrame(() => setTimeout(() => done(true), 0));")
        try:
            return self._call("POST", "/execute/async", {"script": probe, "args": []}, timeout=seconds)
        except (TimeoutError, OSError) as e:
            raise AssertionError(f"the page drew no frame within {seconds} s: it is frozen ({e})") from None

    def navigate(self, url):
        return self._call("POST", "/url", {"url": url})

    def refresh(self):
        """Reloads the page, as the browser's Reload does; returns once the new page has loaded."""
        return self._call("POST", "/refresh", {})

    def set_timeouts(self, **ms):
        """W3C session timeouts in milliseconds: script, pageLoad, implicit."""
        return self._call("POST", "/timeouts", ms)

    def url(self):
        return self._call("GET", "/url")

    def title(self):
        return self._call("GET", "/title")

    def window_rect(self):
        return self._call("GET", "/window/rect")

    def set_window_rect(self, width, height):
        return self._call("POST", "/window/rect", {"width": width, "height": height})

    def find(self, css):
        el = self._call("POST", "/element", {"using": "css selector", "value": css})
        return next(iter(el.values()))

    def find_all(self, css):
        els = self._call("POST", "/elements", {"using": "css selector", "value": css})
        return [next(iter(e.values())) for e in els]

    def content(self, element):
        """The element's text as written, before styles such as upper case change how it shows."""
        return self.script("return arguments[0].textContent;", {"element-6066-11e4-a52e-4f735466cecf": element})

    def click(self, element):
        return self._call("POST", f"/element/{element}/click", {})

    def type(self, element, text):
        return self._call("POST", f"/element/{element}/value", {"text": text})

    def keys(self, text, pause_ms=0):
        """Types `text` into whatever has the focus, one key at a time, `pause_ms` apart."""
        actions = []
        for ch in text:
            actions += [{"type": "keyDown", "value": ch}, {"type": "keyUp", "value": ch}]
            if pause_ms:
                actions.append({"type": "pause", "duration": pause_ms})
        self._call("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": actions}]})
        return self._call("DELETE", "/actions")

    def text(self, element):
        return self._call("GET", f"/element/{element}/text")

    def screenshot(self, path):
        import base64
        data = self._call("GET", "/screenshot")
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def close(self):
        try:
            self.driver.request("DELETE", f"/session/{self.id}", None, 30)
        except Exception:
            pass


class Driver:
    """Starts WebKitWebDriver on a loopback port it picks itself (port 0), with the given
    environment: no other run can take the port between its choice and its use."""

    def __init__(self, env, stderr=None):
        """`stderr`: a file the driver's standard error goes to (the program it starts inherits it)."""
        self.port = None
        self.proc = subprocess.Popen(
            ["WebKitWebDriver", "--port=0", "--host=127.0.0.1"],
            env=env, stdout=subprocess.DEVNULL, stderr=stderr or subprocess.DEVNULL)
        deadline = time.time() + 20
        while time.time() < deadline and self.proc.poll() is None:
            self.port = self.port or listening_port(self.proc.pid)
            if self.port:
                try:
                    self.request("GET", "/status", None, 2)
                    return
                except (OSError, WebDriverError):
                    pass
            time.sleep(0.05)
        end_process(self.proc)
        raise RuntimeError("WebKitWebDriver did not start")

    def request(self, method, path, body, timeout):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                payload = json.loads(resp.read() or b"{}")
        except urllib.error.HTTPError as e:
            payload = json.loads(e.read() or b"{}")
            raise WebDriverError(payload.get("value", payload))
        return payload.get("value")

    def new_session(self, binary):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": ["--automation"]}}}}
        value = self.request("POST", "/session", caps, 60)
        return Session(self, value["sessionId"])

    def stop(self):
        end_process(self.proc)

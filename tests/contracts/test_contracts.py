"""Replays the UI's command contracts against the real dispatcher (brimnote-dispatch).

Each feature folder of the UI keeps its own `<feature>.contract.json`; the UI's fake bridge passes
the same cases in Vitest, so the fake cannot drift from the core.
Each case gets an empty data folder; service replies come from a scripted loopback server.
"""
import glob
import http.server
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import pytest

# The private sound server the end-to-end tests use.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from pulse import Pulse  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TABLES = sorted(glob.glob(os.path.join(HERE, "..", "..", "ui", "src", "*", "*.contract.json")))
CASES = [
    dict(case, name=f"{os.path.basename(path).split('.')[0]}: {case['name']}")
    for path in TABLES
    for case in json.load(open(path, encoding="utf-8"))["cases"]
]
PREFIX = "/api/v1/brimnote"


def dispatch_tool():
    tool = os.path.join(os.environ.get("BRIMNOTE_BUILD", "build"), "tools", "brimnote-dispatch")
    if not os.path.exists(tool):
        pytest.skip("brimnote-dispatch is not built")
    return tool


def type_name(v):
    if v is None:
        return "null"
    if isinstance(v, bool):
        return "boolean"
    if isinstance(v, list):
        return "array"
    if isinstance(v, dict):
        return "object"
    if isinstance(v, int) or (isinstance(v, float) and v.is_integer()):
        return "integer"
    if isinstance(v, float):
        return "number"
    return "string"


def same(actual, expected):
    if isinstance(expected, bool) or isinstance(actual, bool):
        return type(actual) is type(expected) and actual == expected
    return actual == expected


def diff(actual, expected, path="$"):
    if isinstance(expected, list):
        if not isinstance(actual, list) or len(actual) != len(expected):
            return f"{path}: expected {expected!r}, got {actual!r}"
        for i, (a, e) in enumerate(zip(actual, expected)):
            d = diff(a, e, f"{path}[{i}]")
            if d:
                return d
        return None
    if isinstance(expected, dict):
        if not isinstance(actual, dict) or sorted(actual) != sorted(expected):
            return f"{path}: expected keys {sorted(expected)}, got {actual!r}"
        for k in expected:
            d = diff(actual[k], expected[k], f"{path}.{k}")
            if d:
                return d
        return None
    return None if same(actual, expected) else f"{path}: expected {expected!r}, got {actual!r}"


def shape_diff(actual, shape, path="$"):
    if isinstance(shape, dict) and "$type" in shape:
        want, got = shape["$type"], type_name(actual)
        ok = want in ("any", got) or (want == "number" and got == "integer")
        return None if ok else f"{path}: expected {want}, got {got}"
    if isinstance(shape, dict) and "$match" in shape:
        ok = isinstance(actual, str) and re.search(shape["$match"], actual)
        return None if ok else f"{path}: {actual!r} does not match {shape['$match']}"
    if isinstance(shape, dict):
        if not isinstance(actual, dict) or sorted(actual) != sorted(shape):
            return f"{path}: expected keys {sorted(shape)}, got {actual!r}"
        for k in shape:
            d = shape_diff(actual[k], shape[k], f"{path}.{k}")
            if d:
                return d
        return None
    if isinstance(shape, list):
        if not isinstance(actual, list) or len(actual) != len(shape):
            return f"{path}: expected {len(shape)} items, got {actual!r}"
        for i, (a, s) in enumerate(zip(actual, shape)):
            d = shape_diff(a, s, f"{path}[{i}]")
            if d:
                return d
        return None
    return diff(actual, shape, path)


def check(outcome, expect):
    kind, value = outcome
    if expect.get("restarts") is True:
        return None if kind == "restart" else f"expected no answer and a restart, got {kind} {value!r}"
    if kind == "restart":
        return "expected an answer, got a restart"
    if any(k in expect for k in ("err", "errPrefix", "errAny")):
        if kind != "err":
            return f"expected an error, got ok {value!r}"
        if "err" in expect and value != expect["err"]:
            return f"expected error {expect['err']!r}, got {value!r}"
        if "errPrefix" in expect and not value.startswith(expect["errPrefix"]):
            return f"expected error starting {expect['errPrefix']!r}, got {value!r}"
        return None
    if kind != "ok":
        return f"expected ok, got error {value!r}"
    if "ok" in expect:
        return diff(value, expect["ok"])
    if "okShape" in expect:
        return shape_diff(value, expect["okShape"])
    if "okJsonText" in expect:
        try:
            return diff(json.loads(value), expect["okJsonText"])
        except (TypeError, ValueError):
            return f"expected JSON text, got {value!r}"
    return "expectation names no outcome"


class ScriptedService:
    """A loopback server answering each service path with the case's scripted reply."""

    def __init__(self, replies):
        scripted = replies

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                self.rfile.read(int(self.headers.get("content-length", 0)))
                path = self.path[len(PREFIX):] if self.path.startswith(PREFIX) else self.path
                answer = scripted.get(path, {"status": 404, "reply": "not scripted"})
                body = json.dumps(answer["reply"]).encode()
                self.send_response(answer["status"])
                self.send_header("content-type", "application/json")
                self.send_header("content-length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.mark.parametrize("case", CASES, ids=[c["name"] for c in CASES])
def test_contract_case_against_the_real_dispatcher(case):
    tool = dispatch_tool()
    home = tempfile.mkdtemp(prefix="brimnote-contract-")
    service = ScriptedService(case.get("service", {}))
    sound = Pulse(os.path.join(home, "pulse")) if "audio" in case.get("tags", []) else None
    try:
        env = {k: v for k, v in os.environ.items() if k not in ("APPDATA", "PULSE_SERVER")}
        env.update({"HOME": home, "BRIMNOTE_API_BASE": service.base, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    # No desktop keyring: the machine's may be locked, or hold another run's key.
                    "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(home, "no-session-bus")})
        if sound:
            env.update(sound.env)
        else:
            # No sound server: none of the machine's may answer instead.
            env.update({"PULSE_SERVER": "unix:" + os.path.join(home, "no-sound-server"),
                        "XDG_RUNTIME_DIR": os.path.join(home, "runtime")})
        if "auth" in case:
            os.makedirs(os.path.join(home, "qv-brimnote"))
            auth = dict(case["auth"], api_base=service.base)
            with open(os.path.join(home, "qv-brimnote", "auth.json"), "w", encoding="utf-8") as f:
                json.dump(auth, f)
        # One process per step: service answers arrive in completion order, steps are sequential.
        for step in case["steps"]:
            line = step["cmd"] + " " + json.dumps(step["args"]) + "\n"
            out = subprocess.run([tool], input=line, env=env, capture_output=True, text=True, timeout=60).stdout
            answers = [l for l in out.splitlines() if l.startswith(("ok ", "err "))]
            if not answers and "restart" in out.splitlines():
                outcome = ("restart", None)
            else:
                assert len(answers) == 1, f"{step['cmd']}: {out!r}"
                kind, _, rest = answers[0].partition(" ")
                outcome = (kind, json.loads(rest) if kind == "ok" else rest)
            problem = check(outcome, step["expect"])
            assert problem is None, f"{case['name']} / {step['cmd']}: {problem}"
    finally:
        service.close()
        if sound:
            sound.stop()
        shutil.rmtree(home, ignore_errors=True)

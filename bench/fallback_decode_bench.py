#!/usr/bin/python3
"""Decoding an hour's recording for on-device transcription, in the real window under Xvfb.

The recording is an hour of 16 kHz mono 16-bit WAV, handed to the page as base64 text the way a
capture's recording arrives (here fetched from a loopback server standing in for the model host,
the one address a window driven by automation may be given) and held there. The page then turns it
into samples with the same function the fallback uses, letting go of the text once read. Figures:
the time the decoding took in the page, and the web process's peak resident memory over its level
before the recording arrived, against the WAV's own size (goal: under 3x); also the decoding's own
share, over the level with the text held. The base64 text alone is 1.33x and the samples 2x: the
samples are decoded from the text in one pass, so both are there at the peak, 3.33x and a few MB,
in every run. Less would need the text gone before the samples fill, which only a full collection
of the page's heap does, and a page cannot ask for one.

BENCH_MINUTES sets the recording's length (default 60).
"""
import base64
import http.server
import math
import os
import struct
import sys
import shutil
import tempfile
import threading
import time

from benchlib import status_kib, tree_pids, use_build
import conftest  # the end-to-end fixtures: the program under WebKitWebDriver
from webdriver import end_process

MINUTES = float(os.environ.get("BENCH_MINUTES", "60"))
RATE = 16000
GOAL = 3.0


def wav_hour(minutes):
    """A 16 kHz mono 16-bit WAV of a 440 Hz tone."""
    second = struct.pack(f"<{RATE}h", *(int(8000 * math.sin(2 * math.pi * 440 * i / RATE)) for i in range(RATE)))
    data = second * int(minutes * 60)
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    return b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt \
        + b"data" + struct.pack("<I", len(data)) + data


class Server:
    def __init__(self, body):
        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                self.wfile.write(body)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def web_process(driver_pid):
    for pid in tree_pids(driver_pid) - {driver_pid}:
        try:
            if open(f"/proc/{pid}/comm").read().startswith("WebKitWebProces"):
                return pid
        except OSError:
            continue
    raise RuntimeError("no web process under the driver")


FETCH = """
    const done = arguments[arguments.length - 1];
    window.brimnoteAutomation.fetchRecording(arguments[0])
        .then(r => done(['ok', r]), e => done(['err', String(e && e.message || e)]));
"""
DECODE = """
    const done = arguments[arguments.length - 1];
    window.brimnoteAutomation.decodeHeld()
        .then(r => done(['ok', r]), e => done(['err', String(e && e.message || e)]));
"""


def main():
    use_build(sys.argv[1] if len(sys.argv) > 1 else "build")
    wav = wav_hour(MINUTES)
    server = Server(base64.b64encode(wav))

    xvfb, display = conftest.start_xvfb()
    home = tempfile.mkdtemp(prefix="brimnote-bench-")
    app = None
    try:
        app = conftest.App(display, home, BRIMNOTE_MODEL_HOST=server.base)
        s = app.session
        s.wait_for("return !!window.brimnoteAutomation;")
        s.set_timeouts(script=600_000)
        time.sleep(2)
        pid = web_process(app.driver.proc.pid)
        before = status_kib(pid, "VmRSS")
        # Starts the peak anew at the current level.
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        outcome, result = s.async_script(FETCH, "recording.b64", timeout=600)
        if outcome != "ok":
            raise RuntimeError(result)
        time.sleep(2)
        held = status_kib(pid, "VmRSS")
        with open(f"/proc/{pid}/clear_refs", "w") as f:
            f.write("5")
        outcome, result = s.async_script(DECODE, timeout=600)
        peak = status_kib(pid, "VmHWM")
        if outcome != "ok":
            raise RuntimeError(result)
        if result["samples"] != (len(wav) - 44) // 2:
            raise RuntimeError(f"decoded {result['samples']} samples of {(len(wav) - 44) // 2}")
    finally:
        if app:
            app.close()
        shutil.rmtree(home, ignore_errors=True)
        server.stop()
        end_process(xvfb)

    size_mib = len(wav) / 2**20
    print(f"Fallback decode of {MINUTES:g} min of 16 kHz mono WAV ({size_mib:.1f} MiB): "
          f"{result['ms'] / 1000:.2f} s in the page")
    print(f"Fallback decode, web process: {before / 1024:.1f} MiB before the recording, "
          f"{held / 1024:.1f} MiB holding its base64 text, peak {peak / 1024:.1f} MiB while decoding")
    print(f"Fallback decode, web process peak over its level before the recording: "
          f"{(peak - before) / 1024 / size_mib:.2f}x the WAV (goal < {GOAL:g}x); the decoding's own share "
          f"(over the held text): {(peak - held) / 1024 / size_mib:.2f}x")

if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Start-up with the update check: the test build of the program that points at a loopback
manifest, started without a manifest server and with one that answers only after 2 s.

The clock runs from process start until the page has had its first bridge call answered (get_auth,
reported to a local HTTP server through the service base address, as in startup_bench.py). The
check runs off the window's thread, so a slow manifest server must not move that figure. Prints
medians and the ratio of the slow-server run against the no-server run.
"""
import http.server
import json
import os
import ssl
import statistics
import subprocess
import sys
import threading
import time

from benchlib import signed_in_env
import conftest  # the end-to-end fixtures (Xvfb)
from startup_bench import Reporter, measure

RUNS = int(os.environ.get("BENCH_RUNS", "5"))


class SlowManifest(http.server.BaseHTTPRequestHandler):
    requests = 0

    def do_GET(self):
        SlowManifest.requests += 1
        time.sleep(2)
        body = json.dumps({"version": "0.0.1", "platforms": {}}).encode()
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    exe = os.path.join(build, "tests", "e2e", "quorvane-brimnote-e2e-current")
    folder = os.path.join(build, "e2e-update")
    port = int(os.environ.get("BRIMNOTE_E2E_UPDATE_PORT", "47321"))
    if not os.path.exists(exe):
        print("update start-up bench: the update test build is missing; skipped")
        return
    reporter = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Reporter)
    threading.Thread(target=reporter.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{reporter.server_address[1]}"

    xvfb, display = conftest.start_xvfb()

    home, env = signed_in_env(display, base)

    cert, key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)

    def slow_server():
        server = http.server.ThreadingHTTPServer(("127.0.0.1", port), SlowManifest)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        return server

    # Runs alternate, so a machine whose load drifts weighs on both alike.
    without, with_slow = [], []
    for _ in range(RUNS):
        without.append(measure([exe], env))
        server = slow_server()
        with_slow.append(measure([exe], env))
        server.shutdown()
        server.server_close()
    xvfb.terminate()

    a = statistics.median(t for t, _ in without)
    b = statistics.median(t for t, _ in with_slow)
    print(f"start-up to first answered command: no manifest server {a*1000:.0f} ms, manifest answering after 2 s "
          f"{b*1000:.0f} ms, ratio {b/a:.2f} (target about 1.0); manifest requests seen: {SlowManifest.requests}")


if __name__ == "__main__":
    main()

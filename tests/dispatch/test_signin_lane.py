"""Sign-in never waits behind other service calls, however many the service holds."""
import http.server
import json
import os
import threading
import time

from conftest import Dispatch, base_env

HELD = 256


class HoldingService:
    """Answers at once, except every call to /time/projects, which it holds until released."""

    def __init__(self):
        service = self
        self.held = 0
        self.cond = threading.Condition()
        self.released = False

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_POST(self):
                self.rfile.read(int(self.headers.get("content-length", 0)))
                body = b"{}"
                if self.path.endswith("/time/projects"):
                    with service.cond:
                        service.held += 1
                        service.cond.notify_all()
                        service.cond.wait_for(lambda: service.released)
                    body = b'["held"]'
                self.send_response(200)
                self.send_header("content-type", "application/json")
                self.send_header("content-length", str(len(body)))
                self.send_header("connection", "close")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            request_queue_size = 1024
            daemon_threads = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def wait_held(self, count, timeout):
        with self.cond:
            return self.cond.wait_for(lambda: self.held >= count, timeout=timeout)

    def release(self):
        with self.cond:
            self.released = True
            self.cond.notify_all()

    def stop(self):
        self.release()
        self.server.shutdown()
        self.server.server_close()


def test_send_code_and_refresh_answer_while_256_calls_are_held(home):
    service = HoldingService()
    os.makedirs(os.path.join(home, "qv-brimnote"))
    with open(os.path.join(home, "qv-brimnote", "auth.json"), "w", encoding="utf-8") as f:
        json.dump({"api_base": "", "active_email": "ann@held.example",
                   "accounts": [{"email": "ann@held.example", "token": "tok", "org_id": "ws", "orgs": []}],
                   "token": "", "org_id": "", "email": ""}, f)
    run = Dispatch(base_env(home, BRIMNOTE_API_BASE=service.base))
    try:
        for _ in range(HELD):
            run.send("time_projects")
        assert service.wait_held(HELD, timeout=60), f"only {service.held} calls reached the service"
        # Every service thread is busy with a held call; sign-in still goes out and answers.
        started = time.monotonic()
        assert run.call('brimnote_send_code {"email": "ann@held.example"}', timeout=20) == "ok null"
        assert run.call("refresh_session", timeout=20) == "ok null"
        print(f"send_code and refresh beside {HELD} held calls: {time.monotonic() - started:.3f} s")
        service.release()
        held_answers = [run.answer(timeout=60) for _ in range(HELD)]
        assert held_answers == ['ok ["held"]'] * HELD
    finally:
        service.stop()
        run.finish()

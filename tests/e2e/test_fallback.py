"""On-device transcription in the real window: a batch capture with no speech-to-text files ends in
the page's own recogniser, whose runtime comes from the program and whose model comes from a
loopback stand-in of the model hub."""
import http.server
import threading
import time

import pytest

from conftest import xdotool

START = ".capture-controls .btn.primary"
STOP = ".capture-controls .btn.stop"

# Every status text the page shows, in order.
RECORD_STATUS = """
    window.__statuses = [];
    const line = document.querySelector('.status-text');
    const note = () => { const t = line.textContent; if (window.__statuses[window.__statuses.length - 1] !== t) window.__statuses.push(t); };
    new MutationObserver(note).observe(line, {childList: true, characterData: true, subtree: true});
"""


class ModelHub:
    """Answers model-file requests like the hub's resolve paths: small JSON files and, for the
    ONNX files, bytes that are no model at all, sent in pieces with their length so that the
    download reports progress."""

    def __init__(self):
        self.paths = []
        # Paths answered with exactly these bytes.
        self.files = {}
        # Every file is missing while set; a request waits while `open` is clear.
        self.missing = False
        self.open = threading.Event()
        self.open.set()
        hub = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                hub.paths.append(self.path)
                hub.open.wait(60)
                name = self.path.rsplit("/", 1)[-1]
                if hub.missing:
                    # As the hub answers a missing file: readable by the page, so the library sees the 404.
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.send_header("Access-Control-Allow-Origin", "*")
                    self.end_headers()
                    return
                if self.path in hub.files:
                    body = hub.files[self.path]
                elif name.endswith(".onnx"):
                    body = b"\x08\x07" + b"not an onnx graph " * 60000
                elif name == "config.json":
                    body = b'{"model_type": "whisper", "architectures": ["WhisperForConditionalGeneration"]}'
                elif name.endswith(".json"):
                    body = b"{}"
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.end_headers()
                for at in range(0, len(body), 65536):
                    self.wfile.write(body[at:at + 65536])
                    self.wfile.flush()

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.base = f"http://127.0.0.1:{self.server.server_address[1]}/"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def hub():
    server = ModelHub()
    yield server
    server.stop()


def add_model():
    """A model of one Add node: sum = a + b over three floats."""
    import onnx
    from onnx import TensorProto, helper

    def vector(name):
        return helper.make_tensor_value_info(name, TensorProto.FLOAT, [3])

    graph = helper.make_graph([helper.make_node("Add", ["a", "b"], ["sum"])], "add",
                              [vector("a"), vector("b")], [vector("sum")])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], ir_version=8)
    onnx.checker.check_model(model)
    return model.SerializeToString()


RUN_PROBE = """
    const done = arguments[arguments.length - 1];
    window.brimnoteAutomation.probeRuntime(arguments[0], {a: [1, 2, 3], b: [10, 20, 30.5]})
        .then(r => done(['ok', r]), e => done(['err', String(e && e.message || e)]));
"""


def test_the_runtime_is_the_programs_own_and_runs_a_model_from_the_hub(start_app, hub):
    pytest.importorskip("onnx")
    hub.files["/probe/add.onnx"] = add_model()
    s = start_app(BRIMNOTE_MODEL_HOST=hub.base).session
    s.wait_for("return !!window.brimnoteAutomation;")
    outcome, result = s.async_script(RUN_PROBE, "probe/add.onnx", timeout=60)
    assert outcome == "ok", result
    assert result["output"] == [11, 22, 33.5]
    # The only request to the hub is the model. The runtime's WebAssembly came from the program's
    # own assets (its module too: the policy lets scripts come from nowhere else), nothing was
    # blocked and nothing went to any other host.
    model = hub.base + "probe/add.onnx"
    assert hub.paths == ["/probe/add.onnx"]
    assert model in result["fetched"], result
    # The runtime is fetched once: the assets carry their type, so it is compiled as it streams in.
    runtime = [u for u in result["fetched"] if u != model]
    assert len(runtime) == 1, result
    assert all(u.startswith("brimnote://localhost/assets/") and u.endswith(".wasm") for u in runtime), result
    assert result["blocked"] == []
    assert result["resources"] == [model]


def test_without_a_model_host_the_window_offers_no_runtime_probe(shared_app):
    assert shared_app.session.script("return typeof window.brimnoteAutomation;") == "undefined"


def batch_capture(s, pulse):
    """A capture with no speech-to-text files: the stop returns the recording without a text."""
    s.script(RECORD_STATUS)
    s.click(s.find(START))
    s.wait_for(f"return !!document.querySelector('{STOP}');")
    pulse.speak("The quarterly numbers look good.")
    s.click(s.find(STOP))
    s.wait_for(f"""const b = document.querySelector('{START}');
        return b && b.textContent === 'Start listening' && !b.disabled;""", timeout=120)
    return s.script("return window.__statuses;")


def test_offline_fallback_fails_with_the_error_keeps_the_recording_and_start_works(signed_in_app, pulse):
    s = signed_in_app(TZ="Australia/Melbourne", **pulse.env).session
    statuses = batch_capture(s, pulse)
    statuses = statuses[statuses.index("Finalising — transcribing the last chunk…"):]
    assert statuses[1].startswith("Captured ") and statuses[1].endswith("s (mic + system). Transcribing (WebGPU)…") \
        or statuses[1].endswith("s (system only (no mic)). Transcribing (WebGPU)…"), statuses
    assert "Loading Whisper (small · WebGPU)…" in statuses
    assert "WebGPU unavailable — loading Whisper (base · CPU)…" in statuses
    # What failed is named: the model could not be downloaded (no network here).
    assert statuses[-1].startswith("❌ Couldn't download the speech model (offline?) — ") and \
        len(statuses[-1]) > len("❌ Couldn't download the speech model (offline?) — "), statuses
    assert s.script("return document.querySelector('.transcript-edit').value;") == ""
    # The recording is kept: another attempt goes through the loading again rather than failing
    # at once.
    retry = s.find(".fallback-retry")
    assert s.text(retry) == "Retry on-device transcription"
    s.script("window.__statuses.length = 0;")
    s.click(retry)
    s.wait_for("return window.__statuses.length > 0 && window.__statuses[window.__statuses.length - 1].startsWith('❌ ');",
               timeout=60)
    assert "Loading Whisper (small · WebGPU)…" in s.script("return window.__statuses;")
    assert s.script(f"return document.querySelector('{START}').disabled;") is False


def test_model_download_progress_and_a_bad_model_from_the_hub(signed_in_app, pulse, hub):
    s = signed_in_app(TZ="Australia/Melbourne", BRIMNOTE_MODEL_HOST=hub.base, **pulse.env).session
    statuses = batch_capture(s, pulse)
    assert "WebGPU unavailable — loading Whisper (base · CPU)…" in statuses
    progress = [t for t in statuses if t.startswith("Loading Whisper… ")]
    assert progress and all(t.endswith("%") for t in progress), statuses
    error = statuses[-1]
    assert error.startswith("❌ Couldn't load the speech model — "), statuses
    # Every model file was asked of the stand-in hub, for the base model only (no WebGPU here).
    assert hub.paths and all(p.startswith("/Xenova/whisper-base.en/resolve/main/") for p in hub.paths), hub.paths


def test_the_retry_belongs_to_its_capture_and_a_late_retry_changes_nothing(signed_in_app, display, pulse, hub):
    s = signed_in_app(TZ="Australia/Melbourne", BRIMNOTE_MODEL_HOST=hub.base, **pulse.env).session
    hub.missing = True
    statuses = batch_capture(s, pulse)
    assert statuses[-1].startswith("❌ Couldn't download the speech model — "), statuses
    s.wait_for("return !!document.querySelector('.fallback-retry');")

    # The retry waits on the hub while the hotkey starts a newer capture.
    hub.missing = False
    hub.open.clear()
    requests = len(hub.paths)
    s.click(s.find(".fallback-retry"))
    s.wait_for("return document.querySelector('.status-text').textContent === 'Loading Whisper (small · WebGPU)…' "
               "|| document.querySelector('.status-text').textContent.startsWith('WebGPU unavailable');")
    assert xdotool(display, "key", "ctrl+alt+l").returncode == 0
    try:
        s.wait_for(f"return !!document.querySelector('{STOP}');", timeout=60)
    except AssertionError:
        raise AssertionError(f"no capture after the hotkey; statuses: {s.script('return window.__statuses;')}")
    capturing = "🎙️ Capturing — the transcript streams in live as you go. Talk / play audio, then Stop."
    assert s.script("return document.querySelector('.status-text').textContent;") == capturing
    assert s.script("return document.querySelector('.fallback-retry');") is None

    # The retry's model arrives (and fails to load) while the newer capture runs: nothing changes.
    hub.open.set()
    deadline = time.time() + 30
    while len(hub.paths) <= requests and time.time() < deadline:
        time.sleep(0.1)
    assert len(hub.paths) > requests, "the retry asked the hub for nothing"
    # The load is over once the hub has had no request for a while.
    seen = -1
    while seen != len(hub.paths):
        seen = len(hub.paths)
        time.sleep(2)
    assert s.script("return document.querySelector('.status-text').textContent;") == capturing
    assert s.script("return document.querySelector('.fallback-retry');") is None
    assert s.script("return document.querySelector('.transcript-edit').value;") == ""
    assert s.script(f"return !!document.querySelector('{STOP}');") is True

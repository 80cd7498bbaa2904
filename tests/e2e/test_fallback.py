"""On-device transcription in the real window: a batch capture with no speech-to-text files ends in
the page's own recogniser, whose runtime comes from the program and whose model comes from a
loopback stand-in of the model hub."""
import http.server
import json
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


def test_without_a_model_host_the_window_offers_no_runtime_probe(start_app):
    # A program of its own, closed at the test's end: one kept for the module would hold the
    # global hotkey that a later test presses.
    assert start_app().session.script("return typeof window.brimnoteAutomation;") == "undefined"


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


# A Whisper model small enough to build here, served by the stand-in hub under the name the page
# asks for: the same files, inputs and outputs as a real one, but its encoder averages the
# features and its decoder picks each next token by the current one, so any recording reads as
# TINY_TEXT.
TINY_WORDS = ["hello", "from", "the", "tiny", "model"]
TINY_TEXT = " ".join(TINY_WORDS)


def tiny_whisper():
    """The files of the tiny model, by the hub path the library asks for."""
    import numpy as np
    import onnx
    from onnx import TensorProto, helper, numpy_helper

    eot, sot, no_timestamps = len(TINY_WORDS), len(TINY_WORDS) + 1, len(TINY_WORDS) + 2
    vocab_size, width, heads = len(TINY_WORDS) + 3, 4, 1

    def const(name, values, dtype=np.int64):
        return numpy_helper.from_array(np.array(values, dtype), name)

    def model(name, nodes, inputs, outputs, initializers):
        built = helper.make_model(helper.make_graph(nodes, name, inputs, outputs, initializers),
                                  opset_imports=[helper.make_opsetid("", 13)], ir_version=8)
        onnx.checker.check_model(built)
        return built.SerializeToString()

    encoder = model(
        "encoder",
        [helper.make_node("ReduceMean", ["input_features"], ["mean"], axes=[1], keepdims=1),
         helper.make_node("Transpose", ["mean"], ["frames"], perm=[0, 2, 1]),
         helper.make_node("Slice", ["frames", "start", "end", "axis"], ["half"]),
         helper.make_node("Tile", ["half", "repeats"], ["last_hidden_state"])],
        [helper.make_tensor_value_info("input_features", TensorProto.FLOAT, ["batch", 80, 3000])],
        [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["batch", 1500, width])],
        [const("start", [0]), const("end", [1500]), const("axis", [1]), const("repeats", [1, 1, width])])

    # Row t of the table: the logits after token t.
    table = np.full((vocab_size, vocab_size), -10.0, np.float32)
    following = {sot: 0, no_timestamps: 0, eot: eot}
    following.update({i: i + 1 if i + 1 < len(TINY_WORDS) else eot for i in range(len(TINY_WORDS))})
    for token, after in following.items():
        table[token, after] = 10.0
    inputs = [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["batch", "seq"]),
              helper.make_tensor_value_info("encoder_hidden_states", TensorProto.FLOAT, ["batch", "frames", width])]
    outputs = [helper.make_tensor_value_info("logits", TensorProto.FLOAT, ["batch", "seq", vocab_size])]
    nodes = [helper.make_node("Gather", ["table", "input_ids"], ["logits"], axis=0),
             helper.make_node("Shape", ["input_ids"], ["ids_shape"]),
             helper.make_node("Gather", ["ids_shape", "zero"], ["batch"], axis=0),
             helper.make_node("Gather", ["ids_shape", "one"], ["seq"], axis=0),
             helper.make_node("Concat", ["batch", "heads", "seq", "head_width"], ["step_shape"], axis=0),
             helper.make_node("ConstantOfShape", ["step_shape"], ["step"], value=const("", [0.0], np.float32))]
    for part in ("decoder", "encoder"):
        for kind in ("key", "value"):
            past, present = f"past_key_values.0.{part}.{kind}", f"present.0.{part}.{kind}"
            inputs.append(helper.make_tensor_value_info(past, TensorProto.FLOAT, ["batch", heads, f"past_{part}", width]))
            outputs.append(helper.make_tensor_value_info(present, TensorProto.FLOAT, ["batch", heads, f"{part}_length", width]))
            nodes.append(helper.make_node("Concat", [past, "step"], [present], axis=2) if part == "decoder"
                         else helper.make_node("Identity", [past], [present]))
    inputs.append(helper.make_tensor_value_info("use_cache_branch", TensorProto.BOOL, [1]))
    decoder = model("decoder", nodes, inputs, outputs,
                    [numpy_helper.from_array(table, "table"), const("zero", [0]), const("one", [1]),
                     const("heads", [heads]), const("head_width", [width // heads])])

    special = {"<|endoftext|>": eot, "<|startoftranscript|>": sot, "<|notimestamps|>": no_timestamps}
    tokenizer = {
        "version": "1.0", "truncation": None, "padding": None, "normalizer": None, "post_processor": None,
        "added_tokens": [{"id": i, "content": t, "single_word": False, "lstrip": False, "rstrip": False,
                          "normalized": False, "special": True} for t, i in special.items()],
        "pre_tokenizer": {"type": "ByteLevel", "add_prefix_space": False, "trim_offsets": True, "use_regex": True},
        "decoder": {"type": "ByteLevel", "add_prefix_space": True, "trim_offsets": True, "use_regex": True},
        "model": {"type": "BPE", "dropout": None, "unk_token": None, "continuing_subword_prefix": "",
                  "end_of_word_suffix": "", "fuse_unk": False, "byte_fallback": False, "merges": [],
                  "vocab": {**{"\u0120" + w: i for i, w in enumerate(TINY_WORDS)}, **special}},
    }
    tokens = {"decoder_start_token_id": sot, "eos_token_id": eot, "pad_token_id": eot, "bos_token_id": eot}
    files = {
        "config.json": {"model_type": "whisper", "architectures": ["WhisperForConditionalGeneration"],
                        "is_encoder_decoder": True, "d_model": width, "encoder_layers": 1, "decoder_layers": 1,
                        "encoder_attention_heads": heads, "decoder_attention_heads": heads, "num_mel_bins": 80,
                        "vocab_size": vocab_size, "max_source_positions": 1500, "max_target_positions": 448, **tokens},
        "generation_config.json": {**tokens, "no_timestamps_token_id": no_timestamps, "is_multilingual": False,
                                   "max_length": 448, "begin_suppress_tokens": [], "suppress_tokens": []},
        "preprocessor_config.json": {"feature_extractor_type": "WhisperFeatureExtractor", "feature_size": 80,
                                     "hop_length": 160, "n_fft": 400, "n_samples": 480000, "nb_max_frames": 3000,
                                     "chunk_length": 30, "sampling_rate": 16000, "padding_side": "right",
                                     "padding_value": 0.0, "return_attention_mask": False},
        "tokenizer_config.json": {"tokenizer_class": "WhisperTokenizer", "bos_token": "<|endoftext|>",
                                  "eos_token": "<|endoftext|>", "unk_token": "<|endoftext|>",
                                  "pad_token": "<|endoftext|>", "model_max_length": 1024},
        "tokenizer.json": tokenizer,
    }
    root = "/Xenova/whisper-base.en/resolve/main/"
    served = {root + name: json.dumps(value).encode() for name, value in files.items()}
    # The CPU runtime in the window asks for the 8-bit files by name; these hold plain floats.
    served[root + "onnx/encoder_model_quantized.onnx"] = encoder
    served[root + "onnx/decoder_model_merged_quantized.onnx"] = decoder
    return served


def test_a_tiny_model_from_the_hub_transcribes_the_recording_after_stop(signed_in_app, pulse, hub):
    hub.files.update(tiny_whisper())
    s = signed_in_app(TZ="Australia/Melbourne", BRIMNOTE_MODEL_HOST=hub.base, **pulse.env).session
    statuses = batch_capture(s, pulse)
    # No speech-to-text program: the stop hands the recording to the page's recogniser, which loads
    # the model from the hub and fills the transcript.
    assert s.script("return document.querySelector('.transcript-edit').value;") == TINY_TEXT, statuses
    after_stop = statuses[statuses.index("Finalising — transcribing the last chunk…"):]
    assert "WebGPU unavailable — loading Whisper (base · CPU)…" in after_stop, statuses
    assert "🧠 Transcribing on-device…" in after_stop, statuses
    assert after_stop[-1].startswith("✅ ") and after_stop[-1].endswith(" Nothing left this machine."), statuses
    assert "on-device Whisper in " in after_stop[-1]
    # Every file came from the hub, the base model's; nothing is offered for a retry.
    root = "/Xenova/whisper-base.en/resolve/main/"
    assert set(hub.files) <= set(hub.paths) and all(p.startswith(root) for p in hub.paths), hub.paths
    assert s.script("return document.querySelector('.fallback-retry');") is None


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

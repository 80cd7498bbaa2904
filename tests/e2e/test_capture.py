"""Live captures through the real program: PulseAudio null sinks, a stand-in speech-to-text program."""
from conftest import STT_TEXT

# Records every native event the page receives, in order with the answer of the stop, and still
# hands each event to the UI.
RECORD_EVENTS = """
    window.__log = [];
    const original = window.__brimnoteEmit;
    window.__brimnoteEmit = (name, payload) => { window.__log.push(['event', name, payload]); original(name, payload); };
"""

STOP_AND_LOG = """
    const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.brimnote.postMessage({cmd: 'stop_capture', args: {}}).then(r => {
        window.__log.push(['answer', r.ok ? JSON.parse(r.value) : r.error]);
        done(window.__log);
    }, e => done(['throw', String(e)]));
"""


def test_last_pass_chunk_from_the_capture_thread_reaches_the_page_before_the_stop_answer(start_app, pulse, stt):
    s = start_app(**pulse.env, **stt.env).session
    s.script(RECORD_EVENTS)
    assert s.invoke("start_capture", {}) == ("ok", None)
    pulse.speak("The quarterly numbers look good and we ship on Friday.")
    log = s.async_script(STOP_AND_LOG, timeout=60)
    assert stt.failure() == ""
    chunks = [entry for entry in log if entry[:2] == ["event", "transcript-chunk"]]
    assert chunks == [["event", "transcript-chunk", f'"{STT_TEXT}"']], log
    assert log[-1][0] == "answer" and log.index(chunks[0]) < len(log) - 1
    status = log[-1][1]
    assert status["transcript"] == STT_TEXT and status["wav_base64"] == ""
    assert status["sample_count"] == len(STT_TEXT)
    assert stt.runs() == 1

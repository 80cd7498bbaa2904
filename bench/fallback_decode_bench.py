#!/usr/bin/env python3
"""Decoding an hour of 16 kHz mono WAV for the on-device transcription, in the real window.

The page is handed a capture status holding an hour's recording as the native stop returns it
(base64 inside the JSON reply); the UI's own fallback then decodes it. Printed: the web process's
peak memory above its level before the reply arrived, against the WAV's size (goal: under 3x),
and the decode time against a plain base64 decode of the same text in the same page.

Usage: BRIMNOTE_EXE=build/app/quorvane-brimnote bench/fallback_decode_bench.py [minutes]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import conftest  # noqa: E402

PREPARE = """
    const minutes = arguments[0];
    const samples = minutes * 60 * 16000;
    const bytes = new Uint8Array(44 + samples * 2);
    const v = new DataView(bytes.buffer);
    const tag = (at, t) => { for (let i = 0; i < 4; i++) bytes[at + i] = t.charCodeAt(i); };
    tag(0, 'RIFF'); v.setUint32(4, 36 + samples * 2, true); tag(8, 'WAVE'); tag(12, 'fmt ');
    v.setUint32(16, 16, true); v.setUint16(20, 1, true); v.setUint16(22, 1, true); v.setUint32(24, 16000, true);
    v.setUint32(28, 32000, true); v.setUint16(32, 2, true); v.setUint16(34, 16, true); tag(36, 'data');
    v.setUint32(40, samples * 2, true);
    for (let i = 0; i < samples; i++) v.setInt16(44 + 2 * i, Math.round(8000 * Math.sin(i / 7)), true);
    const parts = [];
    for (let at = 0; at < bytes.length; at += 3 * 65536) parts.push(btoa(String.fromCharCode.apply(null, bytes.subarray(at, at + 3 * 65536))));
    const text = parts.join('');
    const t0 = performance.now(); atob(text); window.__atobMs = performance.now() - t0;
    window.__reply = JSON.stringify({transcript: '', wav_base64: text, seconds: minutes * 60, sample_count: samples, mic_active: true});
    const handler = window.webkit.messageHandlers.brimnote;
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (msg) => {
        if (msg.cmd === 'start_capture') return Promise.resolve({ok: true, value: 'null'});
        if (msg.cmd === 'stop_capture') { const value = window.__reply; window.__reply = null; return Promise.resolve({ok: true, value}); }
        return post(msg);
    };
    window.__times = {};
    const line = document.querySelector('.status-text');
    new MutationObserver(() => {
        const t = line.textContent;
        if (t.startsWith('Captured ')) window.__times.captured = performance.now();
        if (t.startsWith('Loading Whisper (small') || t.startsWith('🧠')) window.__times.decoded ??= performance.now();
        if (t.startsWith('❌') || t.startsWith('✅')) window.__times.done = performance.now();
    }).observe(line, {childList: true, characterData: true, subtree: true});
    return bytes.length;
"""


def web_processes():
    pids = []
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() == "WebKitWebProces":
                    pids.append(int(pid))
        except OSError:
            pass
    return pids


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def main():
    minutes = int(sys.argv[1]) if len(sys.argv) > 1 else 60
    before = set(web_processes())
    r, w = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    disp = ":" + number.decode().strip()
    home = tempfile.mkdtemp(prefix="brimnote-bench-")
    app = conftest.App(disp, home)
    try:
        s = app.session
        s.wait_for("return !!document.querySelector('.capture-controls .btn.primary');", timeout=60)
        pids = [p for p in web_processes() if p not in before]
        wav_bytes = s.script(PREPARE, minutes)
        # Let the heap settle, then take the level before the reply arrives and restart the peak.
        time.sleep(3)
        base = {p: status_kb(p, "VmRSS") for p in pids}
        for p in pids:
            with open(f"/proc/{p}/clear_refs", "w") as f:
                f.write("5")
        s.script("document.querySelector('.capture-controls .btn.primary').click();")
        s.wait_for("return !!document.querySelector('.capture-controls .btn.stop');", timeout=30)
        s.script("document.querySelector('.capture-controls .btn.stop').click();")
        s.wait_for("return window.__times.done !== undefined;", timeout=600)
        peak = max(status_kb(p, "VmHWM") - base[p] for p in pids) * 1024
        times = s.script("return [window.__times.decoded - window.__times.captured, window.__atobMs];")
        print(f"recording: {minutes} min, WAV {wav_bytes / 1e6:.1f} MB, base64 {wav_bytes * 4 / 3 / 1e6:.1f} MB")
        print(f"web process peak above its level before the reply: {peak / 1e6:.1f} MB = {peak / wav_bytes:.2f}x the WAV (goal < 3x)")
        print(f"decode: {times[0]:.0f} ms; plain atob of the same text: {times[1]:.0f} ms; ratio {times[0] / times[1]:.2f}")
    finally:
        app.close()
        conftest.end_process(xvfb)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()

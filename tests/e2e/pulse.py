"""A private PulseAudio daemon for tests: sink "speakers" (the system sound) and source "mic", both
the defaults, so no test touches or hears the machine's own sound server."""
import os
import shutil
import subprocess
import tempfile
import time

from webdriver import end_process


class Pulse:
    def __init__(self, folder=None):
        # A folder of the caller's is the caller's to remove.
        self.owned = folder is None
        self.dir = tempfile.mkdtemp(prefix="brimnote-pulse-") if folder is None else folder
        for sub in ("runtime", "xdg"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        self.env = {"PULSE_SERVER": "unix:" + os.path.join(self.dir, "native"),
                    "PULSE_RUNTIME_PATH": os.path.join(self.dir, "runtime"),
                    "XDG_RUNTIME_DIR": os.path.join(self.dir, "xdg")}
        self.tool_env = {**os.environ, **self.env, "HOME": self.dir}
        self.log = open(os.path.join(self.dir, "log"), "w")
        self.proc = subprocess.Popen(
            ["pulseaudio", "--system=false", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "--use-pid-file=false", "--disable-shm=true",
             "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + os.path.join(self.dir, "native"),
             "-L", "module-null-sink sink_name=speakers",
             "-L", "module-null-sink sink_name=micsink",
             "-L", "module-remap-source source_name=mic master=micsink.monitor"],
            env=self.tool_env, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.time() + 15
        while not self._pactl("info"):
            if time.time() > deadline or self.proc.poll() is not None:
                self.stop()
                raise RuntimeError("PulseAudio did not start: " + open(os.path.join(self.dir, "log")).read())
            time.sleep(0.05)
        assert self._pactl("set-default-sink", "speakers") and self._pactl("set-default-source", "mic")

    def _pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.tool_env, capture_output=True, timeout=10).returncode == 0

    def speak(self, text, sink="speakers"):
        """Plays `text` as speech into `sink` and returns when it has been played."""
        wav = os.path.join(self.dir, "speech.wav")
        subprocess.run(["espeak-ng", "-w", wav, text], check=True, capture_output=True, timeout=30)
        subprocess.run(["paplay", "-d", sink, wav], env=self.tool_env, check=True, capture_output=True, timeout=60)

    def stop(self):
        end_process(self.proc)
        self.log.close()
        if self.owned:
            shutil.rmtree(self.dir, ignore_errors=True)

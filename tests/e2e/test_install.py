"""make install / make uninstall into a temporary HOME: the executable, the desktop entry and the
icon set land in the user's own folders, and uninstall takes them away again."""
import os
import shutil
import struct
import subprocess
import tempfile

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", ".."))


def make(target, build, home):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "MAKEFLAGS", "MAKELEVEL"))}
    env["HOME"] = home
    return subprocess.run(["make", "--no-print-directory", "-C", SOURCE, target, f"BUILD={build}"], env=env,
                          capture_output=True, text=True, timeout=120)


def test_install_and_uninstall():
    build = os.environ.get("BRIMNOTE_BUILD")
    if not build or not os.path.exists(os.path.join(build, "quorvane-brimnote")):
        pytest.skip("BRIMNOTE_BUILD holds no program")
    home = tempfile.mkdtemp(prefix="brimnote-install-")
    try:
        done = make("install-files", build, home)
        assert done.returncode == 0, done.stderr
        exe = os.path.join(home, ".local", "bin", "quorvane-brimnote")
        assert os.access(exe, os.X_OK)
        version = subprocess.run([exe, "--version"], capture_output=True, text=True, timeout=20)
        assert version.returncode == 0 and version.stdout.startswith("Quorvane Brimnote ")

        desktop = os.path.join(home, ".local", "share", "applications", "com.pellandrow.app.desktop")
        with open(desktop) as f:
            entry = f.read().splitlines()
        assert entry[0] == "[Desktop Entry]"
        assert f'Exec="{exe}"' in entry and "Icon=com.pellandrow.app" in entry and "Name=Quorvane Brimnote" in entry
        assert "Categories=Office;" in entry
        assert any(line.startswith("Comment=") and len(line) > len("Comment=") for line in entry)
        if shutil.which("desktop-file-validate"):
            check = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
            assert check.returncode == 0, check.stdout + check.stderr

        for n in (32, 128, 256):
            icon = os.path.join(home, ".local", "share", "icons", "hicolor", f"{n}x{n}", "apps", "com.pellandrow.app.png")
            with open(icon, "rb") as f:
                head = f.read(24)
            assert head[:8] == b"\x89PNG\r\n\x1a\n"
            assert struct.unpack(">II", head[16:24]) == (n, n)
            # Rendered from the brand mark: the page ground in a corner's inside, the accent on the note.
            ground, note = (subprocess.run(["convert", icon, "-format", f"%[hex:p{{{x},{y}}}]", "info:"],
                                           capture_output=True, text=True, check=True).stdout.strip()[:6]
                            for x, y in ((n * 10 // 64, n * 56 // 64), (n * 17 // 64, n * 47 // 64)))
            assert (ground, note) == ("0A0D14", "10B981"), (n, ground, note)

        # A second install over the first (as after an update) works, and uninstall removes all of it.
        assert make("install-files", build, home).returncode == 0
        shutil.copy2(exe, exe + ".old")  # what an update keeps
        done = make("uninstall", build, home)
        assert done.returncode == 0, done.stderr
        left = [os.path.join(d, f) for d, _, files in os.walk(home) for f in files if f != "mimeinfo.cache"]
        assert left == [], left
    finally:
        shutil.rmtree(home, ignore_errors=True)

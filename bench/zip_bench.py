#!/usr/bin/env python3
"""Times our ZIP reader against the reference tools on the same 300 MB archive, in one run.

    python3 bench/zip_bench.py [BUILD_DIR] [--mb N]

BUILD_DIR (default: build) must hold bench/zip_bench. Needs zip, unzip and 7z (p7zip-full).
Prints, for each method, the best of three wall-clock times of ours and of the reference tool, their
ratio, and our peak resident memory:
  Deflate:   zip_bench decode (to /dev/null)  vs  unzip -p (to /dev/null)
  Deflate64: zip_bench extract (into a folder) vs  7z x (into a folder)
"""
import argparse
import base64
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time


def make_data(path, megabytes):
    """Compressible but not trivial: base64 text of random bytes, with copies of earlier pieces
    from up to 60 KiB back (so Deflate64 finds matches a plain Deflate window cannot reach)."""
    rng = random.Random(1)
    target = megabytes << 20
    with open(path, "wb") as f:
        written = 0
        recent = bytearray()
        while written < target:
            piece = bytearray(base64.b64encode(os.urandom(24 * 1024)))
            for _ in range(24):
                if len(recent) > 65536:
                    start = len(recent) - rng.randint(1024, 61440)
                    length = rng.randint(300, 4000)
                    at = rng.randrange(len(piece))
                    piece[at:at] = recent[start:start + length]
            f.write(piece)
            written += len(piece)
            recent += piece
            del recent[:-131072]


def run(cmd, stdout=None):
    """Wall-clock seconds and peak resident memory (KiB) of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=stdout if stdout is not None else subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(cmd))
    return elapsed, usage.ru_maxrss


def best_of(n, make_cmd, cleanup=None, stdout=None):
    best, rss = None, 0
    for _ in range(n):
        if cleanup:
            cleanup()
        t, m = run(make_cmd(), stdout)
        best = t if best is None else min(best, t)
        rss = max(rss, m)
    return best, rss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--mb", type=int, default=300)
    args = ap.parse_args()
    ours = os.path.abspath(os.path.join(args.build, "bench", "zip_bench"))
    if not os.access(ours, os.X_OK):
        sys.exit("build bench/zip_bench first (cmake --build %s --target zip_bench)" % args.build)

    work = tempfile.mkdtemp(prefix="zip-bench-")
    try:
        data = os.path.join(work, "data.bin")
        make_data(data, args.mb)
        deflate = os.path.join(work, "deflate.zip")
        deflate64 = os.path.join(work, "deflate64.zip")
        subprocess.run(["zip", "-q", "-6", "-j", deflate, data], check=True)
        subprocess.run(["7z", "a", "-tzip", "-mm=Deflate64", "-mx=5", deflate64, data], check=True,
                       stdout=subprocess.DEVNULL)
        os.remove(data)
        out = os.path.join(work, "out")

        def clean():
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)

        with open(os.devnull, "wb") as null:
            ref_d, _ = best_of(3, lambda: ["unzip", "-p", deflate], stdout=null)
            our_d, rss_d = best_of(3, lambda: [ours, "decode", deflate], stdout=null)
        ref_64, _ = best_of(3, lambda: ["7z", "x", "-y", "-o" + out, deflate64], clean)
        our_64, rss_64 = best_of(3, lambda: [ours, "extract", deflate64, out], clean)

        print("archive content: %d MB; Deflate archive %.0f MB, Deflate64 archive %.0f MB"
              % (args.mb, os.path.getsize(deflate) / 2**20, os.path.getsize(deflate64) / 2**20))
        print("Deflate   ours %.2f s  unzip -p %.2f s  ratio %.2f (target <= 1.3)  our peak RSS %d MiB"
              % (our_d, ref_d, our_d / ref_d, rss_d // 1024))
        print("Deflate64 ours %.2f s  7z x     %.2f s  ratio %.2f (target <= 2.0)  our peak RSS %d MiB"
              % (our_64, ref_64, our_64 / ref_64, rss_64 // 1024))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env bash
# ZIP unpacking against unzip and 7z on a generated 300 MB archive (see zip_bench.py).
set -euo pipefail
build=${1:-build}
cmake --build "$build" --target zip_bench >/dev/null
exec /usr/bin/python3 "$(dirname "$0")/zip_bench.py" "$build"

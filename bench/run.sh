#!/usr/bin/env bash
# Runs every benchmark against a build folder and prints its figures.
set -uo pipefail
build=${1:-build}
here=$(dirname "$0")
/usr/bin/python3 "$here/startup_bench.py" "$build"
/usr/bin/python3 "$here/ui_latency_bench.py" "$build"
for script in "$here"/*_bench.sh; do
  [ -x "$script" ] && "$script" "$build"
done

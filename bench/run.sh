#!/usr/bin/env bash
# Runs every benchmark against a build folder and prints its figures.
set -uo pipefail
build=${1:-build}
here=$(dirname "$0")
/usr/bin/python3 "$here/startup_bench.py" "$build"
/usr/bin/python3 "$here/ui_latency_bench.py" "$build"
/usr/bin/python3 "$here/search_bench.py" "$build"
/usr/bin/python3 "$here/search_typing_bench.py" "$build"
/usr/bin/python3 "$here/update_startup_bench.py" "$build"
/usr/bin/python3 "$here/idle_cpu_bench.py" "$build"
/usr/bin/python3 "$here/notes_rail_bench.py" "$build"
/usr/bin/python3 "$here/typing_bench.py" "$build"
/usr/bin/python3 "$here/long_text_bench.py" "$build"
/usr/bin/python3 "$here/fallback_decode_bench.py" "$build"
"$here/notebook_bench.sh" "$build/bench/notebook_bench"
/usr/bin/python3 "$here/note_json_bench.py" "$build"
"$here/capture_bench.sh" "$build/bench/capture_bench"
"$here/zip_bench.sh" "$build"
"$build/bench/service_bench"
"$here/markdown_bench.sh"

#!/usr/bin/env bash
# Runs every benchmark against a build folder and prints its figures. Each benchmark has a deadline
# (BENCH_DEADLINE_S, default 3600 s): one that fails or is still running at its deadline is
# reported, and the next one runs. The exit status says whether every benchmark ran to its end.
set -uo pipefail
build=${1:-build}
here=$(dirname "$0")
limit=${BENCH_DEADLINE_S:-3600}
failed=()

# bench NAME COMMAND...: runs one benchmark under its deadline. At the deadline its process group
# gets SIGTERM (the Python benchmarks then close their program, driver and servers), and SIGKILL
# 30 s later if it is still there.
bench() {
  local name=$1
  shift
  timeout --kill-after=30 "$limit" "$@"
  local status=$?
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "$name: FAILED: still running after its deadline of $limit s"
    failed+=("$name")
  elif [ "$status" -ne 0 ]; then
    echo "$name: FAILED (exit status $status)"
    failed+=("$name")
  fi
}

bench startup /usr/bin/python3 "$here/startup_bench.py" "$build"
bench ui_latency /usr/bin/python3 "$here/ui_latency_bench.py" "$build"
bench search /usr/bin/python3 "$here/search_bench.py" "$build"
bench search_typing /usr/bin/python3 "$here/search_typing_bench.py" "$build"
bench update_startup /usr/bin/python3 "$here/update_startup_bench.py" "$build"
bench idle_cpu /usr/bin/python3 "$here/idle_cpu_bench.py" "$build"
bench notes_rail /usr/bin/python3 "$here/notes_rail_bench.py" "$build"
bench typing /usr/bin/python3 "$here/typing_bench.py" "$build"
bench long_text /usr/bin/python3 "$here/long_text_bench.py" "$build"
bench big_text /usr/bin/python3 "$here/big_text_bench.py" "$build"
bench fallback_decode /usr/bin/python3 "$here/fallback_decode_bench.py" "$build"
bench notebook "$here/notebook_bench.sh" "$build/bench/notebook_bench"
bench note_json /usr/bin/python3 "$here/note_json_bench.py" "$build"
bench capture "$here/capture_bench.sh" "$build/bench/capture_bench"
bench zip "$here/zip_bench.sh" "$build"
bench service "$build/bench/service_bench"
bench markdown "$here/markdown_bench.sh"

if [ "${#failed[@]}" -gt 0 ]; then
  echo "Benchmarks that did not run to their end: ${failed[*]}"
  exit 1
fi
echo "Every benchmark ran to its end."

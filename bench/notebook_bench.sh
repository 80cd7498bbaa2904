#!/bin/sh
# Runs the notebook benchmarks once and prints each figure against its reference from the same run:
#   list_notes / cat notes/*.json, search_notes / grep -ril WORD notes/, save_note in microseconds.
# Usage: bench/notebook_bench.sh [path to notebook_bench]   (default: build/bench/notebook_bench)
set -eu
bin=${1:-build/bench/notebook_bench}
[ -x "$bin" ] || { echo "notebook_bench not found at $bin (build it first)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_out="$out" --benchmark_out_format=json >&2

# The JSON report holds one member per line: "name", then "real_time" and "time_unit" of that run.
awk '
  function ms(t, unit) { return unit == "ns" ? t / 1e6 : unit == "us" ? t / 1e3 : unit == "s" ? t * 1e3 : t }
  function value(line) { sub(/^[^:]*: */, "", line); gsub(/[",]/, "", line); return line }
  /"name":/ { name = value($0); sub(/\/min_time:[0-9.]+/, "", name); sub(/\/real_time/, "", name) }
  /"real_time":/ { rt = value($0) }
  /"time_unit":/ { t[name] = ms(rt, value($0)) }
  END {
    print ""
    printf "cat notes/*.json > /dev/null        %10.2f ms\n", t["BM_CatRaw"]
    printf "list_notes (cached)                 %10.2f ms   ratio %.3f  (target <= 2)\n", t["BM_ListNotes/cache:1"], t["BM_ListNotes/cache:1"] / t["BM_CatRaw"]
    printf "list_notes (fresh scan, no cache)   %10.2f ms   ratio %.3f\n", t["BM_ListNotes/cache:0"], t["BM_ListNotes/cache:0"] / t["BM_CatRaw"]
    printf "grep -ril WORD notes/               %10.2f ms\n", t["BM_GrepRaw"]
    printf "search_notes (cached)               %10.2f ms   ratio %.3f  (target <= 3)\n", t["BM_SearchNotes/cache:1"], t["BM_SearchNotes/cache:1"] / t["BM_GrepRaw"]
    printf "search_notes (fresh scan, no cache) %10.2f ms   ratio %.3f\n", t["BM_SearchNotes/cache:0"], t["BM_SearchNotes/cache:0"] / t["BM_GrepRaw"]
    printf "notes_corpus (cached)               %10.2f ms\n", t["BM_NotesCorpus"]
    printf "save_note (typical note, with rename) %8.1f us\n", t["BM_SaveNote"] * 1e3
  }' "$out"

# The first list and search after a start (fresh processes, empty scan cache).
echo
"$bin" --first-scan

#!/bin/sh
# Runs the capture benchmarks once and prints each figure, with the resampler against a memory
# copy of the same samples from the same run.
# Usage: bench/capture_bench.sh [path to capture_bench]   (default: build/bench/capture_bench)
set -eu
bin=${1:-build/bench/capture_bench}
[ -x "$bin" ] || { echo "capture_bench not found at $bin (build it first)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bin" --benchmark_out="$out" --benchmark_out_format=json >&2

# The JSON report holds one member per line; each run's members follow its "name".
awk '
  function ms(t, unit) { return unit == "ns" ? t / 1e6 : unit == "us" ? t / 1e3 : unit == "s" ? t * 1e3 : t }
  function value(line) { sub(/^[^:]*: */, "", line); gsub(/[",]/, "", line); return line }
  /"name":/ { name = value($0); sub(/\/iterations:[0-9]+/, "", name) }
  /"real_time":/ { rt = value($0) }
  /"time_unit":/ { t[name] = ms(rt, value($0)) }
  /"items_per_second":/ { ips[name] = value($0) }
  /"(max_callback_us|mean_callback_us|max_lock_wait_us|peak_rss_MB|peak_above_start_MB|recording_MB|reply_MB)":/ {
    key = $0; sub(/^ *"/, "", key); sub(/".*/, "", key); c[name, key] = value($0)
  }
  END {
    print ""
    printf "pass overhead (2 x 25 s at 48 kHz -> WAV)   %8.2f ms   (target < 10 ms)\n", t["BM_PassOverhead"]
    printf "resampler                                   %8.1f M input samples/s\n", ips["BM_Resample"] / 1e6
    printf "memcpy of the same samples                  %8.1f M samples/s\n", ips["BM_MemcpyReference"] / 1e6
    printf "resampler / memcpy throughput               %8.3f\n", ips["BM_Resample"] / ips["BM_MemcpyReference"]
    for (mode = 0; mode <= 1; mode++) {
      n = "BM_CallbackHour/" mode
      printf "audio callback over 60 min (%s): worst %.1f us, mean %.2f us; worst lock wait %.1f us   (target < 1000 us)\n", \
        mode ? "batch, resampled on arrival" : "live, device rate", c[n, "max_callback_us"], c[n, "mean_callback_us"], c[n, "max_lock_wait_us"]
    }
    printf "batch capture of 60 min at 48 kHz: recording held %.0f MB; stop %.2f s wall; peak RSS %.0f MB (%.0f MB above the start), reply %.0f MB   (target <= 500 MB)\n", \
      c["BM_BatchStopHour", "recording_MB"], t["BM_BatchStopHour"] / 1e3, c["BM_BatchStopHour", "peak_rss_MB"], \
      c["BM_BatchStopHour", "peak_above_start_MB"], c["BM_BatchStopHour", "reply_MB"]
  }' "$out"

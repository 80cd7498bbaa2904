#!/usr/bin/env bash
# Starts the program from a build folder. Unless BRIMNOTE_API_BASE names a service, the loopback
# stand-in of the maker's service is started first and the program is pointed at it.
set -euo pipefail
build=${1:-build}
if [ -z "${DISPLAY:-}" ]; then
  echo "No X display (DISPLAY is not set): start the program from a desktop session." >&2
  exit 1
fi
standin_pid=""
cleanup() { [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${BRIMNOTE_API_BASE:-}" ] && [ -x "$build/tools/standin/brimnote-standin" ]; then
  log=$(mktemp -t brimnote-standin.XXXXXX)
  "$build/tools/standin/brimnote-standin" --port 0 >"$log" 2>&1 &
  standin_pid=$!
  for _ in $(seq 50); do grep -q '^listening ' "$log" && break; sleep 0.1; done
  BRIMNOTE_API_BASE=$(sed -n 's/^listening //p' "$log" | head -n1)
  export BRIMNOTE_API_BASE
  echo "Using the local stand-in service at $BRIMNOTE_API_BASE (sign-in codes appear in $log)."
fi
"$build/quorvane-brimnote"

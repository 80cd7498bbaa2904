#!/bin/sh
# restart_app ends brimnote-dispatch the way the program ends, while other calls are still in
# flight on the workers: it says "restart" and the exit is prompt and clean (ending through the
# static destructors hung here, and a sanitizer build reports any use of freed static data).
# Usage: dispatch_restart_test.sh <path to brimnote-dispatch>
set -eu
tool=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
i=0
while [ $i -lt 10 ]; do
  out=$(printf '%s\n' 'brimnote_send_code {"email":"a@example.com"}' 'refresh_session' 'start_capture' \
          'list_templates' 'restart_app' 'list_notes' |
        HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" PULSE_SERVER="unix:$home/none" \
        BRIMNOTE_API_BASE=http://127.0.0.1:9 timeout 60 "$tool") || { echo "run $i: exit status $? (124: hung)"; echo "$out"; exit 1; }
  printf '%s\n' "$out" | grep -qx restart || { echo "run $i: no restart line"; echo "$out"; exit 1; }
  i=$((i + 1))
done
echo "ok"

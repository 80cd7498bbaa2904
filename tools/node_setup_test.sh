#!/bin/bash
# tools/node-setup.sh keeps a Node.js new enough for the UI's tools and installs its pinned one for
# anything older (Debian 12's own 18 among them), whatever `node` comes first on the PATH.
set -euo pipefail
script=$(dirname "$0")/node-setup.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A `node` that only tells its version, first on the PATH.
fake() {
  mkdir -p "$work/$1"
  printf '#!/bin/sh\necho %s\n' "$1" > "$work/$1/node"
  chmod +x "$work/$1/node"
}

fails=0
expect() {  # version on the PATH (or "none"), expected first word of the decision
  local path=/usr/bin:/bin
  if [ "$1" != none ]; then fake "$1"; path="$work/$1:$path"; fi
  # No node at all: a PATH of only the few tools the check needs (/usr/bin may hold a node).
  if [ "$1" = none ]; then
    path="$work/tools"
    mkdir -p "$path"
    for t in dirname basename mkdir; do ln -sf "$(command -v $t)" "$path/$t"; done
  fi
  local got
  got=$(PATH="$path" /bin/bash "$script" --check "$work/node-dir")
  case "$got" in
    "$2"*) ;;
    *) echo "node $1: expected '$2…', got '$got'"; fails=$((fails + 1)) ;;
  esac
}

expect v18.20.4 install      # Debian 12's own
expect v20.20.2 install      # new enough for the bundler, not for the editor's libraries
expect v22.11.0 install
expect v22.12.0 use
expect v24.1.0 use
expect v100.0.0 use
expect none install

# The pinned one, once installed, is used even when an old node comes later on the PATH.
mkdir -p "$work/node-dir/bin" "$work/node-dir/lib/npm/bin"
pinned=$(sed -n 's/^NODE_VERSION=//p' "$script")
printf '#!/bin/sh\necho v%s\n' "$pinned" > "$work/node-dir/bin/node"
chmod +x "$work/node-dir/bin/node"
touch "$work/node-dir/lib/npm/bin/npm-cli.js"
fake v18.20.4
got=$(PATH="$work/node-dir/bin:$work/v18.20.4:/usr/bin:/bin" /bin/bash "$script" --check "$work/node-dir")
[ "$got" = "use v$pinned in $work/node-dir" ] || { echo "installed pinned node: got '$got'"; fails=$((fails + 1)); }

[ $fails -eq 0 ] && echo ok
exit $fails

#!/usr/bin/env bash
# Times the safe Markdown import against the same import at a reference revision (default: main),
# both measured in this run, and prints each input's time and the ratio new / reference.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
ref=${1:-main}
# A clone whose checked-out branch is another has the reference only as the remote's branch.
if ! git -C "$root" rev-parse -q --verify "$ref^{commit}" >/dev/null; then
  if git -C "$root" rev-parse -q --verify "origin/$ref^{commit}" >/dev/null; then
    ref="origin/$ref"
  else
    echo "markdown bench: no revision $ref here; the reference is this tree's own HEAD"
    ref=HEAD
  fi
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ref"
git -C "$root" archive "$ref" ui/src/markdown | tar -x -C "$work/ref"
# The reference copy imports the same packages as this tree (entities, the editor's types).
ln -s "$root/ui/node_modules" "$work/ref/ui/node_modules"
bundle() { (cd "$root/ui" && npx rolldown "$1" --format esm --platform node --file "$2" >/dev/null); }
bundle "$work/ref/ui/src/markdown/index.ts" "$work/ref.mjs"
bundle "$root/ui/src/markdown/index.ts" "$work/new.mjs"
node "$here/markdown_bench.mjs" "$work/ref.mjs" "$work/new.mjs"

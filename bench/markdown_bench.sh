#!/usr/bin/env bash
# Times the safe Markdown import against the same import at a reference revision (default: main),
# both measured in this run, and prints each input's time and the ratio new / reference.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
ref=${1:-main}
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

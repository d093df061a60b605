#!/usr/bin/env bash
# Builds the interface as it was at an earlier commit, for the start-up benchmarks that compare it
# with today's ui/dist. The old ui/ tree is taken from git (never the working tree) and built with
# today's ui/node_modules, so only the interface's own code differs between the two builds.
# Usage: bench/build_baseline_ui.sh <commit> <output directory>
set -euo pipefail
usage="usage: bench/build_baseline_ui.sh <commit> <output directory>"
case "${1:-}" in
  -h|--help) echo "$usage"; exit 0 ;;
esac
if [ $# -ne 2 ]; then
  echo "$usage" >&2
  exit 2
fi
commit="$1"
out="$2"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ ! -d "$root/ui/node_modules" ]; then
  echo "build_baseline_ui: $root/ui/node_modules is missing (run scripts/setup)" >&2
  exit 1
fi
full="$(git -C "$root" rev-parse --verify "$commit^{commit}")"

work="$(mktemp -d "${TMPDIR:-/tmp}/tolvarek-baseline-ui-XXXXXX")"
trap 'rm -rf "$work"' EXIT
git -C "$root" archive "$full" ui | tar -x -C "$work"
ln -s "$root/ui/node_modules" "$work/ui/node_modules"
mkdir -p "$(dirname "$out")"
out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
# No type check: the old tree passed its own when it was committed.
(cd "$work/ui" && ./node_modules/.bin/vite build --logLevel warn --outDir "$out" --emptyOutDir)
# The benchmark rebuilds when this does not name the commit it asks for.
echo "$full" > "$out/.baseline-commit"
echo "build_baseline_ui: interface of ${full:0:7} built in $out"

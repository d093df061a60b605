#!/usr/bin/env bash
# Builds the memory benchmark's scripted floor (bench/react_floor: React and its router drawing one
# card) with the interface's own node_modules, into <output directory> (index.html and assets/).
# Usage: bench/build_react_floor.sh <output directory>
set -euo pipefail
usage="usage: bench/build_react_floor.sh <output directory>"
case "${1:-}" in
  -h|--help) echo "$usage"; exit 0 ;;
esac
if [ $# -ne 1 ]; then
  echo "$usage" >&2
  exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ ! -d "$root/ui/node_modules" ]; then
  echo "build_react_floor: $root/ui/node_modules is missing (run scripts/setup)" >&2
  exit 1
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/tolvarek-react-floor-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp "$root/bench/react_floor/index.html" "$root/bench/react_floor/main.jsx" "$work/"
ln -s "$root/ui/node_modules" "$work/node_modules"
mkdir -p "$1"
out="$(cd "$1" && pwd)"
(cd "$work" && ./node_modules/.bin/vite build --logLevel error --base ./ --outDir "$out" --emptyOutDir)
echo "build_react_floor: built in $out"

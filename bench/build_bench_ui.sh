#!/usr/bin/env bash
# Builds a page for the benchmarks with the interface's own ui/node_modules (vite), into <output
# directory> (index.html and assets/):
#   baseline <commit> <out>  the interface as it was at an earlier commit, for the start-up
#                            benchmark that compares it with today's ui/dist. The old ui/ tree is
#                            taken from git (never the working tree), so only the interface's own
#                            code differs between the two builds.
#   react-floor <out>        the memory benchmark's scripted floor (bench/react_floor: React and its
#                            router drawing one card)
set -euo pipefail
usage="usage: bench/build_bench_ui.sh baseline <commit> <output directory> | react-floor <output directory>"
case "${1:-}" in
  -h|--help) echo "$usage"; exit 0 ;;
  baseline) [ $# -eq 3 ] || { echo "$usage" >&2; exit 2; } ;;
  react-floor) [ $# -eq 2 ] || { echo "$usage" >&2; exit 2; } ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
kind="$1"
out="${!#}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ ! -d "$root/ui/node_modules" ]; then
  echo "build_bench_ui: $root/ui/node_modules is missing (run scripts/setup)" >&2
  exit 1
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tolvarek-bench-ui-XXXXXX")"
trap 'rm -rf "$work"' EXIT
if [ "$kind" = baseline ]; then
  full="$(git -C "$root" rev-parse --verify "$2^{commit}")"
  git -C "$root" archive "$full" ui | tar -x -C "$work"
  src="$work/ui"
  # No type check: the old tree passed its own when it was committed.
  flags=(--logLevel warn)
else
  src="$work/react_floor"
  mkdir "$src"
  cp "$root/bench/react_floor/index.html" "$root/bench/react_floor/main.jsx" "$src/"
  flags=(--logLevel error --base ./)
fi
ln -s "$root/ui/node_modules" "$src/node_modules"
mkdir -p "$out"
out="$(cd "$out" && pwd)"
(cd "$src" && ./node_modules/.bin/vite build "${flags[@]}" --outDir "$out" --emptyOutDir)
if [ "$kind" = baseline ]; then
  # The benchmark rebuilds when this does not name the commit it asks for.
  echo "$full" > "$out/.baseline-commit"
  echo "build_bench_ui: interface of ${full:0:7} built in $out"
else
  echo "build_bench_ui: React floor built in $out"
fi

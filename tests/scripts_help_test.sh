#!/usr/bin/env bash
# Every script of the project answers --help with its usage, at once and without doing its work:
# run from an empty scratch directory with a short time limit, each must exit 0 and print a usage.
# Usage: tests/scripts_help_test.sh [SOURCE_DIR]
set -uo pipefail
if [ "${1:-}" = "--help" ]; then
  echo "usage: tests/scripts_help_test.sh [SOURCE_DIR]   (default: the checkout holding this script)"
  exit 0
fi
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

scripts=()
for f in "$root"/scripts/* "$root"/.ci/run "$root"/tests/*.sh "$root"/tests/*.py "$root"/tests/e2e/*.sh "$root"/tests/e2e/run_e2e.py; do
  [ -f "$f" ] || continue
  # Scripts only: a file that starts with #!.
  [ "$(head -c 2 "$f")" = "#!" ] || continue
  scripts+=("$f")
done

failed=0
for f in "${scripts[@]}"; do
  name="${f#"$root"/}"
  interpreter=bash
  case "$(head -n 1 "$f")" in
    *python*) interpreter=/usr/bin/python3 ;;
    */sh) interpreter=sh ;;
  esac
  out=$(cd "$scratch" && timeout 20 "$interpreter" "$f" --help 2>&1)
  status=$?
  if [ "$status" != 0 ] || ! grep -qi '^usage:' <<<"$out"; then
    echo "FAIL: $name --help: status $status, output: ${out:0:300}"
    failed=1
  else
    echo "ok: $name --help"
  fi
done
if [ -n "$(ls -A "$scratch")" ]; then
  echo "FAIL: a --help left files behind: $(ls -A "$scratch")"
  failed=1
fi
[ ${#scripts[@]} -gt 0 ] || { echo "FAIL: no script found under $root"; failed=1; }
exit $failed

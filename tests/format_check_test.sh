#!/usr/bin/env bash
# Cases for scripts/format-check on files it is given: it names exactly the files that differ
# from the house style and fails then, passes on formatted files, and --fix makes them pass.
# Usage: tests/format_check_test.sh [SOURCE_DIR]
set -uo pipefail
if [ "${1:-}" = "--help" ]; then
  echo "usage: tests/format_check_test.sh [SOURCE_DIR]   (default: the checkout holding this script)"
  exit 0
fi
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
check="$root/scripts/format-check"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

printf 'namespace a {\n\nint twice(int x) { return 2 * x; }\n\n}  // namespace a\n' > "$scratch/good.cpp"
printf 'namespace a {\nint  twice( int x ){return 2*x;}\n}\n' > "$scratch/spaced.cpp"
printf '#include <vector>\n#include <string>\n' > "$scratch/unsorted.h"
long_call="int f() { return g(aaaaaaaaaaaaaaaaaaaa, bbbbbbbbbbbbbbbbbbbb, cccccccccccccccccccc, dddddddddddddddddddd, eeeeeeeeeeeeeeeeeeee); }"
printf '%s\n' "$long_call" > "$scratch/too_long.cpp"

failed=0
expect() {  # name wanted_status wanted_text actual_status output
  if [ "$4" != "$2" ] || ! grep -qF -- "$3" <<<"$5"; then
    echo "FAIL: $1: status $4 (wanted $2), output: $5"
    failed=1
  else
    echo "ok: $1"
  fi
}

out=$(bash "$check" "$scratch/good.cpp" 2>&1); expect "a formatted file passes" 0 "1 files checked, 0 differ" $? "$out"
for f in spaced.cpp unsorted.h too_long.cpp; do
  out=$(bash "$check" "$scratch/good.cpp" "$scratch/$f" 2>&1)
  expect "$f is named" 1 "differs: $scratch/$f" $? "$out"
  if grep -qF "differs: $scratch/good.cpp" <<<"$out"; then echo "FAIL: good.cpp named beside $f"; failed=1; fi
done
out=$(bash "$check" "$scratch/missing.cpp" 2>&1); expect "a file clang-format cannot read fails" 1 "differs: $scratch/missing.cpp" $? "$out"
out=$(bash "$check" --fix "$scratch/spaced.cpp" "$scratch/unsorted.h" "$scratch/too_long.cpp" 2>&1)
expect "--fix formats" 0 "formatted 3 files" $? "$out"
out=$(bash "$check" "$scratch/spaced.cpp" "$scratch/unsorted.h" "$scratch/too_long.cpp" 2>&1)
expect "fixed files pass" 0 "3 files checked, 0 differ" $? "$out"
exit $failed

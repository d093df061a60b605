#!/usr/bin/env bash
# Cases for check_no_sqlite_exports.sh: it passes only when it could read the symbols and found
# no sqlite3_ among them.
# Usage: check_no_sqlite_exports_test.sh CHECK_SCRIPT CLEAN_EXECUTABLE EXPORTING_LIBRARY
set -uo pipefail
if [ "${1:-}" = "--help" ] || [ $# -ne 3 ]; then
  echo "usage: tests/check_no_sqlite_exports_test.sh CHECK_SCRIPT CLEAN_EXECUTABLE EXPORTING_LIBRARY"
  [ "${1:-}" = "--help" ] && exit 0 || exit 2
fi
check="$1" clean="$2" exporting="$3"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
echo "not an object file" > "$scratch/text"

failed=0
# file | expected status | expected text in the output
while IFS='|' read -r file status text; do
  out=$(bash "$check" "$file" 2>&1)
  got=$?
  if [ "$got" != "$status" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL: $file: status $got (wanted $status), output: $out"
    failed=1
  else
    echo "ok: $file: status $got, \"$text\""
  fi
done <<EOF_CASES
$clean|0|ok: no sqlite3_ symbol exported
$exporting|1|exports 1 sqlite3_ symbols
$scratch/missing|1|FAIL: cannot read the dynamic symbols
$scratch/text|1|FAIL: cannot read the dynamic symbols
EOF_CASES
exit $failed

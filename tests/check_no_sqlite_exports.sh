#!/usr/bin/env bash
# Fails when the executable exports any sqlite3_ symbol: WebKit's plain libsqlite3 and our
# SQLCipher would then bind to each other and PRAGMA key could be silently ignored.
# Usage: check_no_sqlite_exports.sh EXECUTABLE
set -euo pipefail
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  echo "usage: tests/check_no_sqlite_exports.sh EXECUTABLE"
  echo "Fails when EXECUTABLE exports a sqlite3_ symbol, or when its symbols cannot be read."
  exit 0
fi
if [ $# -ne 1 ]; then
  echo "usage: tests/check_no_sqlite_exports.sh EXECUTABLE" >&2
  exit 2
fi
exe="$1"
# nm's own failure (no such file, not an object) must not read as "no symbol".
if ! symbols=$(nm -D --defined-only "$exe"); then
  echo "FAIL: cannot read the dynamic symbols of $exe" >&2
  exit 1
fi
exported=$(grep ' sqlite3_' <<<"$symbols" || true)
if [ -n "$exported" ]; then
  echo "FAIL: $exe exports $(wc -l <<<"$exported") sqlite3_ symbols" >&2
  head <<<"$exported" >&2
  exit 1
fi
echo "ok: no sqlite3_ symbol exported by $exe"

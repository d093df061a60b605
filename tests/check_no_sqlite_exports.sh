#!/usr/bin/env bash
# Fails when the executable exports any sqlite3_ symbol: WebKit's plain libsqlite3 and our
# SQLCipher would then bind to each other and PRAGMA key could be silently ignored.
set -euo pipefail
exe="$1"
count=$(nm -D --defined-only "$exe" | grep -c ' sqlite3_' || true)
if [ "$count" != "0" ]; then
  echo "FAIL: $exe exports $count sqlite3_ symbols" >&2
  nm -D --defined-only "$exe" | grep ' sqlite3_' | head >&2
  exit 1
fi
echo "ok: no sqlite3_ symbol exported by $exe"

/* A shared library that exports one sqlite3_ symbol, which check_no_sqlite_exports.sh must find. */
int sqlite3_fixture_exported(void) { return 0; }

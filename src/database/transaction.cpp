/*
 * SQLite leaves autocommit mode while a transaction is open, hence the 0.
 */
#include "database/transaction.h"

#include <sqlite3.h>

namespace tolvarek_desktop::db {

bool in_transaction(Connection& conn) { return sqlite3_get_autocommit(conn.raw()) == 0; }

}  // namespace tolvarek_desktop::db

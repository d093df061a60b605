#pragma once

// Whether the engine's failure was a write that found no room.

#include "database/database.h"

namespace tolvarek_desktop::db {

// Whether a statement run on this thread met a full disk since the last reset: the engine's
// SQLITE_FULL, or an I/O error whose system error says there is no room (ENOSPC, EDQUOT, EFBIG).
// The failure may surface later as another error: the engine rolls the transaction back, so the
// savepoint released next answers "no such savepoint". Pooled work resets it before it starts.
bool disk_full_seen_on_this_thread();
void reset_disk_full_seen_on_this_thread();

// `error` is SQLITE_FULL, or this thread met a full disk since the last reset.
bool is_disk_full(const SqlError& error);

}  // namespace tolvarek_desktop::db

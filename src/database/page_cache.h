#pragma once

#include <cstddef>

#include "database/database.h"

namespace tolvarek_desktop::db {

// Bytes of plain pages `conn` holds in its cache now.
std::size_t page_cache_bytes(Connection& conn);

// Drops the pages `conn` keeps in its cache that no statement holds, and answers how many bytes
// they took. For after a read of the whole vault: its pages would otherwise stay resident in the
// connection that read them for as long as the pool keeps it open.
std::size_t release_page_cache(Connection& conn);

}  // namespace tolvarek_desktop::db

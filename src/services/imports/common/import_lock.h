#pragma once

#include <mutex>

namespace tolvarek_desktop::services::imports {

// Held by every appointment and bank import for its whole run: a second import waits for the
// first instead of missing its mappings and writing the same sessions again.
std::mutex& import_lock();

}  // namespace tolvarek_desktop::services::imports

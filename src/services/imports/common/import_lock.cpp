/*
 * Hands out one process-wide mutex, created on the first call.
 */
#include "services/imports/common/import_lock.h"

namespace tolvarek_desktop::services::imports {

std::mutex& import_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace tolvarek_desktop::services::imports

/*
 * Sorts the errno of a failed write into lack of room or anything else.
 */
#include "runtime/disk_full.h"

#include <cerrno>

namespace tolvarek_desktop::runtime {

bool is_disk_full_errno(int error_number) {
  return error_number == ENOSPC || error_number == EDQUOT || error_number == EFBIG;
}

}  // namespace tolvarek_desktop::runtime

#pragma once

// The system's ways of saying that a write found no room.
namespace tolvarek_desktop::runtime {

// ENOSPC (a full disk), EDQUOT (a full quota) or EFBIG (a file-size limit).
bool is_disk_full_errno(int error_number);

}  // namespace tolvarek_desktop::runtime

/*
 * Instantiates the backup record templates that the header declares extern, and gives each backup
 * state its text.
 */
#include "types/backup.h"

TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::BackupInclude);
// Only the writer is instantiated, because this record is sent and not read back.
template struct ::tolvarek_types::json::Writer<tolvarek_types::BackupStatus>;
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::BackupConfigInclude);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::BackupSchedule);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::BackupConfig);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::LocalBackupView);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::RemoteSnapshot);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::BackupRestored);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::CheckedBackup);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::RemoteBackupCreated);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::RestoreTarget);
TOLVAREK_INSTANTIATE_RECORD(tolvarek_types::RestoreMarker);

namespace tolvarek_types {

std::string_view to_text(BackupState state) {
  switch (state) {
    case BackupState::Idle: return "idle";
    case BackupState::Running: return "running";
    case BackupState::Error: return "error";
    case BackupState::Disabled: return "disabled";
  }
  // Reached only by a value outside the enumerators. Leaving out a default case lets compilers
  // warn when a new state is not handled.
  return "idle";
}

}  // namespace tolvarek_types

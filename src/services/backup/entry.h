#pragma once

// The entry of backups: archive formats, local and remote backups, restore, the scheduled worker.
// The rest of the folder is its own; other folders include only this header. The use cases answer
// results (backup_outcome: the folder's one exception boundary); the steps below them throw.
#include "services/backup/artifact.h"
#include "services/backup/backup_error.h"
#include "services/backup/backup_password_check.h"
#include "services/backup/backup_outcome.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_settings_store.h"
#include "services/backup/backup_staging.h"
#include "services/backup/enrollment.h"
#include "services/backup/recovery_client.h"
#include "services/backup/remote_backup.h"
#include "services/backup/remote_client.h"
#include "services/backup/restore.h"
#include "services/backup/temp_dir.h"
#include "services/backup/tkbackup.h"
#include "services/backup/worker.h"

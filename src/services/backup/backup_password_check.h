#pragma once

#include <filesystem>
#include <string_view>

#include "services/service_error.h"
#include "types/backup.h"

namespace tolvarek_desktop::services::backup {

// The texts of a backup file's check, sentences the page shows as they are.
inline constexpr std::string_view kCheckUnreadable = "Impossible de lire ce fichier.";
inline constexpr std::string_view kCheckNotBackup = "Ce fichier n'est pas une sauvegarde Tolvarek.";
inline constexpr std::string_view kCheckDamaged = "Cette sauvegarde est endommagée ou incomplète.";
inline constexpr std::string_view kCheckNewer =
    "Cette sauvegarde a été faite par une version plus récente de Tolvarek.";
inline constexpr std::string_view kCheckWrongPassword = "Mot de passe incorrect.";

// Whether `password` opens the `.tkbackup` file at `file`, asked before a restore closes the vault.
// Reads the container's frame and manifest only (never the archive behind them) and changes
// nothing: no vault, no live file. Answers the backup's date and the file's size, or one of the
// texts above. Runs on the blocking pool (the key derivation is slow by design).
TextResult<tolvarek_types::CheckedBackup> check_backup_file_password(const std::filesystem::path& file,
                                                                     std::string_view password);

}  // namespace tolvarek_desktop::services::backup

/*
 * Gathers in one value the four live paths a restore works on, built from the database path, the
 * home folder and the configuration folder.
 */
#pragma once

#include <filesystem>

namespace tolvarek_desktop::services::backup {

// The live targets of a restore.
struct LiveLayout {
  std::filesystem::path db_path;
  std::filesystem::path mkw_path;
  std::filesystem::path invoices_dir;
  std::filesystem::path invoice_settings_path;
};
LiveLayout live_layout(const std::filesystem::path& db_path, const std::filesystem::path& home_dir,
                       const std::filesystem::path& config_dir);

}  // namespace tolvarek_desktop::services::backup

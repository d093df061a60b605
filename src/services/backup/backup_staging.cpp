/*
 * Chooses the base folder for staging and leaves the making of the private folder to
 * runtime::prepare_private_dir. A runtime directory that is_private_dir refuses is passed over for
 * the temporary one; once accepted, a failure there is returned without a second try elsewhere.
 */
#include "services/backup/backup_staging.h"

#include <system_error>

#include "runtime/env.h"
#include "runtime/private_dir.h"

namespace tolvarek_desktop::services::vault {

namespace fs = std::filesystem;

std::optional<fs::path> prepare_backup_staging_dir(const fs::path& base) {
  return runtime::prepare_private_dir(base, "tolvarek-backup");
}

std::optional<fs::path> prepare_backup_staging_dir() {
  if (auto runtime_dir = runtime::text_env("XDG_RUNTIME_DIR"); runtime_dir && !runtime_dir->empty()) {
    fs::path base(*runtime_dir);
    if (runtime::is_private_dir(base)) return prepare_backup_staging_dir(base);
  }
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return prepare_backup_staging_dir(tmp);
}

}  // namespace tolvarek_desktop::services::vault

/*
 * Picks a directory that belongs to the current user alone for staging backups, preferring the
 * runtime directory over the temporary one.
 */
#include "services/vault/backup_staging.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "runtime/env.h"

namespace tolvarek_desktop::services::vault {

namespace fs = std::filesystem;

namespace {

bool is_private_dir(const fs::path& p) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link is refused even when its target would qualify.
  if (lstat(p.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::optional<fs::path> prepare_backup_staging_dir(const fs::path& base) {
  fs::path dir = base / ("tolvarek-backup-" + std::to_string(geteuid()));
  // An existing name is not a failure yet: the ownership and mode check below decides whether it
  // can be reused.
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
  if (is_private_dir(dir)) return dir;
  // Taken by something that is not ours: a fresh randomly named one instead.
  std::string templ = (base / "tolvarek-backup-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `templ` holds the real name afterwards.
  if (mkdtemp(templ.data()) == nullptr) return std::nullopt;
  return fs::path(templ);
}

std::optional<fs::path> prepare_backup_staging_dir() {
  if (auto runtime_dir = runtime::text_env("XDG_RUNTIME_DIR"); runtime_dir && !runtime_dir->empty()) {
    fs::path base(*runtime_dir);
    if (is_private_dir(base)) return prepare_backup_staging_dir(base);
  }
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return prepare_backup_staging_dir(tmp);
}

}  // namespace tolvarek_desktop::services::vault

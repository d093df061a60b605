/*
 * Makes a randomly named folder inside the private staging folder and ties its lifetime to the
 * object.
 */
#include "services/backup/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "services/backup/backup_staging.h"

namespace tolvarek_desktop::services::backup {

namespace fs = std::filesystem;

PrivateTempDir::PrivateTempDir() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  auto base = vault::prepare_backup_staging_dir(tmp);
  if (!base) throw std::system_error(EACCES, std::generic_category(), "no private staging folder");
  std::string templ = (*base / "tmp-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so templ holds the real name afterwards.
  if (mkdtemp(templ.data()) == nullptr) throw std::system_error(errno, std::generic_category());
  path_ = templ;
}

PrivateTempDir::~PrivateTempDir() {
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace tolvarek_desktop::services::backup

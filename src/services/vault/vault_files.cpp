#include "services/vault/vault_files.h"

#include <string>
#include <system_error>

#include "database/key_files/mkw_file.h"
#include "database/key_files/rcv_file.h"
#include "logging/log.h"
#include "runtime/file_io.h"
#include "runtime/private_dir.h"
#include "services/search/entry.h"
#include "services/vault/keys/entry.h"

namespace tolvarek_desktop::services::vault {

namespace fs = std::filesystem;

namespace {

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

std::vector<fs::path> vault_files(const fs::path& db_path) {
  std::vector<fs::path> out;
  auto add = [&](const fs::path& p) {
    if (present(p)) out.push_back(p);
  };
  add(db_path);
  for (const char* journal : {"-wal", "-shm", "-journal"}) add(runtime::path_with_suffix(db_path, journal));
  add(db::mkw_path_for_db(db_path));
  add(bkm_path_for_db(db_path));
  add(db::rcv_path_for_db(db_path));
  fs::path parent = db_path.parent_path();
  if (parent.empty()) parent = ".";
  for (const fs::path& index : {search_index_dir(db_path.string()), parent / "vector-index"}) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(index, ec))) continue;
    out.push_back(index);
    for (fs::directory_iterator it(index, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_regular_file(ec)) out.push_back(it->path());
    }
  }
  return out;
}

std::size_t narrow_vault_file_modes(const fs::path& db_path) {
  std::string names;
  std::size_t count = 0;
  const fs::path folder = db_path.parent_path();
  for (const auto& path : vault_files(db_path)) {
    if (!runtime::narrow_to_owner(path)) continue;
    ++count;
    if (!names.empty()) names += ", ";
    names += path.lexically_relative(folder.empty() ? fs::path(".") : folder).generic_string();
  }
  if (count > 0) {
    TLOG_INFO("unlock", "vault files made owner-only", {"count", static_cast<std::int64_t>(count)}, {"files", names});
  }
  return count;
}

}  // namespace tolvarek_desktop::services::vault

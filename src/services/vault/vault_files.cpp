/*
 * Lists the files of a vault found on disk, makes them owner-only, and finds the first path the
 * process lacks the rights to use. The listing feeds the narrowing of modes, while the access
 * check builds its own list, because it also covers the folder and the salt file and leaves out
 * the search indexes.
 */
#include "services/vault/vault_files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "database/key_files/mkw_file.h"
#include "database/key_files/rcv_file.h"
#include "database/legacy.h"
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
  // Looks at a link itself, so a dangling link counts as present. A status that cannot be read
  // counts as absent.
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
    // An index folder that is itself a link is skipped, so the listing does not wander into the
    // folder it points to.
    if (!fs::is_directory(fs::symlink_status(index, ec))) continue;
    out.push_back(index);
    // An error while walking ends this folder's listing and keeps what was already found.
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
    // For a vault at /data/v.db the log shows v.db, without the folder that holds it.
    names += path.lexically_relative(folder.empty() ? fs::path(".") : folder).generic_string();
  }
  if (count > 0) {
    TLOG_INFO("unlock", "vault files made owner-only", {"count", static_cast<std::int64_t>(count)}, {"files", names});
  }
  return count;
}

std::optional<fs::path> first_unusable_vault_file(const fs::path& db_path, const std::vector<fs::path>& also) {
  fs::path folder = db_path.parent_path();
  if (folder.empty()) folder = ".";
  std::vector<fs::path> paths{folder, db_path, db::mkw_path_for_db(db_path), db::salt_path_for_db(db_path)};
  for (const char* journal : {"-wal", "-shm", "-journal"}) paths.push_back(runtime::path_with_suffix(db_path, journal));
  // The paths so far, indexes 0 to 6, need write access too; those of `also` come after them and
  // need reading.
  const std::size_t written = paths.size();
  paths.insert(paths.end(), also.begin(), also.end());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const fs::path& path = paths[i];
    if (!present(path)) continue;
    std::error_code ec;
    const bool is_folder = fs::is_directory(fs::symlink_status(path, ec));
    // A call that fails for another reason than missing rights, such as a file that has just
    // vanished, does not make the path unusable.
    const int wanted = R_OK | (i < written ? W_OK : 0) | (is_folder ? X_OK : 0);
    // The effective identity, as the opening itself is judged.
    if (::faccessat(AT_FDCWD, path.c_str(), wanted, AT_EACCESS) != 0 &&
        (errno == EACCES || errno == EPERM || errno == EROFS))
      return path;
  }
  return std::nullopt;
}

}  // namespace tolvarek_desktop::services::vault

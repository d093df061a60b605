/*
 * Prepares the application at start-up: runs the shell's callbacks, works out the paths, makes the
 * folders and builds the state from the handed-over parts. The steps run in order and the first
 * refusal ends the set-up with its text, so callbacks that ran earlier are not undone. The small
 * path helpers above the hook report failure through their return values.
 */
#include "app/setup_hook.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/app_state.h"
#include "build_info.h"
#include "database/vault_paths.h"
#include "domain/text.h"
#include "logging/log.h"
#include "runtime/private_dir.h"
#include "services/account/entry.h"
#include "services/auth_http/entry.h"
#include "services/vault/keys/entry.h"

namespace tolvarek_desktop::app {

namespace {

std::string os_error_text(int err) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(err, buffer, sizeof buffer);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

// stat follows symbolic links, so a link to a directory counts as one; a path that cannot be
// examined does not.
bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// False means that stat failed, which covers a missing file but also a folder that may not be
// searched.
bool has_metadata(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Adds a slash only where one is needed: "/data" and "/data/" both give "/data/keys" for "keys".
// An empty folder leaves the name alone.
std::string join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The vault's legacy salt file sits beside the database: the same file name plus ".salt".
std::string legacy_salt_path(const std::string& db_path) { return db_path + ".salt"; }

}  // namespace

std::string resolve_db_path(const std::string& handed_over, const std::string& app_data_dir) {
  if (handed_over == db::kDefaultDatabaseFileName) return join(app_data_dir, handed_over);
  return handed_over;
}

// Tries the deepest folder first and climbs only when a parent is missing. With only /a present,
// /a/b/c fails with ENOENT, the recursion makes /a/b, and the second mkdir makes /a/b/c.
std::optional<std::string> create_dir_all(const std::string& path, mode_t mode) {
  if (path.empty() || path == "/") return std::nullopt;
  if (::mkdir(path.c_str(), mode) == 0) return std::nullopt;
  // Saved at once, because the stat inside is_directory can overwrite errno.
  int err = errno;
  if (err != ENOENT) {
    if (is_directory(path)) return std::nullopt;
    return os_error_text(err);
  }
  std::string parent = std::filesystem::path(path).parent_path().string();
  if (parent.empty() || parent == path) return os_error_text(err);
  if (auto e = create_dir_all(parent, mode)) return e;
  if (::mkdir(path.c_str(), mode) == 0) return std::nullopt;
  err = errno;
  // Another process may have made the folder between the two attempts, which counts as success.
  if (is_directory(path)) return std::nullopt;
  return os_error_text(err);
}

std::variant<std::shared_ptr<AppState>, std::string> run_setup_hook(runtime::AppHandle& app, SetupHandover handover,
                                                                    const SetupShellHooks& shell) {
  if (shell.start_account) shell.start_account(handover.account, app);
  if (shell.register_account) shell.register_account(handover.account);
  if (shell.add_updater_plugin) {
    if (auto refused = shell.add_updater_plugin()) return *refused;
  }

  const std::string data_dir = app.app_data_dir();
  if (data_dir.empty()) return std::string("unknown path: the application data directory cannot be determined");

  const std::string db_path = domain::text::to_text_lossy(resolve_db_path(handover.db_path, data_dir));
  const std::string keys_dir = join(data_dir, "keys");
  const std::string salt_path = legacy_salt_path(db_path);
  TLOG_INFO("db", "database paths resolved", {"db_path", db_path}, {"salt_path", salt_path},
            {"salt_exists", has_metadata(salt_path)}, {"db_exists", has_metadata(db_path)},
            {"debug_assertions", build_info::kDebugBuild});

  // The diagnostics bundles hold the logs: both folders are the owner's only, and the ones an
  // older version made open to others are narrowed.
  const std::string support_dir = join(data_dir, "support");
  const std::string diagnostics_dir = join(support_dir, "diagnostics");
  // The data folder is made first with the default mode; otherwise the next call would create a
  // missing one on its way down with mode 0700.
  if (auto error = create_dir_all(data_dir)) return *error;
  if (auto error = create_dir_all(diagnostics_dir, 0700)) return *error;
  for (const std::string& dir : {support_dir, diagnostics_dir}) runtime::narrow_to_owner(dir);

  // Must come before the state is built, since `account_copy` is moved from there.
  auto auth_http = services::build_auth_http(app, handover.account_copy.api_base_url);
  auto crypto = std::make_shared<services::CryptoTransportService>(keys_dir);
  return std::make_shared<AppState>(db_path, domain::text::to_text_lossy(diagnostics_dir), handover.log_dir,
                                    std::move(handover.account_copy), std::move(handover.telemetry_consent),
                                    std::move(crypto), std::move(auth_http));
}

}  // namespace tolvarek_desktop::app

#include "app/backup_actions.h"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "build_info.h"
#include "logging/log.h"
#include "runtime/thread_pool.h"
#include "services/backup/backup_error.h"
#include "services/backup/restore.h"
#include "services/backup/temp_dir.h"
#include "services/backup/tkbackup.h"
#include "services/vault/vault_lock.h"
#include "services/vault_busy_guard.h"

namespace tolvarek_desktop::app {

namespace fs = std::filesystem;
namespace backup = services::backup;

std::optional<fs::path> user_home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

backup::BackupSources backup_sources(AppState& state, runtime::AppHandle& app) {
  backup::BackupSources sources;
  sources.open_vault = [&state]() { return state.db.get(); };
  sources.db_path = state.db_path;
  auto home = user_home_dir();
  if (!home) throw backup::BackupError("unknown path");
  sources.home_dir = *home;
  std::string config = app.app_config_dir();
  if (config.empty()) throw backup::BackupError("unknown path");
  sources.config_dir = config;
  sources.app_version = build_info::kVersion;
  return sources;
}

void recover_interrupted_restore(const std::string& db_path) {
  if (auto failure = backup::recover_interrupted_restore(db_path))
    TLOG_ERROR("backup", "interrupted restore could not be rolled back", {"error", *failure});
}

services::TextResult<nlohmann::ordered_json> perform_locked_restore(AppState& state, runtime::AppHandle& app,
                                                                    const fs::path& artifact_dir,
                                                                    std::string_view password,
                                                                    std::chrono::milliseconds worker_wait) {
  const std::string db_path = state.db_path;
  auto home = user_home_dir();
  if (!home) return std::string("unknown path");
  const std::string config_dir = app.app_config_dir();
  if (config_dir.empty()) return std::string("unknown path");

  // No unlock and no update may run while the files are half swapped.
  services::VaultBusyGuard busy("restore");
  auto vault_lock = services::vault::hold_vault_lock();

  // The open vault's key (to tell whether its key files stay valid), and its journal folded
  // into the main file before the pool closes, so the rollback copy is whole.
  std::optional<db::MasterKey> live_key;
  if (std::optional<db::Database> open = state.db.get()) {
    live_key.emplace(open->master_key());
    try {
      runtime::run_blocking([&] {
        auto conn = open->connection();
        conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
      });
    } catch (const std::exception& e) {
      TLOG_WARN("backup", "checkpoint before restore failed", {"error", std::string(e.what())});
    }
  }

  // Every worker that may hold a database handle, kept so that its end can be awaited.
  std::vector<AppState::Worker> workers;
  for (auto* slot : {&state.search_worker, &state.embedding_worker, &state.backup_worker, &state.calendar_worker}) {
    if (auto w = slot->get(); w && *w) workers.push_back(*w);
  }
  state.lock();
  services::vault::clear_recovery_mark(state.vault());
  for (const auto& w : workers) {
    if (!w->wait_stopped(worker_wait))
      return std::string("restauration impossible: une tâche de fond utilise encore la base");
  }
  workers.clear();

  const backup::LiveLayout layout = backup::live_layout(db_path, *home, config_dir);
  std::optional<std::string> failure =
      state.db.with([&](std::optional<db::Database>& slot) -> std::optional<std::string> {
        slot.reset();
        try {
          return runtime::run_blocking([&]() -> std::optional<std::string> {
            try {
              backup::restore_full_backup(artifact_dir, password, layout, backup::kDbSchemaVersion, live_key);
              return std::nullopt;
            } catch (const std::exception& e) {
              return std::string(e.what());
            }
          });
        } catch (const std::exception& e) {
          return "join: " + std::string(e.what());
        }
      });
  if (failure) return *failure;
  TLOG_INFO("backup", "restore completed", {"restored", true});
  nlohmann::ordered_json out;
  out["restored"] = true;
  return out;
}

services::TextResult<nlohmann::ordered_json> restore_backup_file(AppState& state, runtime::AppHandle& app,
                                                                 const fs::path& file, std::string_view password) {
  std::vector<unsigned char> bytes;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "lecture fichier: " + std::error_code(errno ? errno : ENOENT, std::generic_category()).message();
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return std::string("lecture fichier: Input/output error");
  }
  std::optional<backup::PrivateTempDir> temp;
  try {
    temp.emplace();
  } catch (const std::system_error& e) {
    return "staging: " + e.code().message();
  }
  try {
    backup::unbundle(bytes, temp->path());
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  bytes.clear();
  bytes.shrink_to_fit();
  return perform_locked_restore(state, app, temp->path(), password);
}

}  // namespace tolvarek_desktop::app

#include "app/backup_actions.h"

#include "app/vault_session.h"

#include <iterator>
#include <mutex>
#include <system_error>

#include "build_info.h"
#include "logging/log.h"
#include "runtime/file_io.h"
#include "runtime/thread_pool.h"
#include "services/backup/entry.h"
#include "services/vault/entry.h"

namespace tolvarek_desktop::app {

namespace fs = std::filesystem;
namespace backup = services::backup;

services::TextResult<backup::BackupSources> backup_sources(AppState& state, runtime::AppHandle& app) {
  backup::BackupSources sources;
  // Leased on the first read, for as long as the sources (or a copy) live: a lock or a restore
  // waits for the backup instead of closing the vault under it.
  sources.open_vault = [vault = leased_vault_source(state)]() -> std::optional<db::Database> {
    if (auto db = vault()) return std::move(db).value();
    return std::nullopt;
  };
  sources.db_path = state.db_path;
  auto home = user_home_dir();
  if (!home) return std::string("unknown path");
  sources.home_dir = *home;
  std::string config = app.app_config_dir();
  if (config.empty()) return std::string("unknown path");
  sources.config_dir = config;
  sources.app_version = build_info::kVersion;
  return sources;
}

namespace {

constexpr const char* kBackupTarget = "backup";

}  // namespace

services::TextResult<WrittenBackupPath> create_local_backup(AppState& state, runtime::AppHandle& app,
                                                            const fs::path& dest_dir) {
  if (auto refused = backup::check_backup_destination(dest_dir)) return *refused;
  auto sources = backup_sources(state, app);
  if (!sources) return sources.error();
  auto written = backup::write_portable_backup(sources.value(), dest_dir);
  if (!written) return written.error();
  if (auto leased = try_lease_vault(state)) {
    auto registered = backup::register_portable_backup(leased->db, written.value().file, written.value().created_at,
                                                       build_info::kVersion);
    if (!registered)
      TLOG_WARN(kBackupTarget, "create_local_backup: échec enregistrement registre (best-effort, fichier déjà écrit)",
                {"error", registered.error().message()});
  }
  return WrittenBackupPath{std::move(written.value().path)};
}

services::TextResult<WrittenBackupPath> create_full_backup(AppState& state, runtime::AppHandle& app,
                                                           const fs::path& dest_dir) {
  if (auto refused = backup::check_backup_destination(dest_dir)) return *refused;
  auto sources = backup_sources(state, app);
  if (!sources) return sources.error();
  auto built = backup::write_full_backup(sources.value(), dest_dir);
  if (!built) return built.error();
  return WrittenBackupPath{std::move(built.value().path)};
}

services::TextResult<void> trigger_backup(const AppState& state) {
  auto worker = session_workers(state).backup;
  if (!worker) return std::string("backup worker not running (database locked)");
  worker->send(backup::BackupCommand::ManualTrigger);
  return {};
}

void recover_interrupted_restore(const std::string& db_path) { backup::roll_back_interrupted_restore(db_path); }

std::string_view check_database_state(const AppState& state) {
  {
    auto vault_lock = services::vault::hold_vault_lock();
    // Another instance's restore may be under way: its files are its own.
    if (auto claim = services::vault::claim_vault(state.db_path)) recover_interrupted_restore(state.db_path);
  }
  return services::vault::to_text(services::vault::check_database_state_logic(state.db_path));
}

std::optional<std::string> open_vault_folder(const AppState& state, runtime::AppHandle& app) {
  fs::path folder = fs::path(state.db_path).parent_path();
  std::error_code ec;
  folder = fs::absolute(folder.empty() ? fs::path(".") : folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return std::string("Le dossier des données est introuvable.");
  const std::string uri = runtime::file_uri(folder);
  if (uri.empty()) return std::string("Le dossier des données est introuvable.");
  return app.open_url(uri);
}

namespace {

std::mutex& swap_mutex() {
  static std::mutex m;
  return m;
}

RestoreSwap& installed_swap() {
  static RestoreSwap swap;
  return swap;
}

void run_restore_swap(const fs::path& source, std::string_view password, const backup::LiveLayout& layout,
                      const std::optional<db::MasterKey>& live_key) {
  RestoreSwap swap;
  {
    std::lock_guard lock(swap_mutex());
    swap = installed_swap();
  }
  if (swap) return swap(source, password, layout, live_key);
  backup::restore_full_backup(source, password, layout, backup::kDbSchemaVersion, live_key);
}

}  // namespace

void install_restore_swap(RestoreSwap swap) {
  std::lock_guard lock(swap_mutex());
  installed_swap() = std::move(swap);
}

services::TextResult<tolvarek_types::BackupRestored> perform_locked_restore(AppState& state, runtime::AppHandle& app,
                                                                            const fs::path& source,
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
  // Held to the end of the swap: another instance never opens the files half swapped, nor has
  // them swapped under it.
  auto claim = services::vault::claim_vault(db_path);
  if (!claim) return claim.error();

  // Nobody may still write into the files about to be swapped: new holders are refused, and
  // the live ones (commands, invoice runs, e-mail jobs) get `worker_wait` to finish. Until then
  // nothing has changed, so a refusal leaves the vault as it was.
  const std::shared_ptr<runtime::LeaseGate> leases = session_leases(state);
  if (leases && !leases->close_and_drain(worker_wait)) {
    TLOG_WARN("backup", "restore refused: the vault is still in use", {"live_leases", leases->live()});
    return std::string(kRestoreBusyText);
  }
  struct ReopenLeases {
    std::shared_ptr<runtime::LeaseGate> gate;
    ~ReopenLeases() {
      if (gate) gate->open();
    }
  } reopen{leases};
  // The e-mail jobs gave their leases back as they ended; their threads end right after.
  if (auto jobs = email_jobs_of(state); jobs && !jobs->wait_ended(worker_wait)) {
    TLOG_WARN("backup", "restore refused: an e-mail job has not ended", {"running", jobs->running()});
    return std::string(kRestoreBusyText);
  }

  // The open vault's key (to tell whether its key files stay valid), and its journal folded
  // into the main file before the pool closes, so the rollback copy is whole.
  std::optional<db::MasterKey> live_key;
  // Read by the one who drained the gate: no other holder is left by now.
  if (auto session = state.session.get().value_or(nullptr);
      auto drained = session ? session->drained_pool() : std::nullopt) {
    const db::Database* open = &*drained;
    live_key.emplace(open->master_key());
    if (auto folded = backup::on_blocking_pool([&] { backup::fold_journal(*open); }); !folded)
      TLOG_WARN("backup", "checkpoint before restore failed", {"error", folded.error()});
  }

  // Every worker of the session may hold a database handle: kept so that its end can be awaited.
  // The lock takes the session out with its pool; the files are swapped once the workers are gone.
  VaultWorkers workers = session_workers(state);
  state.lock();
  // The vault is locked from here whatever happens next: the page is told once the restore has
  // ended, so that it shows the unlock form and drops what it read from the old vault.
  auto told = [&](const std::optional<std::string>& failure) {
    app.emit(std::string(kVaultLockedEvent),
             {{"reason", "restore"}, {"restored", !failure}, {"message", failure.value_or(std::string())}});
  };
  if (!workers.wait_stopped(worker_wait)) {
    told(std::string(kRestoreBusyText));
    return std::string(kRestoreBusyText);
  }
  workers = VaultWorkers{};

  const backup::LiveLayout layout = backup::live_layout(db_path, *home, config_dir);
  // No session opens while the files are half swapped: the vault lock keeps every unlock out, and
  // the mark makes `open_session` refuse one made any other way. The session's slot itself is left
  // free, so that the commands reading it answer "locked" at once instead of waiting for the swap.
  std::optional<std::string> failure;
  {
    const RestoringMark restoring(state);
    auto swapped = backup::on_blocking_pool([&] { run_restore_swap(source, password, layout, live_key); });
    if (!swapped) failure = swapped.error();
  }
  told(failure);
  if (failure) return *failure;
  services::vault::forget_unlock_damage(db_path);
  TLOG_INFO("backup", "restore completed", {"restored", true});
  return tolvarek_types::BackupRestored{};
}

services::TextResult<tolvarek_types::BackupRestored> restore_backup_file(AppState& state, runtime::AppHandle& app,
                                                                         const fs::path& file,
                                                                         std::string_view password) {
  // A file that is no container is refused while the vault is as it was; the archive itself is
  // read in place by the restore, never unpacked first.
  if (auto checked = backup::check_backup_file(file); !checked) return checked.error();
  return perform_locked_restore(state, app, file, password);
}

namespace {

enum class PasswordCheck { InRestore, BeforeClosing };

services::TextResult<tolvarek_types::BackupRestored> restore_download(AppState& state, runtime::AppHandle& app,
                                                                      const backup::DownloadedBackup& download,
                                                                      std::string_view password, PasswordCheck check) {
  if (check == PasswordCheck::BeforeClosing) {
    auto checked = backup::on_blocking_pool(
        [&] { backup::check_backup_password(download.file, password, backup::kDbSchemaVersion); });
    if (!checked) return checked.error();
  }
  return perform_locked_restore(state, app, download.file, password);
}

}  // namespace

services::TextResult<tolvarek_types::RemoteBackupCreated> push_remote_backup(AppState& state, runtime::AppHandle& app,
                                                                             const backup::RemoteTimeouts& timeouts) {
  auto sources = backup_sources(state, app);
  if (!sources) return sources.error();
  return backup::push_remote_backup({state.auth_http, state.crypto_transport, std::move(sources).value()}, timeouts);
}

services::TextResult<tolvarek_types::BackupRestored> restore_remote_backup(AppState& state, runtime::AppHandle& app,
                                                                           const std::string& snapshot_id,
                                                                           std::string_view password,
                                                                           const backup::RemoteTimeouts& timeouts) {
  auto download = backup::download_remote_backup(*state.auth_http, state.crypto_transport, snapshot_id, timeouts);
  if (!download) return download.error();
  // Signed calls need the open vault's signing key: a wrong password found once the vault is
  // closed would leave a restore that cannot be tried again. It is checked while the vault is open.
  return restore_download(state, app, download.value(), password, PasswordCheck::BeforeClosing);
}

services::TextResult<tolvarek_types::BackupRestored> restore_from_cloud_onboarding(AppState& state,
                                                                                   runtime::AppHandle& app,
                                                                                   const std::string& snapshot_id,
                                                                                   std::string_view password) {
  // Only a fresh installation, or a vault that cannot be opened (missing, damaged): a vault that
  // opens is replaced through the signed restore.
  namespace vault = services::vault;
  const vault::DatabaseState current = vault::check_database_state_logic(state.db_path);
  const bool unusable = current == vault::DatabaseState::FirstRun || current == vault::DatabaseState::VaultMissing ||
                        current == vault::DatabaseState::Corrupted ||
                        (current == vault::DatabaseState::Ready && vault::unlock_found_damage(state.db_path));
  if (!unusable) return std::string("restauration d'accueil possible au premier lancement uniquement");
  auto download = backup::download_recoverable_backup(*state.auth_http, snapshot_id);
  if (!download) return download.error();
  return restore_download(state, app, download.value(), password, PasswordCheck::InRestore);
}

}  // namespace tolvarek_desktop::app

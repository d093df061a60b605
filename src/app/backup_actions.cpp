#include "app/backup_actions.h"

#include "app/vault_session.h"

#include <pwd.h>
#include <unistd.h>

#include <iterator>
#include <mutex>
#include <system_error>

#include "build_info.h"
#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "logging/log.h"
#include "runtime/file_io.h"
#include "runtime/thread_pool.h"
#include "services/backup/entry.h"
#include "services/vault/entry.h"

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
  // Leased on the first read, for as long as the sources (or a copy) live: a lock or a restore
  // waits for the backup instead of closing the vault under it.
  sources.open_vault = [vault = leased_vault_source(state)]() -> std::optional<db::Database> {
    if (auto db = vault()) return std::move(db).value();
    return std::nullopt;
  };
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

namespace {

// Blocking backup work on the blocking pool, its BackupError text as the failure.
template <typename F>
services::TextResult<std::invoke_result_t<F>> run_backup_step(F&& fn) {
  try {
    return runtime::run_blocking([&]() -> services::TextResult<std::invoke_result_t<F>> {
      try {
        return fn();
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    });
  } catch (const std::exception& e) {
    return "join: " + std::string(e.what());
  }
}

constexpr const char* kBackupTarget = "backup";

}  // namespace

services::TextResult<WrittenBackupPath> create_local_backup(AppState& state, runtime::AppHandle& app,
                                                            const fs::path& dest_dir) {
  if (auto refused = backup::check_backup_destination(dest_dir)) return *refused;
  const std::uint64_t created_at = backup::unix_now();
  auto written =
      run_backup_step([&] { return backup::write_full_tkbackup(backup_sources(state, app), dest_dir, created_at); });
  if (!written) return written.error();
  std::string path = backup::lossy_utf8(written.value().path.string());
  TLOG_INFO(kBackupTarget, "create_local_backup completed", {"path", path});
  if (auto leased = try_lease_vault(state)) {
    auto registered = backup::register_portable_backup(leased->db, written.value(), created_at, build_info::kVersion);
    if (!registered)
      TLOG_WARN(kBackupTarget, "create_local_backup: échec enregistrement registre (best-effort, fichier déjà écrit)",
                {"error", registered.error().message()});
  }
  return WrittenBackupPath{std::move(path)};
}

services::TextResult<WrittenBackupPath> create_full_backup(AppState& state, runtime::AppHandle& app,
                                                           const fs::path& dest_dir) {
  if (auto refused = backup::check_backup_destination(dest_dir)) return *refused;
  auto built = run_backup_step(
      [&] { return backup::WrittenBackup{backup::build_full_backup_into(backup_sources(state, app), dest_dir)}; });
  if (!built) return built.error();
  std::string path = backup::lossy_utf8(built.value().path.string());
  TLOG_INFO(kBackupTarget, "create_full_backup completed", {"path", path});
  return WrittenBackupPath{std::move(path)};
}

services::TextResult<void> trigger_backup(const AppState& state) {
  auto worker = session_workers(state).backup;
  if (!worker) return std::string("backup worker not running (database locked)");
  worker->send(backup::BackupCommand::ManualTrigger);
  return {};
}

void recover_interrupted_restore(const std::string& db_path) {
  if (auto failure = backup::recover_interrupted_restore(db_path))
    TLOG_ERROR("backup", "interrupted restore could not be rolled back", {"error", *failure});
}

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

void run_restore_swap(const fs::path& artifact_dir, std::string_view password, const backup::LiveLayout& layout,
                      const std::optional<db::MasterKey>& live_key) {
  RestoreSwap swap;
  {
    std::lock_guard lock(swap_mutex());
    swap = installed_swap();
  }
  if (swap) return swap(artifact_dir, password, layout, live_key);
  backup::restore_full_backup(artifact_dir, password, layout, backup::kDbSchemaVersion, live_key);
}

}  // namespace

void install_restore_swap(RestoreSwap swap) {
  std::lock_guard lock(swap_mutex());
  installed_swap() = std::move(swap);
}

services::TextResult<tolvarek_types::BackupRestored> perform_locked_restore(AppState& state, runtime::AppHandle& app,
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
    try {
      runtime::run_blocking([&] {
        auto conn = open->connection();
        conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
      });
    } catch (const std::exception& e) {
      TLOG_WARN("backup", "checkpoint before restore failed", {"error", std::string(e.what())});
    }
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
    try {
      failure = runtime::run_blocking([&]() -> std::optional<std::string> {
        try {
          run_restore_swap(artifact_dir, password, layout, live_key);
          return std::nullopt;
        } catch (const std::exception& e) {
          return std::string(e.what());
        }
      });
    } catch (const std::exception& e) {
      failure = "join: " + std::string(e.what());
    }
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
  std::optional<backup::PrivateTempDir> temp;
  try {
    temp.emplace();
  } catch (const std::system_error& e) {
    return "staging: " + e.code().message();
  }
  try {
    backup::unbundle_file(file, temp->path());
  } catch (const std::system_error& e) {
    return "lecture fichier: " + e.code().message();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return perform_locked_restore(state, app, temp->path(), password);
}

namespace {

constexpr std::size_t kRemoteKept = 5;

backup::RemoteBackupClient remote_client(AppState& state, const backup::RemoteTimeouts& timeouts) {
  return backup::RemoteBackupClient(backup::backup_service_url(state.auth_http->api_base_url()), state.crypto_transport,
                                    backup::RemoteBackupClient::system_clock_ms, timeouts);
}

const backup::RemoteSnapshot& find_snapshot(const std::vector<backup::RemoteSnapshot>& list, const std::string& id) {
  for (const auto& s : list)
    if (s.snapshot_id == id) return s;
  throw backup::BackupError("snapshot_id introuvable: " + id);
}

// The SHA-256 of a downloaded container, read piece by piece.
void verify_digest(const fs::path& file, const std::string& expected) {
  crypto::Sha256Digest digest{};
  try {
    digest = crypto::sha256_file(file);
  } catch (const std::system_error&) {
    throw backup::BackupError("lecture fichier: " + file.filename().string());
  }
  const std::string got = crypto::hex_encode(digest);
  if (got != expected)
    throw backup::BackupError("intégrité sha256 invalide (attendu " + expected + ", obtenu " + got + ")");
}

enum class PasswordCheck { InRestore, BeforeClosing };

// A downloaded container, in a private folder of its own until it is unpacked.
struct Download {
  backup::PrivateTempDir dir;
  fs::path file = dir.path() / "download.tkbackup";
};

services::TextResult<tolvarek_types::BackupRestored> restore_container(AppState& state, runtime::AppHandle& app,
                                                                       std::optional<Download>& download,
                                                                       std::string_view password, PasswordCheck check) {
  std::optional<backup::PrivateTempDir> temp;
  try {
    temp.emplace();
  } catch (const std::system_error& e) {
    return e.code().message();
  }
  try {
    backup::unbundle_file(download->file, temp->path());
  } catch (const std::system_error& e) {
    return "lecture fichier: " + e.code().message();
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  // Unpacked: the container's copy goes before the restore needs room for the extraction.
  download.reset();
  try {
    if (check == PasswordCheck::BeforeClosing)
      runtime::run_blocking([&] { backup::check_backup_password(temp->path(), password, backup::kDbSchemaVersion); });
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return perform_locked_restore(state, app, temp->path(), password);
}

}  // namespace

std::string push_remote_backup(AppState& state, runtime::AppHandle& app, const backup::RemoteTimeouts& timeouts) {
  return push_remote_backup(RemotePushContext{state.auth_http, state.crypto_transport, backup_sources(state, app)},
                            timeouts);
}

std::string push_remote_backup(const RemotePushContext& context, const backup::RemoteTimeouts& timeouts) {
  std::optional<crypto::Ed25519PublicKey> public_key = context.keys->verifying_key_bytes();
  if (!public_key) throw backup::BackupError("clé locale absente");
  services::AuthedHttpClient& http = *context.http;
  const std::string api_base = http.api_base_url();
  std::string backup_base = backup::backup_service_url(api_base);
  backup::register_device_key(http, backup_base, *public_key);
  const std::string license_sub = backup::fetch_license_sub(http, api_base);

  std::optional<backup::PrivateTempDir> temp;
  try {
    temp.emplace();
  } catch (const std::system_error& e) {
    throw backup::BackupError(e.code().message());
  }
  // The container is written to a file and sent from it, never held whole.
  const backup::WrittenBackup written = backup::write_full_tkbackup(context.sources, temp->path(), backup::unix_now());
  const std::string& sha256 = written.sha256;

  backup::RemoteBackupClient client(backup::backup_service_url(api_base), context.keys,
                                    backup::RemoteBackupClient::system_clock_ms, timeouts);
  backup::InitResponse init;
  try {
    init = client.init(license_sub, sha256, written.size);
  } catch (const backup::BackupError& e) {
    if (std::string(e.what()).find("KEY_NOT_FOUND") == std::string::npos) throw;
    backup::register_device_key(http, backup_base, *public_key);
    init = client.init(license_sub, sha256, written.size);
  }
  client.put_blob_file(init.upload_url, written.path);
  client.complete(license_sub, init.snapshot_id);
  TLOG_INFO("backup", "push_remote_backup completed", {"snapshot_id", init.snapshot_id},
            {"size_bytes", static_cast<std::int64_t>(written.size)});

  // Retention: the newest five stay; nothing here can fail the push any more.
  std::vector<backup::RemoteSnapshot> listed;
  try {
    listed = client.list(license_sub);
  } catch (const std::exception&) {
    listed.clear();
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.created_at > b.created_at; });
  for (std::size_t i = kRemoteKept; i < listed.size(); ++i) {
    try {
      client.remove(license_sub, listed[i].snapshot_id);
    } catch (const std::exception&) {
    }
  }
  return init.snapshot_id;
}

std::vector<backup::RemoteSnapshot> list_remote_backups(AppState& state, const backup::RemoteTimeouts& timeouts) {
  const std::string license_sub = backup::fetch_license_sub(*state.auth_http, state.auth_http->api_base_url());
  return remote_client(state, timeouts).list(license_sub);
}

std::vector<backup::RemoteSnapshot> list_recoverable_backups(AppState& state) {
  backup::RecoveryClient client(backup::backup_service_url(state.auth_http->api_base_url()));
  return client.list(*state.auth_http);
}

services::TextResult<tolvarek_types::BackupRestored> restore_remote_backup(AppState& state, runtime::AppHandle& app,
                                                                           const std::string& snapshot_id,
                                                                           std::string_view password,
                                                                           const backup::RemoteTimeouts& timeouts) {
  std::optional<Download> download;
  try {
    download.emplace();
  } catch (const std::system_error& e) {
    return e.code().message();
  }
  try {
    const std::string license_sub = backup::fetch_license_sub(*state.auth_http, state.auth_http->api_base_url());
    auto client = remote_client(state, timeouts);
    const std::string expected = find_snapshot(client.list(license_sub), snapshot_id).sha256;
    client.get_blob_file(client.download_url(license_sub, snapshot_id), download->file);
    verify_digest(download->file, expected);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  // Signed calls need the open vault's signing key: a wrong password found once the vault is
  // closed would leave a restore that cannot be tried again. It is checked while the vault is open.
  return restore_container(state, app, download, password, PasswordCheck::BeforeClosing);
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
  std::optional<Download> download;
  try {
    download.emplace();
  } catch (const std::system_error& e) {
    return e.code().message();
  }
  try {
    backup::RecoveryClient client(backup::backup_service_url(state.auth_http->api_base_url()));
    const std::string expected = find_snapshot(client.list(*state.auth_http), snapshot_id).sha256;
    client.get_blob_file(client.download_url(*state.auth_http, snapshot_id), download->file);
    verify_digest(download->file, expected);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  return restore_container(state, app, download, password, PasswordCheck::InRestore);
}

}  // namespace tolvarek_desktop::app

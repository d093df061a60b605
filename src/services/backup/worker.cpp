/*
 * Makes the managed backups of an unlocked vault on one background thread. start launches run,
 * which tidies the backup folder and then loops on a command queue whose timed waits double as the
 * schedule; a manual trigger, a due date or the start-up catch-up leads to run_backup_cycle. A
 * cycle writes the container, registers it, prunes older ones, stamps the settings, may push a
 * remote copy, and reports its state to the page. Vault access goes through one shared opener that
 * stop_now empties, so a running step meets "database locked" at its next opening, and the loop
 * ends on the Shutdown command.
 */
#include "services/backup/worker.h"

#include <malloc.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "crypto/uuid.h"
#include "database/master_key.h"
#include "logging/log.h"
#include "services/backup/backup_error.h"
#include "services/backup/backup_outcome.h"
#include "services/backup/local_backup_registry.h"
#include "services/backup/tkbackup.h"

namespace tolvarek_desktop::services::backup {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "backup";

// The stop flag of the worker running on this thread: once the vault is locked (or the handle
// dropped) nothing more is emitted, the page and the shell may be gone.
thread_local const std::atomic<bool>* t_stopping = nullptr;

// Takes the engine's current status and overrides only state, progress and error, so the other
// fields stay as the engine reports them. The engine mutex is released before the emit. Failures
// are swallowed, because a status that can't be shown must not fail the backup. On a thread where
// t_stopping was never set the status is emitted.
void emit_status(runtime::AppHandle& app, SharedEngine& engine, BackupState state, std::optional<float> progress,
                 std::optional<std::string> last_error) {
  if (t_stopping && t_stopping->load()) return;
  BackupStatus status;
  try {
    std::lock_guard lock(engine.mutex);
    status = engine.engine.current_status();
  } catch (const std::exception&) {
    return;
  }
  status.state = state;
  status.progress = progress;
  status.last_error = std::move(last_error);
  try {
    app.emit("backup://status", nlohmann::json::parse(tolvarek_types::to_json(status).dump()));
  } catch (const std::exception&) {
  }
}

std::optional<BackupStatus> read_status(SharedEngine& engine) {
  try {
    std::lock_guard lock(engine.mutex);
    return engine.engine.current_status();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// "/data/vault.db" gives "/data/backups". Writing, pruning and tidying all derive the folder here,
// so they agree on which one is managed.
fs::path backups_dir(const std::string& db_path) {
  fs::path parent = fs::path(db_path).parent_path();
  return (parent.empty() ? fs::path(db_path) : parent) / "backups";
}

// Only a backup file of ours inside the managed folder is ever deleted by pruning.
bool prunable(const fs::path& location, const fs::path& managed_dir) {
  // lstat doesn't follow links, so a symbolic link named like a backup is refused rather than
  // judged by its target.
  struct stat st {};
  if (::lstat(location.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (location.extension() != ".tkbackup") return false;
  // Both sides are normalised as text, without touching the disk: "/data/x/../backups/a.tkbackup"
  // has the parent "/data/backups" and is accepted, while a file in a subfolder is not.
  return location.parent_path().lexically_normal() == managed_dir.lexically_normal();
}

// Runs on the worker's thread after a successful managed backup. A locked vault or unreadable
// settings end it quietly, and a failed push is only logged, so the managed backup still counts as
// done.
void maybe_push_cloud_auto(const BackupWorkerDeps& deps) {
  if (!deps.push_remote) return;
  std::optional<db::Database> db = deps.sources.open_vault();
  if (!db) return;
  Manifest settings;
  try {
    db::MasterKey key = db->master_key();
    settings = load_manifest_for_state(key.bytes(), deps.sources.db_path);
  } catch (const std::exception&) {
    return;
  }
  if (!settings.schedule.cloud_auto_enabled) return;
  auto pushed = as_result([&] { return deps.push_remote(deps.sources); });
  if (pushed) {
    TLOG_INFO(kTarget, "cloud auto backup ok", {"snapshot_id", pushed.value().snapshot_id});
  } else {
    TLOG_ERROR(kTarget, "cloud auto backup failed (isolated)", {"error", pushed.error()});
  }
}

void run_backup_cycle(runtime::AppHandle& app, SharedEngine& engine, const BackupWorkerDeps& deps) {
  emit_status(app, engine, BackupState::Running, 0.0f, std::nullopt);
  std::optional<std::string> failure;
  try {
    run_managed_backup_attempt(deps, "scheduled");
  } catch (const std::exception& e) {
    // The text decides the outcome below: exactly "database locked" is a deferral that returns to
    // Idle and records no failure, anything else is recorded and shown as an error.
    failure = normalize_lock_error(e.what());
  }
  // The copy, its archive and its encryption freed tens of megabytes on this thread's arena: glibc
  // keeps them resident until asked to give them back.
  malloc_trim(0);
  if (!failure) {
    clear_managed_backup_failure(deps.sources.db_path);
    TLOG_INFO(kTarget, "managed backup completed");
    maybe_push_cloud_auto(deps);
    emit_status(app, engine, BackupState::Idle, std::nullopt, std::nullopt);
  } else if (*failure == "database locked") {
    TLOG_INFO(kTarget, "backup deferred: database locked");
    emit_status(app, engine, BackupState::Idle, std::nullopt, std::nullopt);
  } else {
    TLOG_ERROR(kTarget, "managed backup failed", {"error", *failure});
    record_managed_backup_failure(deps.sources.db_path, *failure);
    emit_status(app, engine, BackupState::Error, std::nullopt, *failure);
  }
}

}  // namespace

// Works in the order file, record, pruning, settings stamp. A throw after the file is written
// leaves that file on disk; tidy_managed_folder can enter it in the registry at a later start.
WrittenBackup run_managed_backup_attempt(const BackupWorkerDeps& deps, const std::string& reason) {
  std::optional<db::Database> db = deps.sources.open_vault();
  if (!db) throw BackupError("database locked");
  db.reset();  // each step takes the vault again, so that a lock is seen at the next one
  const fs::path target = backups_dir(deps.sources.db_path);
  // One value serves the file name, the record and the settings stamp, so the three carry the same
  // second.
  const std::uint64_t created_at = deps.now ? deps.now() : unix_now();
  WrittenBackup written = write_full_tkbackup(deps.sources, target, created_at);

  BackupRecord record;
  record.id = crypto::random_uuid_v4();
  record.kind = "managed";
  record.created_at = static_cast<std::int64_t>(created_at);
  record.size_bytes = static_cast<std::int64_t>(written.size);
  record.sha256 = written.sha256;
  record.location = lossy_utf8(written.path.string());
  record.reason = reason;
  record.app_version = deps.sources.app_version;
  record.db_schema_version = kDbSchemaVersion;

  // Locked while the file was written: the file stays, unregistered, and the cycle is deferred.
  db = deps.sources.open_vault();
  if (!db) throw BackupError("database locked");
  std::vector<std::string> pruned;
  try {
    auto lease = db->connection();
    // The new record goes in before pruning so that it counts among the seven kept: with seven
    // already registered, this one makes eight and the oldest has to go.
    insert_record(*lease, record);
    pruned = prune_managed(*lease, kManagedKept);
  } catch (const db::DatabaseError& e) {
    throw BackupError("Database error: " + e.display());
  } catch (const std::exception& e) {
    throw BackupError(std::string("Database error: ") + e.what());
  }
  // From here the backup is registered, so a file that can't be deleted is logged and the loop
  // moves on.
  for (const auto& location : pruned) {
    std::error_code ec;
    if (!prunable(location, target)) {
      TLOG_WARN(kTarget, "run_managed_backup: échec suppression fichier pruné (best-effort)", {"path", location},
                {"error", std::string("not a managed backup file")});
      continue;
    }
    // remove returns false with no error code when the file is already gone, which is why the log
    // text falls back to "not found".
    if (!fs::remove(location, ec) || ec)
      TLOG_WARN(kTarget, "run_managed_backup: échec suppression fichier pruné (best-effort)", {"path", location},
                {"error", ec ? ec.message() : std::string("not found")});
  }
  db = deps.sources.open_vault();
  if (!db) throw BackupError("database locked");
  try {
    db::MasterKey key = db->master_key();
    record_last_backup(key.bytes(), deps.sources.db_path, created_at);
  } catch (const std::exception& e) {
    TLOG_WARN(kTarget, "run_managed_backup: échec persistance last_backup_at (best-effort, sauvegarde déjà réussie)",
              {"error", std::string(e.what())});
  }
  TLOG_INFO(kTarget, "run_managed_backup completed", {"path", record.location},
            {"size_bytes", static_cast<std::int64_t>(written.size)}, {"reason", reason});
  return written;
}

namespace {

// "<created_at>_<uuid>_tolvarek.tkbackup", as write_full_tkbackup names it: its created_at.
std::optional<std::int64_t> managed_backup_time(const std::string& name) {
  // The suffix is 18 characters, so a name stamped 1700000000 must be exactly 10 + 1 + 36 + 18 =
  // 65 long. Only the length of the middle part is checked, not that it is a well-formed uuid.
  constexpr std::string_view kSuffix = "_tolvarek.tkbackup";
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
  const std::size_t digits = name.find('_');
  // The uuid between the two underscores is 36 characters.
  if (digits == 0 || digits == std::string::npos || name.size() != digits + 1 + 36 + kSuffix.size())
    return std::nullopt;
  std::int64_t at = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    // The bound is tested before multiplying: at or below (INT64_MAX - 9) / 10, ten times the
    // value plus a digit still fits, so an overlong number is rejected instead of overflowing.
    if (name[i] < '0' || name[i] > '9' || at > (INT64_MAX - 9) / 10) return std::nullopt;
    at = at * 10 + (name[i] - '0');
  }
  return at;
}

// Hashes in pieces of 1 MiB, so memory use doesn't grow with the backup. A file of 2.5 MiB is read
// as 1, 1 and 0.5 MiB; the short last read ends the loop but its bytes still count through gcount.
// Reaching the end is normal, and only bad() is treated as a read error.
std::string file_sha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::system_error(errno ? errno : EIO, std::generic_category());
  crypto::Sha256 sha;
  std::vector<unsigned char> buffer(1u << 20);
  while (in) {
    in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > 0) sha.update({buffer.data(), got});
  }
  if (in.bad()) throw std::system_error(EIO, std::generic_category());
  return crypto::hex_encode(sha.finish());
}

}  // namespace

ManagedFolderTidied tidy_managed_folder(const BackupWorkerDeps& deps) {
  ManagedFolderTidied tidied;
  std::optional<db::Database> db = deps.sources.open_vault();
  if (!db) return tidied;
  const fs::path folder = backups_dir(deps.sources.db_path);
  std::error_code ec;
  std::vector<fs::path> entries;
  // Paths are collected first because the loop below deletes files, which would otherwise change
  // the directory under the iterator. A missing folder sets ec and leaves the list empty.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (entries.empty()) return tidied;
  try {
    auto lease = db->connection();
    std::set<std::string> listed;
    // Locations are compared as text, so the path on disk must go through the same lossy_utf8
    // conversion as when it was registered; otherwise a listed backup could be entered twice.
    for (const auto& record : list_records(*lease)) listed.insert(record.location);
    for (const fs::path& path : entries) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      const std::string name = path.filename().string();
      // Dropping the four characters of ".tmp" must leave a full managed name, so another
      // program's temporary files are left alone.
      if (name.ends_with(".tmp") && managed_backup_time(name.substr(0, name.size() - 4))) {
        if (fs::remove(path, ec)) ++tidied.temporaries_removed;
        continue;
      }
      const auto created_at = managed_backup_time(name);
      if (!created_at || listed.contains(lossy_utf8(path.string()))) continue;
      BackupRecord record;
      record.id = crypto::random_uuid_v4();
      record.kind = "managed";
      // The time comes from the file name, not from the file's modification date, so a backup that
      // was copied or touched keeps its place in the pruning order.
      record.created_at = *created_at;
      record.size_bytes = static_cast<std::int64_t>(st.st_size);
      record.sha256 = file_sha256(path);
      record.location = lossy_utf8(path.string());
      record.reason = "scheduled";
      record.app_version = deps.sources.app_version;
      record.db_schema_version = kDbSchemaVersion;
      insert_record(*lease, record);
      ++tidied.backups_listed;
    }
  } catch (const std::exception& e) {
    // An exception, such as an unreadable file while hashing, ends the pass for the remaining
    // entries; the counts reached so far are still returned.
    TLOG_WARN(kTarget, "managed backup folder not tidied", {"error", std::string(e.what())});
  }
  if (tidied.temporaries_removed > 0 || tidied.backups_listed > 0) {
    TLOG_INFO(kTarget, "managed backup folder tidied",
              {"temporaries_removed", static_cast<std::int64_t>(tidied.temporaries_removed)},
              {"backups_listed", static_cast<std::int64_t>(tidied.backups_listed)});
  }
  return tidied;
}

std::int64_t managed_backup_count(const BackupWorkerDeps& deps) {
  std::optional<db::Database> db = deps.sources.open_vault();
  if (!db) return 0;
  try {
    auto lease = db->connection();
    return count_managed(*lease);
  } catch (const std::exception&) {
    return 0;
  }
}

std::shared_ptr<BackupWorker> BackupWorker::start(runtime::AppHandle& app, std::shared_ptr<SharedEngine> engine,
                                                  BackupWorkerDeps deps) {
  std::shared_ptr<BackupWorker> worker(new BackupWorker());
  worker->queue_ = std::make_shared<Queue>(kWorkerQueueCapacity);
  worker->stopping_ = std::make_shared<std::atomic<bool>>(false);
  auto queue = worker->queue_;
  auto stopping = worker->stopping_;
  worker->vault_ = std::make_shared<VaultSource>();
  worker->vault_->open = std::move(deps.sources.open_vault);
  // The opener is called with the mutex held, so stop_now either waits for an opening under way or
  // makes the next one return nothing. deps gets this wrapper before it is moved to the thread,
  // and the remote push receives the same sources.
  deps.sources.open_vault = [vault = worker->vault_, stopping]() -> std::optional<db::Database> {
    std::lock_guard lock(vault->mutex);
    if (stopping->load() || !vault->open) return std::nullopt;
    return vault->open();
  };
  // Shared and optional so that run can destroy the dependencies itself while the thread's lambda
  // still exists.
  auto holder = std::make_shared<std::optional<BackupWorkerDeps>>(std::move(deps));
  worker->thread_ = runtime::StoppableWorker(
      "backup-worker", [&app, engine = std::move(engine), holder, queue, stopping](std::stop_token) {
        // Must be set on the worker's own thread, since the variable is thread-local. The lambda's
        // copy of the shared flag keeps the pointer valid while run executes.
        t_stopping = stopping.get();
        run(app, engine, *holder, queue);
      });
  return worker;
}

void BackupWorker::stop_now() {
  // The flag is raised before taking the mutex, so an opener call that gets the lock first already
  // sees it.
  if (stopping_) stopping_->store(true);
  if (vault_) {
    // Declared outside the locked block so that the opener, and whatever it owns, is destroyed
    // after the mutex is released.
    std::function<std::optional<db::Database>()> released;
    {
      std::lock_guard lock(vault_->mutex);
      released = std::move(vault_->open);
      vault_->open = nullptr;
    }
  }
}

BackupWorker::~BackupWorker() {
  // Dropped without a shutdown (the state itself going): stop at the next step, never wait.
  stop_now();
  if (queue_) queue_->try_push(BackupCommand::Shutdown);
  thread_.cancel_detached();
}

bool BackupWorker::send(BackupCommand command) { return queue_->push(command); }

void BackupWorker::shutdown() {
  // Comes before send, which can wait for room in a full queue: the cycle under way already finds
  // the vault locked and winds down meanwhile.
  stop_now();
  send(BackupCommand::Shutdown);
  thread_.cancel_detached();
}

bool BackupWorker::wait_stopped(std::chrono::milliseconds timeout) { return thread_.wait_stopped(timeout); }

void BackupWorker::run(runtime::AppHandle& app, std::shared_ptr<SharedEngine> engine,
                       std::optional<BackupWorkerDeps>& held, const std::shared_ptr<Queue>& queue) {
  const BackupWorkerDeps& deps = *held;
  using Clock = std::chrono::steady_clock;
  TLOG_INFO(kTarget, "worker started");
  // Done before the catch-up looks at the count, so a complete but unlisted backup found here
  // spares the start-up backup.
  tidy_managed_folder(deps);
  Clock::time_point next_tick = Clock::now() + deps.first_tick;
  emit_status(app, *engine, BackupState::Idle, std::nullopt, std::nullopt);

  // The start-up catch-up waits for the unlock to settle: a vault locked again at once (a quick
  // look, a failed step after unlock) is never held open by a backup it did not ask for.
  // A flag and a time rather than an optional time: gcc 12 takes the optional for uninitialised.
  const Clock::time_point catch_up_at = Clock::now() + deps.catch_up_delay;
  bool catch_up = true;

  while (true) {
    if (catch_up && Clock::now() >= catch_up_at) {
      catch_up = false;
      if (auto status = read_status(*engine); status && status->auto_enabled && status->state == BackupState::Idle) {
        // The count is also 0 when the vault is locked; the cycle then starts and ends at once as
        // deferred.
        if (managed_backup_count(deps) == 0) run_backup_cycle(app, *engine, deps);
      }
      continue;
    }
    // With the default delays the first wait ends at 3 s for the catch-up rather than at 60 s for
    // the first tick.
    const Clock::time_point until = catch_up ? std::min(catch_up_at, next_tick) : next_tick;
    std::optional<BackupCommand> command = queue->pop_until(until);
    // The wait ended for the catch-up, not for a tick. Without this the tick branch would run
    // early and push next_tick back by a whole period.
    if (!command && catch_up && Clock::now() >= catch_up_at) continue;
    if (!command) {
      // A tick only polls: it starts a cycle when the engine is idle and its next_backup_at has
      // passed, and does nothing when no date is set.
      auto status = read_status(*engine);
      if (status && status->state == BackupState::Idle && status->next_backup_at &&
          unix_now() >= *status->next_backup_at)
        run_backup_cycle(app, *engine, deps);
      // Counted from the end of the tick's work: with the defaults, a cycle from 60 s to 80 s puts
      // the next tick at 380 s, so missed ticks don't pile up.
      next_tick = Clock::now() + deps.period;
    } else if (*command == BackupCommand::ManualTrigger) {
      TLOG_INFO(kTarget, "manual trigger received");
      run_backup_cycle(app, *engine, deps);
    } else {
      TLOG_INFO(kTarget, "worker shutting down");
      queue->close();
      // The vault clone and the push's handles go before the end is announced to waiters.
      held.reset();
      engine.reset();
      return;
    }
  }
}

}  // namespace tolvarek_desktop::services::backup

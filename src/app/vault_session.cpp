#include "app/vault_session.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>

#include "database/master_key.h"
#include "logging/log.h"
#include "runtime/env.h"
#include "services/backup/entry.h"
#include "services/request_log.h"
#include "services/vault/entry.h"
#include "services/vault/keys/entry.h"

namespace tolvarek_desktop::app {

namespace fs = std::filesystem;
namespace vault = services::vault;

namespace {

constexpr const char* kDefaultBackupServiceUrl = "https://backup.tolvarek.app";

std::shared_ptr<const VaultSession> current_session(const AppState& state) {
  return state.session.get().value_or(nullptr);
}

std::string model_cache_dir(runtime::AppHandle& app) {
  std::string data_dir;
  try {
    data_dir = app.app_data_dir();
  } catch (const std::exception&) {
  }
  return data_dir.empty() ? std::string("models") : (fs::path(data_dir) / "models").string();
}

}  // namespace

std::vector<std::shared_ptr<services::BackgroundWorker>> VaultWorkers::present() const {
  std::vector<std::shared_ptr<services::BackgroundWorker>> out;
  if (search) out.push_back(search);
  if (embedding) out.push_back(embedding);
  if (backup) out.push_back(backup);
  if (calendar) out.push_back(calendar);
  return out;
}

bool VaultWorkers::wait_stopped(std::chrono::milliseconds timeout) const {
  for (const auto& worker : present()) {
    if (!worker->wait_stopped(timeout)) return false;
  }
  return true;
}

SessionEmailJobs::SessionEmailJobs(const std::shared_ptr<const services::email::EmailJobRegistry>& ended)
    : registry_(std::make_shared<services::email::EmailJobRegistry>()), runs_(std::make_shared<Runs>()) {
  if (ended) registry_->adopt_finished(*ended);
}

SessionEmailJobs::~SessionEmailJobs() {
  std::lock_guard lock(runs_->mutex);
  for (Run& run : runs_->list) {
    if (run.ended) run.thread.join();
    else run.thread.detach();
  }
}

void SessionEmailJobs::Runs::join_ended_locked() {
  // An ended thread no longer needs the lock: it only returns.
  for (auto it = list.begin(); it != list.end();) {
    if (!it->ended) {
      ++it;
      continue;
    }
    it->thread.join();
    it = list.erase(it);
  }
}

void SessionEmailJobs::spawn(std::function<void()> job) {
  std::lock_guard lock(runs_->mutex);
  runs_->join_ended_locked();
  Run& run = runs_->list.emplace_back();
  run.thread = std::thread([runs = runs_, &run, job = std::move(job)]() mutable {
    job();
    job = nullptr;
    {
      std::lock_guard ended(runs->mutex);
      run.ended = true;
    }
    runs->ended.notify_all();
  });
}

bool SessionEmailJobs::wait_ended(std::chrono::milliseconds timeout) {
  std::unique_lock lock(runs_->mutex);
  const bool all = runs_->ended.wait_for(lock, timeout, [&] {
    return std::all_of(runs_->list.begin(), runs_->list.end(), [](const Run& run) { return run.ended; });
  });
  runs_->join_ended_locked();
  return all;
}

std::size_t SessionEmailJobs::running() const {
  std::lock_guard lock(runs_->mutex);
  return static_cast<std::size_t>(
      std::count_if(runs_->list.begin(), runs_->list.end(), [](const Run& run) { return !run.ended; }));
}

namespace {

constexpr const char* kCloseTarget = "tolvarek_desktop::app_state";

// Runs one step of the close; a failing step is logged and skipped so the later ones, above all
// the key wipe and dropping the pool, still happen.
template <typename F>
void close_step(const char* step, F&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    TLOG_WARN(kCloseTarget, "lock step failed", {"step", step}, {"error", e.what()});
  } catch (...) {
    TLOG_WARN(kCloseTarget, "lock step failed", {"step", step});
  }
}

// Tells the worker to stop; shutdown never waits for it to end.
void stop_worker(const std::shared_ptr<services::BackgroundWorker>& worker) {
  if (worker) worker->shutdown();
}

}  // namespace

VaultSession::VaultSession(db::Database pool, std::shared_ptr<const vault::VaultClaim> claim, vault::RecoveryMark mark,
                           std::shared_ptr<services::CryptoTransportService> signing_keys,
                           std::shared_ptr<runtime::LeaseGate> leases)
    : recovery(std::move(mark)),
      claim_(std::move(claim)),
      pool_(std::move(pool)),
      leases_(leases ? std::move(leases) : std::make_shared<runtime::LeaseGate>()),
      signing_keys_(std::move(signing_keys)) {}

std::optional<db::Database> VaultSession::drained_pool() const {
  if (!leases_->closing() || leases_->live() != 0) return std::nullopt;
  return pool_;
}

void VaultSession::close(AppState& state) noexcept {
  close_step("email_jobs", [&] {
    if (email_jobs) state.ended_email_jobs.set(email_jobs->registry());
    email_jobs.reset();
  });
  // The workers first: what they use (the pool, the keys, the search structures) is still there
  // while they are told to stop.
  close_step("search_worker", [&] { stop_worker(workers.search); });
  close_step("embedding_worker", [&] { stop_worker(workers.embedding); });
  close_step("backup_worker", [&] { stop_worker(workers.backup); });
  close_step("calendar_worker", [&] { stop_worker(workers.calendar); });
  workers = VaultWorkers{};
  close_step("search_index", [&] { search_index.reset(); });
  close_step("embedding_provider", [&] { embedding_provider.reset(); });
  close_step("vector_index", [&] { vector_index.clear(); });
  close_step("signing_keys", [&] {
    if (signing_keys_) signing_keys_->zeroize_keys();
  });
  // Last: the pool closes here unless a lease still holds a copy of it, and the claim on the
  // vault's files goes after it.
  close_step("db", [&] { pool_.reset(); });
  close_step("claim", [&] { claim_.reset(); });
}

void close_session(AppState& state, std::shared_ptr<const VaultSession> open) noexcept {
  if (!open) return;
  // The published copy is shared with readers that may still hold it for a moment: the close
  // works on a copy of its own, and the published one goes with its last reader.
  std::optional<VaultSession> closing;
  close_step("take", [&] { closing.emplace(*open); });
  open.reset();
  if (closing) closing->close(state);
}

std::shared_ptr<runtime::LeaseGate> session_leases(const AppState& state) {
  auto session = current_session(state);
  return session ? session->leases() : nullptr;
}

VaultWorkers session_workers(const AppState& state) {
  auto session = current_session(state);
  return session ? session->workers : VaultWorkers{};
}

std::shared_ptr<SessionEmailJobs> email_jobs_of(const AppState& state) {
  auto session = current_session(state);
  return session ? session->email_jobs : nullptr;
}

namespace {

// The e-mail jobs a new session starts with: none when one is open (it keeps its own), else a
// registry that starts from the finished jobs of the last session. Read before the session's slot
// is locked (one slot lock at a time).
std::shared_ptr<SessionEmailJobs> fresh_email_jobs(const AppState& state) {
  if (email_jobs_of(state)) return nullptr;
  return std::make_shared<SessionEmailJobs>(state.ended_email_jobs.get().value_or(nullptr));
}

}  // namespace

bool update_session(AppState& state, const std::function<void(VaultSession&)>& change) {
  return state.session.with([&](std::optional<std::shared_ptr<const VaultSession>>& slot) {
    if (!slot || !*slot) return false;
    auto next = std::make_shared<VaultSession>(**slot);
    change(*next);
    slot = std::move(next);
    return true;
  });
}

void open_session(AppState& state, db::Database pool, vault::RecoveryMark recovery,
                  std::shared_ptr<const vault::VaultClaim> claim) {
  if (state.restoring) {
    TLOG_ERROR("unlock", "no session opens while a restore swaps the vault's files");
    return;
  }
  std::shared_ptr<SessionEmailJobs> fresh = fresh_email_jobs(state);
  state.session.with([&](std::optional<std::shared_ptr<const VaultSession>>& slot) {
    const std::shared_ptr<const VaultSession> replaced = slot ? *slot : nullptr;
    // The vault stays open across a replacement: the holders of the one it replaces still count.
    auto next = std::make_shared<VaultSession>(std::move(pool), std::move(claim), std::move(recovery),
                                               state.crypto_transport, replaced ? replaced->leases() : nullptr);
    if (replaced) {
      for (const auto& worker : replaced->workers.present()) worker->shutdown();
      next->email_jobs = replaced->email_jobs;
    }
    if (!next->email_jobs) next->email_jobs = fresh ? fresh : std::make_shared<SessionEmailJobs>();
    slot = std::move(next);
  });
}

std::shared_ptr<SessionEmailJobs> session_email_jobs(AppState& state) { return email_jobs_of(state); }

void publish_session(AppState& state, VaultWorkers workers) {
  update_session(state, [&](VaultSession& session) { session.workers = std::move(workers); });
}

std::optional<std::string> unlock_with_recovery_code(AppState& state, std::string_view recovery_code) {
  auto vault_lock = vault::hold_vault_lock();
  auto claim = vault::claim_vault(state.db_path);
  if (!claim) return claim.error();
  auto opened = vault::unlock_with_recovery_code(state.vault(), recovery_code);
  if (!opened) return opened.error();
  const vault::RecoveryMark mark(opened.value());
  // A new session, as the password unlock makes: one already open has its workers told to stop
  // (they worked on the pool this opening replaces) and hands over its e-mail jobs. None start here.
  open_session(state, std::move(opened).value(), mark, std::move(claim).value());
  return std::nullopt;
}

std::optional<std::string> reset_password_after_recovery(AppState& state, std::string_view new_password) {
  auto vault_lock = vault::hold_vault_lock();
  const auto session = current_session(state);
  const vault::RecoveryMark mark = session ? session->recovery : vault::RecoveryMark{};
  if (auto failure = vault::reset_password_after_recovery(state.vault(), new_password, mark)) return failure;
  update_session(state, [](VaultSession& opened) { opened.recovery = vault::RecoveryMark{}; });
  return std::nullopt;
}

std::string backup_service_base_url() {
  if (auto v = runtime::text_env("TOLVAREK_BACKUP_URL")) return *v;
  return kDefaultBackupServiceUrl;
}

// What the steps of one unlock share: the open vault, what the earlier steps made, and the
// workers started so far (published after each step, so that a lock stops them all).
struct UnlockRun {
  AppState& state;
  runtime::AppHandle& app;
  UnlockWorkers& workers;
  const services::RequestLog& log;
  db::Database db;
  std::shared_ptr<services::SearchIndex> index;
  services::VectorIndex vector_index;
  std::optional<services::BackupKey> backup_key;
  VaultWorkers started;
};

namespace {

void open_search_index(UnlockRun& run) { run.index = run.workers.open_search_index(run.db, run.state.db_path); }

void build_vector_index(UnlockRun& run) { run.workers.build_vector_index(run.vector_index, run.db); }

void start_embedding_worker(UnlockRun& run) {
  // No worker at all in a build without a model source: search by meaning is not offered.
  run.started.embedding = run.workers.start_embedding_worker(run.db, run.vector_index, run.app, run.state.db_path,
                                                             model_cache_dir(run.app));
}

void enqueue_embedding_rebuild(UnlockRun& run) {
  if (!run.started.embedding) return;
  try {
    run.workers.enqueue_embedding_rebuild(run.started.embedding);
  } catch (const std::exception& e) {
    TLOG_WARN("startup", "failed to notify embedding worker at startup — worker channel may be closed",
              {"error", std::string(e.what())});
    throw;
  }
  TLOG_INFO("unlock", "embedding worker started, RebuildAll enqueued");
}

void start_search_index_worker(UnlockRun& run) {
  if (run.started.embedding) TLOG_INFO("unlock", "embedding worker stored in app state");
  TLOG_INFO("unlock", "starting search index worker");
  run.started.search = run.workers.start_search_index_worker(run.db, run.index);
}

void enqueue_search_rebuild(UnlockRun& run) {
  TLOG_INFO("unlock", "enqueuing search RebuildAll event");
  try {
    run.workers.enqueue_search_rebuild(run.started.search);
  } catch (const std::exception& e) {
    TLOG_WARN("startup", "failed to notify search index worker at startup — worker channel may be closed",
              {"error", std::string(e.what())});
    throw;
  }
  TLOG_INFO("unlock", "search index worker started, RebuildAll enqueued");
}

// The vault is usable from here: the unlock's own log line says so before the slower workers.
void report_unlocked(UnlockRun& run) {
  TLOG_INFO("unlock", "search index worker stored in app state");
  run.log.succeeded(logging::Level::Info);
}

void derive_backup_key(UnlockRun& run) {
  const db::MasterKey master = run.db.master_key();
  try {
    run.backup_key.emplace(run.workers.derive_backup_key(master));
  } catch (const std::exception& e) {
    TLOG_WARN("backup", "backup key derivation failed — backup disabled", {"error", std::string(e.what())});
    throw;
  }
}

void start_backup_worker(UnlockRun& run) {
  if (!run.backup_key) return;  // the backup is off for this opening
  const std::string& path = run.state.db_path;
  BackupEngineConfig config;
  config.db_path = path;
  fs::path parent = fs::path(path).parent_path();
  config.db_dir = parent.empty() ? path : parent.string();
  config.bkm_path = path + ".bkm";
  auto staging = vault::prepare_backup_staging_dir();
  config.temp_dir = staging ? staging->string() : std::string();
  config.remote_base_url = backup_service_base_url();
  // The worker keeps a clone of the open vault and shared handles, never the state itself: it
  // stops using them when the vault locks, and may outlive this call on its own thread.
  std::optional<db::Database> opened = run.db;
  config.open_vault = [opened]() { return opened; };
  config.push_remote = [http = run.state.auth_http,
                        keys = run.state.crypto_transport](const services::backup::BackupSources& sources) {
    return services::backup::push_remote_backup(services::backup::RemotePushContext{http, keys, sources});
  };
  run.started.backup = run.workers.start_backup_worker(run.app, config, *run.backup_key);
  TLOG_INFO("unlock", "backup worker started");
}

void load_signing_keys(UnlockRun& run) {
  const db::MasterKey master = run.db.master_key();
  try {
    run.workers.load_signing_keys(*run.state.crypto_transport, master);
  } catch (const std::exception& e) {
    TLOG_WARN("crypto", "signing keys could not be loaded", {"error", std::string(e.what())});
    throw;
  }
  TLOG_INFO("unlock", "crypto transport initialized");
}

void start_calendar_worker(UnlockRun& run) {
  run.started.calendar =
      run.workers.start_calendar_worker(run.db, run.state.account_service, run.app, run.state.auth_http);
  TLOG_INFO("unlock", "calendar sync worker started");
}

}  // namespace

const std::vector<UnlockStep>& unlock_steps() {
  using F = UnlockFailure;
  static const std::vector<UnlockStep> steps{
      {"open_search_index", open_search_index, F::Fatal},
      {"build_vector_index", build_vector_index, F::Fatal},
      {"start_embedding_worker", start_embedding_worker, F::Fatal},
      {"enqueue_embedding_rebuild", enqueue_embedding_rebuild, F::Logged},
      {"start_search_index_worker", start_search_index_worker, F::Fatal},
      {"enqueue_search_rebuild", enqueue_search_rebuild, F::Logged},
      {"report_unlocked", report_unlocked, F::Logged},
      {"derive_backup_key", derive_backup_key, F::Logged},
      {"start_backup_worker", start_backup_worker, F::Fatal},
      {"load_signing_keys", load_signing_keys, F::Logged},
      {"start_calendar_worker", start_calendar_worker, F::Fatal},
  };
  return steps;
}

std::optional<std::string> unlock_database(AppState& state, runtime::AppHandle& app, std::string_view password,
                                           UnlockWorkers& workers) {
  const services::RequestLog log("unlock", "unlock_database");

  auto vault_lock = vault::hold_vault_lock();
  // First of all: another instance's files are left alone, the rollback of a restore included.
  auto claim = vault::claim_vault(state.db_path);
  if (!claim) return claim.error();
  services::backup::roll_back_interrupted_restore(state.db_path);
  auto opened = vault::unlock_database_internal(state.vault(), password);
  if (!opened) return opened.error();
  // The pool of this opening goes into its session, which replaces (and stops the workers of) an
  // earlier one.
  db::Database pool = std::move(opened).value();
  open_session(state, pool, {}, std::move(claim).value());

  // From here the session is open: a fatal failure closes the vault again before it is reported.
  auto fail = [&](std::string message) -> std::optional<std::string> {
    TLOG_ERROR("unlock", "unlock failed after opening; vault locked again", {"error", message});
    state.lock();
    return message;
  };

  UnlockRun run{state, app, workers, log, std::move(pool), nullptr, {}, std::nullopt, {}};

  for (const UnlockStep& step : unlock_steps()) {
    std::optional<std::string> failure;
    try {
      step.start(run);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = std::string("unknown error");
    }
    // Published after every step, the failed one too: the lock of a fatal failure closes them.
    update_session(state, [&](VaultSession& session) {
      session.workers = run.started;
      session.search_index = run.index;
      session.vector_index = run.vector_index;
    });
    if (failure && step.on_failure == UnlockFailure::Fatal) return fail(*failure);
  }
  return std::nullopt;
}

std::optional<std::string> lock_database(AppState& state, std::chrono::milliseconds drain_bound) {
  auto vault_lock = vault::hold_vault_lock();
  auto open = current_session(state);
  if (!open) return std::nullopt;
  // The gate goes with the session: once drained, it stays closed to the end of the opening.
  const std::shared_ptr<runtime::LeaseGate> leases = open->leases();
  if (!leases->close_and_drain(drain_bound)) {
    TLOG_WARN("unlock", "lock refused: the vault is still in use", {"live_leases", leases->live()});
    return std::string(kLockRefusedText);
  }
  // The e-mail jobs gave their leases back as they ended; their threads end right after.
  if (open->email_jobs && !open->email_jobs->wait_ended(drain_bound)) {
    leases->open();
    TLOG_WARN("unlock", "lock refused: an e-mail job has not ended", {"running", open->email_jobs->running()});
    return std::string(kLockRefusedText);
  }
  // Every worker holds a clone of the vault while it runs: the calendar task may be finishing a
  // request, an indexing worker the note it started, and on a loaded machine even an idle one
  // needs a moment to end. The lock answers once they have let go (each within a bound), so a
  // reset or a new vault right after never shares its files with a connection still open.
  const VaultWorkers workers = open->workers;
  open.reset();  // the close drops the pool with the last reader of the session
  state.lock();
  for (const auto& worker : workers.present()) {
    if (!worker->wait_stopped(kLockWorkerStopBound))
      TLOG_WARN("unlock", "a worker was still ending after the lock",
                {"bound_ms", static_cast<std::int64_t>(kLockWorkerStopBound.count())});
  }
  return std::nullopt;
}

}  // namespace tolvarek_desktop::app

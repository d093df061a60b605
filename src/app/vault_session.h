#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/unlock_workers.h"
#include "database/database.h"
#include "runtime/app_handle.h"
#include "runtime/lease_gate.h"
#include "services/backup/entry.h"
#include "services/calendar/entry.h"
#include "services/email/entry.h"
#include "services/search/entry.h"
#include "services/vault/entry.h"
#include "services/vault/keys/entry.h"

// The application's unlock and lock sequences: the vault work itself is in services/vault; these
// bring the workers that need the open vault up and down around it.
namespace tolvarek_desktop::app {

// The workers one opening of the vault started, each by its own type. Any of them may be absent
// (a build without a model source has no embedding worker, a vault whose backup key could not be
// made has no backup worker).
struct VaultWorkers {
  std::shared_ptr<services::SearchIndexWorker> search;
  std::shared_ptr<services::EmbeddingWorker> embedding;
  std::shared_ptr<services::backup::BackupWorker> backup;
  std::shared_ptr<services::calendar_sync::CalendarSyncWorker> calendar;

  // Those present, in the order the lock stops them.
  std::vector<std::shared_ptr<services::BackgroundWorker>> present() const;
  // Waits up to `timeout` for each one told to stop to end; false as soon as one has not.
  bool wait_stopped(std::chrono::milliseconds timeout) const;
};

// The e-mail jobs of one opening: the registry the page polls, and the threads of the jobs, which
// the lock and the restore await through the session before the vault closes. The registry starts
// with the finished jobs of the openings before (the queue panel, hidden while the vault is
// locked, tells the end of a job it last saw running when it sees it again after the unlock).
class SessionEmailJobs {
 public:
  explicit SessionEmailJobs(const std::shared_ptr<const services::email::EmailJobRegistry>& ended = nullptr);
  // Joins the threads that ended. One still running is left to end on its own: only the end of
  // the process drops a session whose jobs no lock or restore awaited.
  ~SessionEmailJobs();
  SessionEmailJobs(const SessionEmailJobs&) = delete;
  SessionEmailJobs& operator=(const SessionEmailJobs&) = delete;

  const std::shared_ptr<services::email::EmailJobRegistry>& registry() const { return registry_; }
  // Runs `job` on a thread of this session; the job's callable (with its lease) is released
  // before the thread counts as ended.
  void spawn(std::function<void()> job);
  // Waits up to `timeout` for every job thread to end, and joins those that did; false when one
  // still runs.
  bool wait_ended(std::chrono::milliseconds timeout);
  std::size_t running() const;

 private:
  struct Run {
    std::thread thread;
    bool ended = false;
  };
  // Shared with the threads, so that one left running at the end of the process still finds it.
  struct Runs {
    std::mutex mutex;
    std::condition_variable ended;
    std::list<Run> list;
    void join_ended_locked();
  };

  std::shared_ptr<services::email::EmailJobRegistry> registry_;
  std::shared_ptr<Runs> runs_;
};

// What one opening of the vault owns, published in `AppState::session` by the unlock and taken
// out whole by the lock and the restore: the next opening starts with none of it. The vault is
// unlocked exactly while a session is published.
//
// Something new that lives as long as an opening (a structure filled from the vault, a worker, a
// key) is a field here: its unlock step fills it through `update_session` (published copies, so a
// reader never sees it half made), holders reach it through their lease's `session`, and it gets
// its own step in `close()`, at its place in the order there. Never a slot of `AppState`: the
// state outlives every opening.
class VaultSession {
 public:
  // `leases` is the gate of an opening this one replaces while the vault stays open (its holders
  // still count), else a new one.
  VaultSession(db::Database pool, std::shared_ptr<const services::vault::VaultClaim> claim,
               services::vault::RecoveryMark recovery, std::shared_ptr<services::CryptoTransportService> signing_keys,
               std::shared_ptr<runtime::LeaseGate> leases);

  // The gate of this opening's leases: the lock and the restore close it and wait for its
  // holders before they close the session.
  const std::shared_ptr<runtime::LeaseGate>& leases() const { return leases_; }

  // The pool, for the one who closed the gate and saw every lease end (the restore folds the
  // journal into the file with it); none while the gate is open or a lease is live.
  std::optional<db::Database> drained_pool() const;

  // The one ordered close of an opening, once it is out of the state's slot: its e-mail jobs
  // handed to the next opening's registry (`AppState::ended_email_jobs`), its workers told to stop
  // (never awaited here), its search structures (full-text index, embedding provider, vector
  // index), the signing keys its master key unwrapped, and last its pool and its claim on the
  // vault's files, which close once the last lease copy is gone. A failing step is logged and the
  // later ones still run.
  void close(AppState& state) noexcept;

  VaultWorkers workers;
  std::shared_ptr<services::SearchIndex> search_index;
  // A provider set for this opening; else search by meaning asks the embedding worker's.
  std::shared_ptr<services::EmbeddingProvider> embedding_provider;
  // Filled at unlock; shared with the embedding worker (copies share one graph).
  services::VectorIndex vector_index;
  // Set while the opening is a recovery unlock's and its password has not been reset yet.
  services::vault::RecoveryMark recovery;
  // Never empty in a published session.
  std::shared_ptr<SessionEmailJobs> email_jobs;

 private:
  friend std::optional<VaultLease> app::try_lease_vault(AppState& state);

  // This process's ownership of the vault's files: first, so that it is dropped after the pool.
  // No other instance opens the vault while this session is open.
  std::shared_ptr<const services::vault::VaultClaim> claim_;
  // Reached only through a lease (`try_lease_vault`); emptied by the close.
  std::optional<db::Database> pool_;
  std::shared_ptr<runtime::LeaseGate> leases_;
  std::shared_ptr<services::CryptoTransportService> signing_keys_;
};

// Marks the state as restoring for its scope (`AppState::restoring`).
class RestoringMark {
 public:
  explicit RestoringMark(AppState& state) : state_(state) { state_.restoring = true; }
  ~RestoringMark() { state_.restoring = false; }
  RestoringMark(const RestoringMark&) = delete;
  RestoringMark& operator=(const RestoringMark&) = delete;

 private:
  AppState& state_;
};

// Takes `session` (already out of the state's slot) through its ordered close; nothing to do
// for none.
void close_session(AppState& state, std::shared_ptr<const VaultSession> session) noexcept;

// The lease gate of the open vault's session, or none when it is locked.
std::shared_ptr<runtime::LeaseGate> session_leases(const AppState& state);

// Publishes the open session as changed by `change` (on a copy: readers keep the one they read).
// A locked vault stays locked: false, and nothing changes.
bool update_session(AppState& state, const std::function<void(VaultSession&)>& change);

// The e-mail jobs of the open vault's session, or none when no session is published.
std::shared_ptr<SessionEmailJobs> email_jobs_of(const AppState& state);

// The e-mail jobs of the open vault's session. None while the vault is locked.
std::shared_ptr<SessionEmailJobs> session_email_jobs(AppState& state);

// The workers of the open vault, or none when it is locked.
VaultWorkers session_workers(const AppState& state);

// Opens the vault's session on `pool`, the opening the vault's own unlock (or a test) just made:
// the vault reads as unlocked from here. A session it replaces has its workers told to stop, and
// its e-mail jobs go on in the new one (the vault stayed open); a first session's jobs start from
// the finished ones of the last. The new session has no workers yet. While a restore swaps the
// files nothing is opened (logged; the unlocks wait for the restore on the vault lock anyway).
void open_session(AppState& state, db::Database pool, services::vault::RecoveryMark recovery = {},
                  std::shared_ptr<const services::vault::VaultClaim> claim = nullptr);

// Publishes `workers` as those of the open vault's session (the unlock does it after each step
// that starts one). The workers it replaces are not stopped here; a locked vault stays locked.
void publish_session(AppState& state, VaultWorkers workers);

// The recovery unlock, under the vault lock: the opening it makes is a new session that keeps its
// mark, for the password reset that ends the recovery period. It starts no workers; those of a
// session already open are told to stop, as with a password unlock over the open vault.
std::optional<std::string> unlock_with_recovery_code(AppState& state, std::string_view recovery_code);

// The password reset of a recovery opening, under the vault lock; ends the recovery period.
std::optional<std::string> reset_password_after_recovery(AppState& state, std::string_view new_password);

// The whole unlock, under the vault lock: the vault's own opening, then the steps of
// `unlock_steps()` in their order through `workers`. The workers of an earlier unlock are stopped
// first. A step fails in one of two ways, written beside it: a fatal failure locks the vault again
// (so a failed unlock never leaves it open) and is the answer; a logged one is a warning, and the
// later steps run (a step that needs what the failed one would have made is skipped). Returns the
// failure text, or nothing.
std::optional<std::string> unlock_database(AppState& state, runtime::AppHandle& app, std::string_view password,
                                           UnlockWorkers& workers);

// What a step's failure means for the unlock.
enum class UnlockFailure {
  Fatal,   // the vault locks again and the unlock answers the step's text
  Logged,  // a warning; the unlock goes on with the next step
};

struct UnlockRun;

// One step of the unlock after the vault's own opening: `start` throws its failure text.
struct UnlockStep {
  const char* name;
  void (*start)(UnlockRun&);
  UnlockFailure on_failure;
};

// The unlock's steps in their order.
const std::vector<UnlockStep>& unlock_steps();

// How long the lock waits for each worker told to stop to let go of the vault.
inline constexpr std::chrono::milliseconds kLockWorkerStopBound{2000};
// How long the lock waits for the vault's holders (a command, an invoice run, an e-mail being
// sent: each stops at its next step or within the SMTP limit) before refusing.
inline constexpr std::chrono::milliseconds kLockDrainBound{35000};

// The refusal when a holder of the vault does not finish within the bound; nothing is closed.
inline constexpr const char* kLockRefusedText =
    "Verrouillage impossible : une tâche utilise encore le coffre. Réessayez dans un instant.";

// Closes the vault under the vault lock (`VaultSession::close`), once no command, invoice run or
// e-mail job holds a lease of its session any more. Returns the refusal text when one still holds it
// after `drain_bound`, with the vault left open and unchanged.
std::optional<std::string> lock_database(AppState& state, std::chrono::milliseconds drain_bound = kLockDrainBound);

// The remote backup service's base address: TOLVAREK_BACKUP_URL when set and valid text.
std::string backup_service_base_url();

}  // namespace tolvarek_desktop::app

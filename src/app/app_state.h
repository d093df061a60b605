#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "database/database.h"
#include "runtime/lease_gate.h"
#include "runtime/slot.h"
#include "services/account/entry.h"
#include "services/auth_http/entry.h"
#include "services/background_worker.h"
#include "services/search/entry.h"
#include "services/service_error.h"
#include "services/sidecars/entry.h"
#include "services/vault/entry.h"
#include "services/vault/keys/entry.h"

namespace tolvarek_desktop::services::email {
class EmailJobRegistry;
}

namespace tolvarek_desktop::app {

struct VaultSession;

// The one application state. Fields are in declaration order; each mutable slot has its own lock
// and no operation holds two slot locks at once. The vault is unlocked exactly while `session`
// holds a value.
struct AppState {
  // What the open vault's opening owns (`app/vault_session.h`): its pool, the workers its unlock
  // started, its recovery mark and its e-mail jobs. Empty while the vault is locked; the lock and
  // the restore take it out whole. Only the guards below hand out its pool.
  runtime::Slot<std::shared_ptr<const app::VaultSession>> session;
  // Set while a restore swaps the vault's files (the session is out by then): no session opens.
  std::atomic<bool> restoring{false};
  // Who still uses the open vault: every command on it, invoice runs and e-mail jobs hold a
  // lease, so the lock and the restore can wait for them before closing or swapping the files.
  runtime::LeaseGate vault_leases;
  const std::string db_path;
  const std::string diagnostics_dir;
  const std::string log_dir;
  // The e-mail jobs of the last session the lock ended, all finished: each new session's
  // registry starts with them, so the page still sees how they ended.
  runtime::Slot<std::shared_ptr<const services::email::EmailJobRegistry>> ended_email_jobs;
  runtime::Slot<std::shared_ptr<services::SearchIndex>> search_index;
  runtime::Slot<std::shared_ptr<services::EmbeddingProvider>> embedding_provider;
  services::VectorIndex vector_index;
  std::mutex sidecar_mutex;
  services::SidecarManager sidecar_manager;
  const services::AccountService account_service;
  const std::shared_ptr<std::atomic<bool>> telemetry_consent;
  const std::shared_ptr<services::CryptoTransportService> crypto_transport;
  const std::shared_ptr<services::AuthedHttpClient> auth_http;

  AppState(std::string db_path, std::string diagnostics_dir, std::string log_dir, services::AccountService account,
           std::shared_ptr<std::atomic<bool>> consent, std::shared_ptr<services::CryptoTransportService> crypto,
           std::shared_ptr<services::AuthedHttpClient> http);

  // What the vault's operations are given: a reader of the open pool and the database path.
  services::vault::Vault vault();

  // True while a session is open, which is while the vault is unlocked.
  bool unlocked() const;

  // Closes the vault: takes the session out (the vault reads as locked from here) and closes it
  // (`app::close_session`: jobs, workers, search structures, keys, pool, in that order).
  void lock();
};

// The open vault and the lease that keeps it from being closed or swapped under its holder.
struct VaultLease {
  db::Database db;
  runtime::LeaseGate::Lease lease;
};

// A lease on the open vault, or none when it is locked or a lock or restore is waiting for its
// holders. Silent: the caller answers the refusal (the commands' guard does).
std::optional<VaultLease> try_lease_vault(AppState& state);

// A lease on the open vault, or Unauthorized "[require_unlocked_database] unauthorized" when it is
// locked or a lock or restore is waiting for its holders.
services::Checked<VaultLease> lease_unlocked_vault(AppState& state);

// The open vault's pool, or none while it is locked: the silent form of
// `require_unlocked_database`, for short reads whose caller tells a locked vault apart itself.
std::optional<db::Database> unlocked_pool(const AppState& state);

// Yields the open database or fails with Unauthorized "[require_unlocked_database] unauthorized".
// For short reads the close need not wait for, and for the reads of a holder that already has a
// lease (an e-mail job, a portal deposit): the gate, closed by a draining lock, must not refuse
// the step that holder is finishing.
services::Checked<db::Database> require_unlocked_database(const AppState& state);

}  // namespace tolvarek_desktop::app

// The commands, the shell and the tests name these as `tolvarek_desktop::…`: kept visible there.
namespace tolvarek_desktop {
using app::AppState;
using app::lease_unlocked_vault;
using app::require_unlocked_database;
using app::try_lease_vault;
using app::unlocked_pool;
using app::VaultLease;
}  // namespace tolvarek_desktop

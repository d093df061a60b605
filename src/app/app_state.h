#pragma once

#include <atomic>
#include <functional>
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

class VaultSession;

// The one application state. Fields are in declaration order; each mutable slot has its own lock
// and no operation holds two slot locks at once. The vault is unlocked exactly while `session`
// holds a value.
struct AppState {
  // What the open vault's opening owns (`app/vault_session.h`): its pool and the gate of its
  // leases, the workers its unlock started, its search structures, its signing keys, its recovery
  // mark and its e-mail jobs. Empty while the vault is locked; the lock and the restore take it
  // out whole. Only a lease (below) reaches its pool.
  runtime::Slot<std::shared_ptr<const app::VaultSession>> session;
  // Set while a restore swaps the vault's files (the session is out by then): no session opens.
  std::atomic<bool> restoring{false};
  const std::string db_path;
  const std::string diagnostics_dir;
  const std::string log_dir;
  // The e-mail jobs of the last session the lock ended, all finished: each new session's
  // registry starts with them, so the page still sees how they ended.
  runtime::Slot<std::shared_ptr<const services::email::EmailJobRegistry>> ended_email_jobs;
  std::mutex sidecar_mutex;
  services::SidecarManager sidecar_manager;
  const services::AccountService account_service;
  const std::shared_ptr<std::atomic<bool>> telemetry_consent;
  // The online service's key pair: each opening loads it and its close wipes it.
  const std::shared_ptr<services::CryptoTransportService> crypto_transport;
  const std::shared_ptr<services::AuthedHttpClient> auth_http;

  AppState(std::string db_path, std::string diagnostics_dir, std::string log_dir, services::AccountService account,
           std::shared_ptr<std::atomic<bool>> consent, std::shared_ptr<services::CryptoTransportService> crypto,
           std::shared_ptr<services::AuthedHttpClient> http);

  // What the vault's operations are given: the database path, and a reader of the open pool that
  // leases it on its first call and keeps the lease as long as the returned value (or a copy)
  // lives. The operations run under the vault lock, which the lock and the restore also hold
  // while they wait for the leases.
  services::vault::Vault vault();

  // True while a session is open, which is while the vault is unlocked.
  bool unlocked() const;

  // Closes the vault: takes the session out (the vault reads as locked from here) and closes it
  // (`app::VaultSession::close`: jobs, workers, search structures, keys, pool, in that order).
  void lock();
};

// The open vault and the lease that keeps it from being closed or swapped under its holder, with
// the session it was taken from (its search structures, its workers), valid while it is held.
struct VaultLease {
  db::Database db;
  runtime::LeaseGate::Lease lease;
  std::shared_ptr<const app::VaultSession> session;
};

// A lease on the open vault, or none when it is locked or a lock or restore is waiting for its
// holders. Silent: the caller answers the refusal (the commands' guard does). The only way to the
// open pool: a short read pays one lease, a holder passes its lease's pool down to what it calls.
std::optional<VaultLease> try_lease_vault(AppState& state);

// A lease on the open vault, or Unauthorized "[require_unlocked_database] unauthorized" when it is
// locked or a lock or restore is waiting for its holders.
services::Checked<VaultLease> lease_unlocked_vault(AppState& state);

// A source of the open pool for one holder: leases on its first call (Unauthorized as above when
// refused) and keeps the lease while the source or a copy of it lives, so that every later call
// hands out the same pool and a lock that starts meanwhile waits for the holder to finish.
std::function<services::Checked<db::Database>()> leased_vault_source(AppState& state);

}  // namespace tolvarek_desktop::app

// The commands, the shell and the tests name these as `tolvarek_desktop::…`: kept visible there.
namespace tolvarek_desktop {
using app::AppState;
using app::lease_unlocked_vault;
using app::leased_vault_source;
using app::try_lease_vault;
using app::VaultLease;
}  // namespace tolvarek_desktop

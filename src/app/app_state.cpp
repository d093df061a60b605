#include "app/app_state.h"

#include "app/vault_session.h"
#include "logging/log.h"

namespace tolvarek_desktop {

AppState::AppState(std::string db_path_, std::string diagnostics_dir_, std::string log_dir_,
                   services::AccountService account, std::shared_ptr<std::atomic<bool>> consent,
                   std::shared_ptr<services::CryptoTransportService> crypto,
                   std::shared_ptr<services::AuthedHttpClient> http)
    : db_path(std::move(db_path_)),
      diagnostics_dir(std::move(diagnostics_dir_)),
      log_dir(std::move(log_dir_)),
      account_service(std::move(account)),
      telemetry_consent(std::move(consent)),
      crypto_transport(std::move(crypto)),
      auth_http(std::move(http)) {}

namespace {
constexpr const char* kTarget = "tolvarek_desktop::app_state";

// Runs one step of the lock; a failing step is logged and skipped so the later ones, above all
// the key wipe and dropping the database, still happen.
template <typename F>
void lock_step(const char* step, F&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    TLOG_WARN(kTarget, "lock step failed", {"step", step}, {"error", e.what()});
  } catch (...) {
    TLOG_WARN(kTarget, "lock step failed", {"step", step});
  }
}

// Tells the worker to stop; shutdown never waits for it to end.
void stop_worker(const std::shared_ptr<services::BackgroundWorker>& worker) {
  if (worker) worker->shutdown();
}
}  // namespace

services::vault::Vault AppState::vault() {
  return {[this] { return unlocked_pool(*this); }, db_path};
}

bool AppState::unlocked() const { return session.has_value(); }

void AppState::lock() {
  // Taken out whole, so that two locks never stop the same workers twice.
  std::shared_ptr<const app::VaultSession> open = session.take().value_or(nullptr);
  const app::VaultWorkers workers = open ? open->workers : app::VaultWorkers{};
  lock_step("email_jobs", [&] {
    if (open && open->email_jobs) ended_email_jobs.set(open->email_jobs->registry());
  });
  lock_step("search_worker", [&] { stop_worker(workers.search); });
  lock_step("embedding_worker", [&] { stop_worker(workers.embedding); });
  lock_step("search_index", [&] { search_index.with([](auto& v) { v.reset(); }); });
  lock_step("embedding_provider", [&] { embedding_provider.with([](auto& v) { v.reset(); }); });
  lock_step("backup_worker", [&] { stop_worker(workers.backup); });
  lock_step("calendar_worker", [&] { stop_worker(workers.calendar); });
  lock_step("vector_index", [&] { vector_index.clear(); });
  lock_step("signing_keys", [&] { crypto_transport->zeroize_keys(); });
  // Last: the pool closes here unless a lease still holds a copy of it.
  lock_step("db", [&] { open.reset(); });
}

std::optional<VaultLease> try_lease_vault(AppState& state) {
  auto lease = state.vault_leases.try_acquire();
  if (!lease) return std::nullopt;
  // Taken after the lease: a close that starts now waits for this holder.
  auto pool = unlocked_pool(state);
  if (!pool) return std::nullopt;
  return VaultLease{std::move(*pool), std::move(*lease)};
}

services::Checked<VaultLease> lease_unlocked_vault(AppState& state) {
  if (auto leased = try_lease_vault(state)) return std::move(*leased);
  return services::ServiceError::unauthorized_op("require_unlocked_database");
}

std::optional<db::Database> unlocked_pool(const AppState& state) {
  if (auto open = state.session.get().value_or(nullptr)) return open->pool;
  return std::nullopt;
}

services::Checked<db::Database> require_unlocked_database(const AppState& state) {
  if (auto pool = unlocked_pool(state)) return std::move(*pool);
  return services::ServiceError::unauthorized_op("require_unlocked_database");
}

}  // namespace tolvarek_desktop

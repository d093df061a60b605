// What the vault benchmarks share: a private cache folder that keeps a seeded vault between runs,
// a fixed key for it, an application handle whose data and config folders live in that cache, the
// seed-once opening of a cached vault and a dispatcher over it.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "commands/dispatcher.h"
#include "database/database.h"
#include "runtime/app_handle.h"
#include "services/account/account_service.h"
#include "services/auth_http/authed_http_client.h"
#include "services/crypto_transport.h"
#include "services/vault/first_run.h"

namespace tolvarek_bench {

// `<TOLVAREK_BENCH_DIR or the benchmark's own folder>/<name>`, created private to the user.
inline std::filesystem::path make_cache_dir(const std::string& name) {
  namespace fs = std::filesystem;
  const char* env = std::getenv("TOLVAREK_BENCH_DIR");
  fs::path base = env && *env ? fs::path(env) : fs::read_symlink("/proc/self/exe").parent_path();
  fs::path d = base / name;
  fs::create_directories(d);
  fs::permissions(d, fs::perms::owner_all);
  return d;
}

inline tolvarek_desktop::db::RawKey filled_key(unsigned char byte) {
  tolvarek_desktop::db::RawKey key;
  key.fill(byte);
  return key;
}

// Emits nothing and opens nothing; its folders are the cache's.
class CacheDirApp : public tolvarek_desktop::runtime::AppHandle {
 public:
  explicit CacheDirApp(std::filesystem::path dir) : dir_(std::move(dir)) {}
  void emit(const std::string&, const nlohmann::json&) override {}
  std::optional<std::string> open_url(const std::string&) override { return std::nullopt; }
  std::string app_data_dir() const override { return (dir_ / "data").string(); }
  std::string app_config_dir() const override { return (dir_ / "config").string(); }
  void rebuild_menu(const std::string&) override {}

 private:
  std::filesystem::path dir_;
};

// Opens `<dir>/vandrelix.db3`, migrated. A new vault is seeded once by `seed(handle)`; the
// "complete" marker written after it keeps the vault for later runs, and a folder without it (a run
// stopped while seeding) starts over.
template <typename Seed>
tolvarek_desktop::db::Database open_seeded_vault(const std::filesystem::path& dir,
                                                 const tolvarek_desktop::db::RawKey& key, Seed&& seed) {
  namespace fs = std::filesystem;
  const bool complete = fs::exists(dir / "complete");
  if (!complete) {
    fs::remove_all(dir);
    fs::create_directories(dir / "diagnostics");
    fs::create_directories(dir / "logs");
  }
  auto handle = tolvarek_desktop::db::Database::open((dir / "vandrelix.db3").string(), key);
  handle.run_migrations();
  if (!complete) {
    seed(handle);
    std::ofstream((dir / "complete").string()).put('\n');
  }
  return handle;
}

// An unlocked application state over `handle` with its folders in `dir`, and a dispatcher holding
// the commands that `register_commands` adds.
struct VaultDispatch {
  std::shared_ptr<tolvarek_desktop::AppState> state;
  std::unique_ptr<tolvarek_desktop::commands::Dispatcher> dispatcher;
};
template <typename Register>
VaultDispatch dispatch_over(const std::filesystem::path& dir, const tolvarek_desktop::db::Database& handle,
                            Register&& register_commands, tolvarek_desktop::runtime::AppHandle& app) {
  using namespace tolvarek_desktop;
  services::AccountService account{"http://127.0.0.1:9/portal", "http://127.0.0.1:9/api"};
  VaultDispatch v;
  v.state = std::make_shared<AppState>((dir / "vandrelix.db3").string(), (dir / "diagnostics").string(),
                                       (dir / "logs").string(), account, std::make_shared<std::atomic<bool>>(false),
                                       std::make_shared<services::CryptoTransportService>((dir / "keys").string()),
                                       std::make_shared<services::AuthedHttpClient>(account.api_base_url));
  v.state->db.set(handle);
  commands::CommandRegistry registry;
  register_commands(registry);
  auto state = v.state;
  v.dispatcher = std::make_unique<commands::Dispatcher>(
      std::move(registry), [state] { return state; }, app);
  return v;
}

// --- The large vault of the vault and backup benchmarks ------------------------------------------

inline constexpr int kLargeVaultPatients = 5000;
inline constexpr int kLargeVaultSessions = 100000;

// Fills an empty vault with `patients` patients and `sessions` completed sessions, each session with
// a 400-character note, in one transaction.
inline void fill_large_vault(const tolvarek_desktop::db::Database& handle, int patients = kLargeVaultPatients,
                             int sessions = kLargeVaultSessions) {
  auto c = handle.connection();
  c->exec("BEGIN IMMEDIATE;");
  {
    auto st = c->prepare(
        "INSERT INTO patient (legacy_id, first_name, last_name, email, birth_date, created_at, mutuelle_sessions) "
        "VALUES (?1, ?2, ?3, ?4, '1980-01-01', '2024-01-01T00:00:00+00:00', 4)");
    for (int i = 0; i < patients; ++i) {
      st.reset();
      st.bind(1, "patient-" + std::to_string(i));
      st.bind(2, "Prénom" + std::to_string(i));
      st.bind(3, "Nom" + std::to_string(i % 977));
      st.bind(4, "p" + std::to_string(i) + "@example.org");
      st.step();
    }
  }
  {
    auto s = c->prepare(
        "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
        "payment_status, tariff_id, billing_status, currency, tariff_amount, tariff_amount_minor) "
        "VALUES (?1, ?2, '2024-03-01T10h00', 50, 'in_person', 'follow_up', 'completed', 'paid', 1, 'pending', "
        "'EUR', 60, 6000)");
    auto n = c->prepare(
        "INSERT INTO session_note (legacy_id, session_id, patient_id, session_date, content_raw, content_hash, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, 1700000000, ?4, 'h', 'c', 'u')");
    const std::string text(400, 'n');
    for (int i = 0; i < sessions; ++i) {
      const std::int64_t patient = 1 + i % patients;
      s.reset();
      s.bind(1, "session-" + std::to_string(i));
      s.bind(2, patient);
      s.step();
      const std::int64_t session_id = c->last_insert_rowid();
      n.reset();
      n.bind(1, "note-" + std::to_string(i));
      n.bind(2, session_id);
      n.bind(3, patient);
      n.bind(4, std::string_view(text));
      n.step();
    }
  }
  c->exec("COMMIT;");
}

// `<dir>/vandrelix.db3`: a vault made under `password` (its wrapped key beside it, as the
// application writes it) and filled by fill_large_vault, once; the "complete" marker keeps it for
// later runs, and a folder without it (a run stopped while filling) starts over.
inline std::filesystem::path ensure_large_vault(const std::filesystem::path& dir, const std::string& password) {
  namespace fs = std::filesystem;
  const fs::path db = dir / "vandrelix.db3";
  if (fs::exists(dir / "complete")) return db;
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (auto failure = tolvarek_desktop::services::vault::bootstrap_master_password(db, password))
    throw std::runtime_error("bench set-up failed: " + *failure);
  fill_large_vault(tolvarek_desktop::db::Database::from_password(db.string(), password));
  std::ofstream((dir / "complete").string()).put('\n');
  return db;
}

}  // namespace tolvarek_bench

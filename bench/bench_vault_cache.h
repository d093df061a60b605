// What the vault benchmarks share: a private cache folder that keeps a seeded vault between runs,
// a fixed key for it, an application handle whose data and config folders live in that cache, the
// seed-once opening of a cached vault, the writer of its seed rows and a dispatcher over it.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/vault_session.h"
#include "commands/dispatcher.h"
#include "database/database.h"
#include "database/transaction.h"
#include "runtime/app_handle.h"
#include "services/account/account_service.h"
#include "services/auth_http/authed_http_client.h"
#include "services/vault/first_run.h"
#include "services/vault/keys/crypto_transport.h"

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

// Seed rows. A field left empty stays NULL in the vault, like a column the application never set;
// the currency column has its schema default.
struct SeedTariff {
  std::string legacy_id;
  std::string label;
  double amount = 60;
  std::int64_t amount_minor = 6000;
  std::string_view currency = "EUR";
  bool is_cancellation = false;
  std::string_view created_at = "now";
};
struct SeedPatient {
  std::string legacy_id;
  std::string first_name;
  std::string last_name;
  std::optional<std::int64_t> mutuelle_sessions = 0;
  std::string_view stamp = "now";  // created_at and updated_at
};
struct SeedSession {
  std::string legacy_id;
  std::int64_t patient_id = 0;
  std::string date_start;
  std::int64_t duration_min = 50;
  std::string_view modality = "in_person";
  std::string_view motive = "follow_up";
  std::string_view status = "completed";
  std::string_view payment_status = "unpaid";
  std::optional<std::string_view> billing_status;
  std::optional<std::int64_t> tariff_id;
  std::optional<double> tariff_amount;
  std::optional<std::int64_t> tariff_amount_minor;
  std::string_view currency = "EUR";
  std::optional<std::string> invoice_number;
  std::optional<std::string> invoice_file_path;
  std::optional<std::string_view> created_at;
  std::optional<std::string_view> updated_at;
};

// Writes seed rows by prepared statements in one transaction, begun here and ended by commit();
// without it nothing stays. Each add() answers the new row's id.
class VaultSeeder {
 public:
  explicit VaultSeeder(tolvarek_desktop::db::Connection& c)
      : c_(c),
        transaction_(c),
        tariff_(c.prepare("INSERT INTO tariff (legacy_id, label, amount, amount_minor, currency, is_active, "
                          "is_cancellation, created_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, ?7)")),
        patient_(c.prepare("INSERT INTO patient (legacy_id, first_name, last_name, mutuelle_sessions, created_at, "
                           "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5)")),
        session_(c.prepare(
            "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
            "payment_status, billing_status, tariff_id, tariff_amount, tariff_amount_minor, currency, invoice_number, "
            "invoice_file_path, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)")) {}

  std::int64_t add(const SeedTariff& t) {
    tariff_.reset();
    tariff_.bind(1, std::string_view(t.legacy_id)).bind(2, std::string_view(t.label)).bind(3, t.amount);
    tariff_.bind(4, t.amount_minor).bind(5, t.currency).bind(6, std::int64_t{t.is_cancellation ? 1 : 0});
    tariff_.bind(7, t.created_at);
    tariff_.step();
    return c_.last_insert_rowid();
  }
  std::int64_t add(const SeedPatient& p) {
    patient_.reset();
    patient_.bind(1, std::string_view(p.legacy_id)).bind(2, std::string_view(p.first_name));
    patient_.bind(3, std::string_view(p.last_name)).bind(5, p.stamp);
    bind(patient_, 4, p.mutuelle_sessions);
    patient_.step();
    return c_.last_insert_rowid();
  }
  std::int64_t add(const SeedSession& s) {
    session_.reset();
    session_.bind(1, std::string_view(s.legacy_id)).bind(2, s.patient_id).bind(3, std::string_view(s.date_start));
    session_.bind(4, s.duration_min).bind(5, s.modality).bind(6, s.motive).bind(7, s.status);
    session_.bind(8, s.payment_status).bind(13, s.currency);
    bind(session_, 9, s.billing_status);
    bind(session_, 10, s.tariff_id);
    bind(session_, 11, s.tariff_amount);
    bind(session_, 12, s.tariff_amount_minor);
    bind(session_, 14, s.invoice_number);
    bind(session_, 15, s.invoice_file_path);
    bind(session_, 16, s.created_at);
    bind(session_, 17, s.updated_at);
    session_.step();
    return c_.last_insert_rowid();
  }
  // `count` patients "patient-<i>", "Prenom" "NOM<i>", without mutuelle sessions.
  void add_patients(int count, std::string_view stamp) {
    for (int i = 0; i < count; ++i) {
      add(SeedPatient{"patient-" + std::to_string(i), "Prenom", "NOM" + std::to_string(i), 0, stamp});
    }
  }
  tolvarek_desktop::db::Connection& connection() { return c_; }
  void commit() { transaction_.commit(); }

 private:
  template <typename T>
  static void bind(tolvarek_desktop::db::Statement& st, int index, const std::optional<T>& value) {
    if (!value) {
      st.bind_null(index);
    } else if constexpr (std::is_same_v<T, std::string>) {
      st.bind(index, std::string_view(*value));
    } else {
      st.bind(index, *value);
    }
  }

  tolvarek_desktop::db::Connection& c_;
  tolvarek_desktop::db::Transaction transaction_;
  tolvarek_desktop::db::Statement tariff_;
  tolvarek_desktop::db::Statement patient_;
  tolvarek_desktop::db::Statement session_;
};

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
  tolvarek_desktop::app::open_session(*v.state, handle);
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

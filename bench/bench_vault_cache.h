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
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "commands/dispatcher.h"
#include "database/database.h"
#include "database/transaction.h"
#include "runtime/app_handle.h"
#include "services/account/account_service.h"
#include "services/auth_http/authed_http_client.h"
#include "services/crypto_transport.h"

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
  v.state->db.set(handle);
  commands::CommandRegistry registry;
  register_commands(registry);
  auto state = v.state;
  v.dispatcher = std::make_unique<commands::Dispatcher>(
      std::move(registry), [state] { return state; }, app);
  return v;
}

}  // namespace tolvarek_bench

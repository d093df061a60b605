// Vault costs: unlock against one bare Argon2id derivation with the same costs, unlock of a
// large vault, reads through the pool against plain SQLite on the same data, eight writers.
// Files live in a private folder under the temporary directory (TOLVAREK_BENCH_DIR overrides);
// the large vault is seeded once and reused by later runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "app/app_state.h"
#include "app/unlock_workers.h"
#include "app/vault_session.h"
#include "bench_vault_cache.h"
#include "crypto/argon2id.h"
#include "database/database.h"
#include "database/key_files/password_key.h"
#include "database/master_key.h"
#include "services/account/account_service.h"
#include "services/auth_http/authed_http_client.h"
#include "services/vault/first_run.h"
#include "services/vault/keys/crypto_transport.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPassword = "bench password";
constexpr int kPatients = tolvarek_bench::kLargeVaultPatients;

// The static is initialised by its lambda on the first call, so the environment is read and the
// folder created once per process. An empty variable counts as unset; the user id in the default
// name keeps users of one machine apart.
fs::path bench_dir() {
  static fs::path dir = [] {
    const char* env = std::getenv("TOLVAREK_BENCH_DIR");
    fs::path d =
        env && *env ? fs::path(env) : fs::temp_directory_path() / ("tolvarek-bench-" + std::to_string(getuid()));
    fs::create_directories(d);
    fs::permissions(d, fs::perms::owner_all);
    return d;
  }();
  return dir;
}

class NullApp : public runtime::AppHandle {
 public:
  void emit(const std::string&, const nlohmann::json&) override {}
  std::optional<std::string> open_url(const std::string&) override { return std::nullopt; }
  std::string app_data_dir() const override { return (bench_dir() / "data").string(); }
  std::string app_config_dir() const override { return (bench_dir() / "config").string(); }
  void rebuild_menu(const std::string&) override {}
};

std::shared_ptr<AppState> make_state(const fs::path& root, const fs::path& db_path) {
  fs::create_directories(root / "diagnostics");
  fs::create_directories(root / "logs");
  services::AccountService account{"http://127.0.0.1:9/portal", "http://127.0.0.1:9/api"};
  return std::make_shared<AppState>(db_path.string(), (root / "diagnostics").string(), (root / "logs").string(),
                                    account, std::make_shared<std::atomic<bool>>(false),
                                    std::make_shared<services::CryptoTransportService>((root / "keys").string()),
                                    std::make_shared<services::AuthedHttpClient>(account.api_base_url));
}

fs::path ensure_vault(const std::string& name) {
  fs::path dir = bench_dir() / name;
  fs::path db = dir / "vandrelix.db3";
  if (fs::exists(dir / "complete")) return db;
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (auto failure = services::vault::bootstrap_master_password(db, kPassword)) {
    throw std::runtime_error("bench set-up failed: " + *failure);
  }
  return db;
}

fs::path ensure_large_vault() { return tolvarek_bench::ensure_large_vault(bench_dir() / "large", kPassword); }

// Times unlock_database alone: one state serves the whole run and is locked again outside the
// timed part, so each iteration starts from a closed vault.
void run_unlock(benchmark::State& st, const fs::path& db) {
  NullApp app;
  auto state = make_state(db.parent_path(), db);
  app::UnlockWorkers none;
  for (auto _ : st) {
    auto failure = app::unlock_database(*state, app, kPassword, none);
    if (failure) {
      st.SkipWithError(failure->c_str());
      // SkipWithError only marks the run as failed; without the break this iteration would go on
      // to lock a vault that was not opened.
      break;
    }
    st.PauseTiming();
    state->lock();
    st.ResumeTiming();
  }
}

void BM_Argon2idDerivation(benchmark::State& st) {
  std::array<unsigned char, 16> salt{};
  salt.fill(7);
  for (auto _ : st) {
    auto key = db::derive_password_key(kPassword, salt, crypto::kVaultArgon2Params);
    benchmark::DoNotOptimize(key.data());
  }
}
// Wall time, because CPU time of the calling thread would miss work done on other threads; two
// seconds at least, so that slow iterations are averaged over more runs.
BENCHMARK(BM_Argon2idDerivation)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_UnlockEmptyVault(benchmark::State& st) { run_unlock(st, ensure_vault("empty")); }
BENCHMARK(BM_UnlockEmptyVault)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_UnlockLargeVault(benchmark::State& st) { run_unlock(st, ensure_large_vault()); }
BENCHMARK(BM_UnlockLargeVault)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The same rows in a plain file of the same engine, opened without a key.
fs::path ensure_plain_copy(const fs::path& encrypted) {
  fs::path plain = bench_dir() / "plain.db3";
  fs::path marker = bench_dir() / "plain.complete";
  if (fs::exists(marker)) return plain;
  // A file without the marker is a copy that was cut short. It has to go, since sqlcipher_export
  // would fail on tables that already exist.
  fs::remove(plain);
  auto handle = db::Database::from_password(encrypted.string(), kPassword);
  // ATTACH belongs to one connection, so the attach, export and detach all go through this one
  // rather than asking the pool again.
  auto c = handle.connection();
  // ATTACH with an empty key writes a plaintext database.
  c->exec("ATTACH DATABASE '" + plain.string() + "' AS plain KEY '';");
  c->exec("SELECT sqlcipher_export('plain');");
  c->exec("DETACH DATABASE plain;");
  // Written last, after DETACH has closed the copy, so an interrupted or throwing export leaves no
  // marker and the next run starts over.
  std::ofstream(marker.string()).put('\n');
  return plain;
}

// Argument 0 picks this lookup of one row by id, argument 1 the aggregate below. Seeding deals
// 100000 sessions over 5000 patients in turn, so each patient has 20, all completed at 50 minutes:
// the aggregate returns 20 and 1000.
constexpr const char* kPointRead = "SELECT first_name, last_name, birth_date FROM patient WHERE id = ?1";
constexpr const char* kRangeRead =
    "SELECT COUNT(*), SUM(duration_min) FROM session WHERE patient_id = ?1 AND status = 'completed'";

void BM_ReadThroughPool(benchmark::State& st) {
  auto handle = db::Database::from_password(ensure_large_vault().string(), kPassword);
  std::mt19937 rng(1);
  const char* sql = st.range(0) == 0 ? kPointRead : kRangeRead;
  for (auto _ : st) {
    auto c = handle.connection();
    auto q = c->prepare(sql);
    // Maps a draw to an id from 1 to 5000: 4999 gives 5000, and 5000 wraps to 1. The generator's
    // seed is the same in both read benchmarks, so they ask for the same ids in the same order.
    q.bind(1, static_cast<std::int64_t>(1 + rng() % kPatients));
    while (q.step()) benchmark::DoNotOptimize(q.column_int64(0));
  }
}
BENCHMARK(BM_ReadThroughPool)->Arg(0)->Arg(1)->UseRealTime();

void BM_ReadPlainSqlite(benchmark::State& st) {
  fs::path plain = ensure_plain_copy(ensure_large_vault());
  sqlite3* h = nullptr;
  sqlite3_open_v2(plain.c_str(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // The same connection settings as the pool, without the key.
  sqlite3_exec(h, "PRAGMA foreign_keys=ON; PRAGMA journal_mode=WAL; PRAGMA cache_size=-16384;", nullptr, nullptr,
               nullptr);
  std::mt19937 rng(1);
  const char* sql = st.range(0) == 0 ? kPointRead : kRangeRead;
  for (auto _ : st) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(h, sql, -1, &q, nullptr);
    sqlite3_bind_int64(q, 1, static_cast<sqlite3_int64>(1 + rng() % kPatients));
    while (sqlite3_step(q) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_int64(q, 0));
    sqlite3_finalize(q);
  }
  sqlite3_close(h);
}
BENCHMARK(BM_ReadPlainSqlite)->Arg(0)->Arg(1)->UseRealTime();

// Eight threads inserting at once through one pool; "busy" counts SQLITE_BUSY seen by callers.
std::shared_ptr<db::Database> g_writers_db;
// Shared by all eight threads and not reset between runs, so no key repeats within a process; the
// process id in the key separates processes.
std::atomic<long> g_key_counter{0};
std::atomic<long> g_busy{0};

// All threads run this body. The library holds them at the start of the loop until every one has
// arrived, and at its end until all are done, so thread 0 can set up the pool before and drop it
// after without a lock.
void BM_EightWriters(benchmark::State& st) {
  if (st.thread_index() == 0) {
    fs::path db = ensure_vault("writers");
    g_writers_db = std::make_shared<db::Database>(db::Database::from_password(db.string(), kPassword));
    g_busy = 0;
  }
  for (auto _ : st) {
    try {
      auto c = g_writers_db->connection();
      auto q = c->prepare("INSERT INTO app_settings (key, value) VALUES (?1, 'v')");
      q.bind(1, "bench-" + std::to_string(getpid()) + "-" + std::to_string(g_key_counter++));
      q.step();
    } catch (const db::SqlError& e) {
      if (e.code() == SQLITE_BUSY) ++g_busy;
    }
  }
  if (st.thread_index() == 0) {
    // The library adds up counters over threads, so only thread 0 sets the total; if the others
    // set it too, the report would show eight times the value.
    st.counters["busy"] = static_cast<double>(g_busy.load());
    g_writers_db.reset();
  }
}
BENCHMARK(BM_EightWriters)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

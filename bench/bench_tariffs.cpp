// Tariff commands through the dispatcher as the interface calls them, over vaults of 10,000,
// 50,000 and 200,000 sessions (ten years, 2,000 patients, 20 tariffs in EUR, CHF and MGA, every
// status, some sessions without tariff, some in another currency than their tariff). The floor
// is "SELECT COUNT(*) FROM session" on a pooled connection of the blocking pool, measured in the
// same run; every other figure is also given as `x_floor`, its time over the floor's at the same
// size. The second argument 0 runs on a copy without the session(tariff_id) index, to show what
// the index buys. Seeded vaults are kept beside the executable (TOLVAREK_BENCH_DIR overrides).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/app_state.h"
#include "bench_vault_cache.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "database/database.h"
#include "runtime/thread_pool.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;

namespace {

constexpr int kPatients = 2000;
constexpr int kTariffs = 20;

fs::path cache_dir() {
  static const fs::path dir = tolvarek_bench::make_cache_dir("bench-tariffs-cache");
  return dir;
}

db::RawKey bench_key() { return tolvarek_bench::filled_key(0x43); }

const char* const kCurrencies[] = {"EUR", "CHF", "MGA"};

void seed(const db::Database& handle, int sessions) {
  auto c = handle.connection();
  tolvarek_bench::VaultSeeder seeder(*c);
  for (int i = 0; i < kTariffs; ++i) {
    const std::string_view currency = kCurrencies[i % 3];
    const std::int64_t minor = currency == "MGA" ? 40000 + i : 5000 + 100 * i;
    seeder.add(tolvarek_bench::SeedTariff{"tariff-bench-" + std::to_string(i), "Tarif " + std::to_string(i),
                                          currency == "MGA" ? static_cast<double>(minor) : minor / 100.0, minor,
                                          currency, i % 5 == 4, "2016-01-01T00:00:00+00:00"});
  }
  seeder.add_patients(kPatients, "2016-01-01T00:00:00+00:00");
  static const char* kStatus[] = {"completed", "completed", "no_show", "cancelled", "to_do"};
  static const char* kPayment[] = {"unpaid", "paid", "paid"};
  static const char* kBilling[] = {"pending", "invoiced", "paid", "pending"};
  for (int k = 0; k < sessions; ++k) {
    // Ten years, one session every few hours.
    const int day = k * 3650 / sessions;
    char date[32];
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02dh00", 2016 + day / 365, 1 + (day % 365) / 31 % 12,
                  1 + day % 28, 8 + k % 10);
    const int tariff = k % kTariffs;
    tolvarek_bench::SeedSession s{.legacy_id = "session-" + std::to_string(k),
                                  .patient_id = 1 + k % kPatients,
                                  .date_start = date,
                                  .status = kStatus[k % 5],
                                  .payment_status = kPayment[k % 3],
                                  .billing_status = kBilling[k % 4],
                                  .tariff_amount = 60,
                                  .tariff_amount_minor = 6000,
                                  // One session in fifty is in another currency than its tariff.
                                  .currency = kCurrencies[(tariff + (k % 50 == 1 ? 1 : 0)) % 3],
                                  .updated_at = "seed"};
    // Imported without tariff now and then; id 1 is the built-in tariff.
    if (k % 25 != 0) s.tariff_id = 2 + tariff;
    seeder.add(s);
  }
  seeder.commit();
}

struct Vault {
  std::shared_ptr<AppState> state;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  db::Database db;
};

tolvarek_bench::CacheDirApp& app() {
  static tolvarek_bench::CacheDirApp a(cache_dir());
  return a;
}

Vault& vault(int sessions, bool indexed) {
  static std::mutex mutex;
  static std::map<std::pair<int, bool>, std::unique_ptr<Vault>> vaults;
  std::lock_guard lock(mutex);
  auto it = vaults.find({sessions, indexed});
  if (it != vaults.end()) return *it->second;

  const fs::path dir = cache_dir() / ("sessions-" + std::to_string(sessions) + (indexed ? "" : "-noindex"));
  db::Database handle =
      tolvarek_bench::open_seeded_vault(dir, bench_key(), [sessions](const db::Database& h) { seed(h, sessions); });
  if (!indexed) handle.connection()->exec("DROP INDEX IF EXISTS idx_session_tariff;");
  handle.connection()->exec("ANALYZE;");
  auto dispatch = tolvarek_bench::dispatch_over(dir, handle, commands::register_tariff_commands, app());
  auto v = std::make_unique<Vault>(Vault{std::move(dispatch.state), std::move(dispatch.dispatcher), handle});
  return *vaults.emplace(std::make_pair(sessions, indexed), std::move(v)).first->second;
}

// Seconds per iteration of the floor, by vault size (the floor runs first).
std::map<int, double>& floors() {
  static std::map<int, double> f;
  return f;
}

template <typename Body>
void timed(benchmark::State& st, Body body, bool is_floor = false) {
  const int sessions = static_cast<int>(st.range(0));
  const auto start = std::chrono::steady_clock::now();
  std::int64_t iterations = 0;
  for (auto _ : st) {
    if (!body()) break;
    ++iterations;
  }
  const double per_iteration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                               std::max<std::int64_t>(1, iterations);
  if (is_floor) floors()[sessions] = per_iteration;
  if (auto f = floors().find(sessions); f != floors().end() && f->second > 0) {
    st.counters["x_floor"] = per_iteration / f->second;
  }
  st.SetComplexityN(sessions);
}

void run_command(benchmark::State& st, const char* name, const nlohmann::json& args) {
  Vault& v = vault(static_cast<int>(st.range(0)), st.range(1) != 0);
  timed(st, [&] {
    auto reply = v.dispatcher->run(name, args);
    if (!reply.ok) {
      st.SkipWithError(reply.value.dump().c_str());
      return false;
    }
    benchmark::DoNotOptimize(reply);
    return true;
  });
}

void BM_Floor_CountSessions(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)), true);
  timed(
      st,
      [&] {
        const std::int64_t n = runtime::run_blocking([db = v.db] {
          auto c = db.connection();
          auto q = c->prepare("SELECT COUNT(*) FROM session");
          q.step();
          return q.column_int64(0);
        });
        benchmark::DoNotOptimize(n);
        return true;
      },
      true);
}

// Tariff id 8 (EUR) has about 1/20 of the sessions.
void BM_ListTariffs(benchmark::State& st) { run_command(st, "list_tariffs", nlohmann::json::object()); }
void BM_CountUnpaidUnbilled(benchmark::State& st) {
  run_command(st, "count_unpaid_unbilled_sessions", {{"tariffId", 8}});
}
// Alternates two amounts so that every call rewrites the open sessions of the tariff.
void BM_ApplyTariffAmount(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)), st.range(1) != 0);
  bool odd = false;
  timed(st, [&] {
    odd = !odd;
    auto reply = v.dispatcher->run("apply_tariff_amount_to_sessions", {{"tariffId", 8}, {"amount", odd ? 61.5 : 60}});
    if (!reply.ok) {
      st.SkipWithError(reply.value.dump().c_str());
      return false;
    }
    return true;
  });
}

#define SIZES Args({10000, 1})->Args({50000, 1})->Args({200000, 1})->Unit(benchmark::kMillisecond)->UseRealTime()
#define UNINDEXED Args({10000, 0})->Args({50000, 0})->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_Floor_CountSessions)
    ->Args({10000, 1})
    ->Args({50000, 1})
    ->Args({200000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity();
BENCHMARK(BM_ListTariffs)->SIZES->Complexity();
BENCHMARK(BM_CountUnpaidUnbilled)->SIZES->Complexity();
BENCHMARK(BM_ApplyTariffAmount)->SIZES->Complexity();
BENCHMARK(BM_ListTariffs)->UNINDEXED;
BENCHMARK(BM_CountUnpaidUnbilled)->UNINDEXED;
BENCHMARK(BM_ApplyTariffAmount)->UNINDEXED;

}  // namespace

BENCHMARK_MAIN();

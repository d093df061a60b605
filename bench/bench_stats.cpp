// The statistics commands against vaults of 10,000, 50,000 and 200,000 sessions (the dashboard
// from 1,000) over ten years (2,000 patients, EUR, CHF and MGA, every status, some sessions without
// tariff, 20 tariffs), through
// the dispatcher as the activity screen calls them. Each iteration first runs the floor, one
// "SELECT COUNT(*) FROM session" through the pool on the blocking threads, then the command;
// "floor_ms" is the floor's mean and "ratio" the command's time over it, both from the same run.
// Seeded vaults are kept beside the benchmark executable (TOLVAREK_BENCH_DIR overrides).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "bench_vault_cache.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "database/database.h"
#include "domain/local_time.h"
#include "services/account/account_service.h"
#include "services/auth_http/authed_http_client.h"
#include "services/pooled_query.h"
#include "services/vault/keys/crypto_transport.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;

namespace {

// Registers manually timed benchmarks for a set of commands and builds the databases they read.
// main walks cases() and hands each entry to run_against_floor, while the three parallel calls
// have a runner of their own. Both runners ask vault() for the state and dispatcher of the
// requested size; it prepares each size once per process and keeps it for later benchmarks. seed()
// fills a database inside one transaction and derives its varying values from the row number by
// modulo, without randomness, so two seedings on the same day give the same rows.
constexpr int kPatients = 2000;
constexpr int kTariffs = 20;
constexpr int kDays = 3650;

fs::path cache_dir() {
  // The function-local static makes the directory on the first call only; later calls return a
  // copy of the same path.
  static const fs::path dir = tolvarek_bench::make_cache_dir("bench-stats-cache");
  return dir;
}

// The key is the same in every run, so a vault kept from an earlier run can be opened again.
db::RawKey bench_key() { return tolvarek_bench::filled_key(0x43); }

const char* currency_of(int tariff) {
  static const char* kCurrencies[] = {"EUR", "CHF", "MGA"};
  return kCurrencies[tariff % 3];
}

// Minor units, with the same modulo as currency_of: tariff 0 is EUR at 4000, tariff 2 is MGA at
// 100000 + 5000 * 2 = 110000. Change both functions together, or amounts end up under the wrong
// currency.
std::int64_t amount_of(int tariff) { return tariff % 3 == 2 ? 100000 + 5000 * tariff : 4000 + 500 * tariff; }

// Ten years of sessions ending today, spread over the patients and the tariffs.
void seed(const db::Database& handle, int sessions) {
  // The local calendar day is turned into sys_days because whole days can be subtracted from that
  // type, which a year_month_day does not allow.
  const auto today = domain::local_date(std::chrono::system_clock::now());
  const std::chrono::sys_days last{std::chrono::year_month_day{std::chrono::year{today.year},
                                                               std::chrono::month{static_cast<unsigned>(today.month)},
                                                               std::chrono::day{static_cast<unsigned>(today.day)}}};
  auto c = handle.connection();
  // One transaction for all three tables spares a commit per row, and IMMEDIATE takes the write
  // lock now instead of at the first insert.
  c->exec("BEGIN IMMEDIATE;");
  auto t = c->prepare(
      "INSERT INTO tariff (legacy_id, label, amount, amount_minor, currency, is_active, is_default, is_cancellation, "
      "created_at) VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6, 0, '2016-01-01T00:00:00+00:00')");
  std::vector<std::int64_t> tariff_ids;
  for (int i = 0; i < kTariffs; ++i) {
    t.reset();
    t.bind(1, "tariff-bench-" + std::to_string(i));
    t.bind(2, "Tarif " + std::to_string(i));
    // The major-unit amount must agree with the minor one bound next: EUR and CHF are divided by
    // 100 (4000 becomes 40.0), MGA is stored unchanged (110000 stays 110000.0).
    t.bind(3, static_cast<double>(amount_of(i)) / (i % 3 == 2 ? 1.0 : 100.0));
    t.bind(4, amount_of(i));
    t.bind(5, std::string_view(currency_of(i)));
    t.bind(6, static_cast<std::int64_t>(i == 0));
    t.step();
    // Ids are read back instead of assumed to start at 1, so the sessions point at the right rows
    // even if the table already holds some.
    tariff_ids.push_back(c->last_insert_rowid());
  }
  auto p = c->prepare(
      "INSERT INTO patient (legacy_id, first_name, last_name, created_at, updated_at, mutuelle_sessions, deleted_at) "
      "VALUES (?1, 'Prenom', 'NOM', '2016-01-01T00:00:00+00:00', '2016-01-01T00:00:00+00:00', 10, ?2)");
  std::vector<std::int64_t> patient_ids;
  for (int i = 0; i < kPatients; ++i) {
    p.reset();
    p.bind(1, "patient-bench-" + std::to_string(i));
    // One patient in fifty, 40 of the 2,000, carries a deletion date; sessions are still assigned
    // to them below.
    if (i % 50 == 49) {
      p.bind(2, std::string_view("2024-01-01T00:00:00+00:00"));
    } else {
      // An SQLite statement keeps its bindings across a reset, so the null is bound explicitly;
      // otherwise the date of the previous deleted patient could carry over.
      p.bind_null(2);
    }
    p.step();
    patient_ids.push_back(c->last_insert_rowid());
  }
  auto s = c->prepare(
      "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, payment_status, "
      "billing_status, currency, tariff_id, tariff_amount_minor, billed_amount_minor) "
      "VALUES (?1, ?2, ?3, 50, ?4, 'follow_up', ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  // Repeated entries are weights: half of the sessions are completed, and the other three statuses
  // get a sixth each.
  static const char* kStatus[] = {"completed", "completed", "completed", "no_show", "cancelled", "to_do"};
  static const char* kPayment[] = {"paid", "paid", "unpaid"};
  static const char* kBilling[] = {"pending", "invoiced", "paid"};
  static const char* kModality[] = {"in_person", "remote", "in_person"};
  for (int k = 0; k < sessions; ++k) {
    // 7 shares no factor with 20, so any 20 consecutive sessions use each tariff once.
    const int tariff = (k * 7) % kTariffs;
    // 7919 shares no factor with 3650, so 3,650 consecutive sessions fall on 3,650 different days;
    // k = 1 lands 619 days before the last one. At 200,000 sessions the product stays below 1.6
    // billion, which still fits a 32-bit long; check this before adding a much larger size.
    const auto day = std::chrono::year_month_day{last - std::chrono::days{(static_cast<long>(k) * 7919) % kDays}};
    char date[32];
    // Two spellings of the time are stored on purpose of variety: k = 0 ends in "T08:00", k = 3 in
    // "T11h00". Hours run from 8 to 17, and the colon form occurs only at 8.
    std::snprintf(date, sizeof date, k % 10 == 0 ? "%04d-%02u-%02uT%02d:00" : "%04d-%02u-%02uT%02dh00",
                  static_cast<int>(day.year()), static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                  8 + k % 10);
    s.reset();
    s.bind(1, "session-bench-" + std::to_string(k));
    // 31 shares no factor with 2,000, so sessions spread evenly: 10,000 give each patient five,
    // while 1,000 reach only half of the patients.
    s.bind(2, patient_ids[static_cast<std::size_t>((k * 31) % kPatients)]);
    s.bind(3, std::string_view(date));
    if (k % 11 == 0) {
      s.bind_null(4);
    } else {
      s.bind(4, std::string_view(kModality[k % 3]));
    }
    s.bind(5, std::string_view(kStatus[k % 6]));
    if (k % 13 == 0) {
      s.bind_null(6);
    } else {
      // Payment, billing and the modality above all follow k % 3 and so move together: k = 2 is
      // unpaid, billed as "paid" and in person. Only the null rows break the pattern.
      s.bind(6, std::string_view(kPayment[k % 3]));
    }
    s.bind(7, std::string_view(kBilling[k % 3]));
    // The currency is bound even for the sessions that get no tariff below.
    s.bind(8, std::string_view(currency_of(tariff)));
    if (k % 17 == 0) {  // imported without tariff
      s.bind_null(9);
      s.bind_null(10);
    } else {
      s.bind(9, tariff_ids[static_cast<std::size_t>(tariff)]);
      s.bind(10, amount_of(tariff));
    }
    // Every fourth session has a billed amount 100 minor units above its tariff's, so 4000 becomes
    // 4100. This also holds for rows without tariff, such as k = 0 and k = 68.
    if (k % 4 == 0) {
      s.bind(11, amount_of(tariff) + 100);
    } else {
      s.bind_null(11);
    }
    s.step();
  }
  c->exec("COMMIT;");
}

// Members are destroyed in reverse order, so the dispatcher goes before this reference to the
// state.
struct Vault {
  std::shared_ptr<AppState> state;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

tolvarek_bench::CacheDirApp& app() {
  static tolvarek_bench::CacheDirApp a(cache_dir());
  return a;
}

// Returns the vault of this size, preparing it on first use. The lock is held throughout, so a
// second caller waits instead of seeding the same directory. The returned reference stays valid as
// other sizes are added, because std::map does not move its elements.
Vault& vault(int sessions) {
  static std::mutex mutex;
  static std::map<int, Vault> vaults;
  std::lock_guard lock(mutex);
  auto it = vaults.find(sessions);
  if (it != vaults.end()) return it->second;

  // The path depends on the session count alone, so changing seed() does not lead to a new
  // directory.
  const fs::path dir = cache_dir() / ("sessions-" + std::to_string(sessions));
  db::Database handle =
      tolvarek_bench::open_seeded_vault(dir, bench_key(), [sessions](const db::Database& h) { seed(h, sessions); });
  auto dispatch = tolvarek_bench::dispatch_over(dir, handle, commands::register_stats_commands, app());
  Vault v{std::move(dispatch.state), std::move(dispatch.dispatcher)};
  return vaults.emplace(sessions, std::move(v)).first->second;
}

// The floor: the cheapest statement over the same table, on the same pool and threads.
services::Checked<std::int64_t> floor_count(const db::Database& db) {
  return services::with_connection<std::int64_t>("floor", db, [](db::Connection& c) -> services::Checked<std::int64_t> {
    auto q = c.prepare("SELECT COUNT(*) FROM session");
    // COUNT(*) without grouping yields exactly one row, even on an empty table, so one step is
    // enough before reading the column.
    q.step();
    return q.column_int64(0);
  });
}

// The floor and the command in turn, each iteration; the iteration time is the command's.
void run_against_floor(benchmark::State& st, const std::string& name, const nlohmann::json& args) {
  using clock = std::chrono::steady_clock;
  const int sessions = static_cast<int>(st.range(0));
  // The first use of a size may seed it here, before the loop, where it enters neither the floor
  // nor the command time.
  Vault& v = vault(sessions);
  const db::Database db = tolvarek_desktop::lease_unlocked_vault(*v.state).value().db;
  double floor_s = 0, command_s = 0;
  for (auto _ : st) {
    auto t0 = clock::now();
    auto count = floor_count(db);
    auto t1 = clock::now();
    auto reply = v.dispatcher->run(name, args);
    auto t2 = clock::now();
    // If either call fails the case is abandoned before its time is added, so an early error reply
    // cannot pass for a fast command.
    if (!count || !reply.ok) {
      st.SkipWithError(reply.value.dump().c_str());
      return;
    }
    benchmark::DoNotOptimize(reply);
    floor_s += std::chrono::duration<double>(t1 - t0).count();
    command_s += std::chrono::duration<double>(t2 - t1).count();
    // The benchmarks are registered with manual time, so this is the only duration reported; the
    // floor does not count towards it.
    st.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  st.counters["floor_ms"] = floor_s * 1000 / static_cast<double>(st.iterations());
  // Both sums cover the same iterations, so their quotient equals that of the means: 8 ms of floor
  // and 40 ms of command over four iterations give floor_ms 2 and ratio 5. A zero floor gives 0
  // instead of a division by zero.
  st.counters["ratio"] = floor_s > 0 ? command_s / floor_s : 0;
  st.SetComplexityN(sessions);
}

// The financial tab's three calls at once, against three floors at once.
void run_financial_tab(benchmark::State& st) {
  using clock = std::chrono::steady_clock;
  Vault& v = vault(static_cast<int>(st.range(0)));
  const nlohmann::json period = {{"dateFrom", "2020-01-01"},
                                 {"dateTo", "2020-12-31"},
                                 {"comparisonFrom", "2019-01-01"},
                                 {"comparisonTo", "2019-12-31"}};
  // Only the buckets call takes a granularity, so it gets its own copy; the summary uses the
  // period as it is, and the tariff call sends just the two dates.
  nlohmann::json buckets = period;
  buckets["granularity"] = "year";
  const db::Database db = tolvarek_desktop::lease_unlocked_vault(*v.state).value().db;
  double floor_s = 0, command_s = 0;
  for (auto _ : st) {
    auto t0 = clock::now();
    {
      // Starting and joining three threads is timed here as it is for the commands, so that
      // overhead is in both sides of the ratio.
      std::vector<std::thread> floors;
      for (int i = 0; i < 3; ++i) {
        floors.emplace_back([&db] {
          auto count = floor_count(db);
          benchmark::DoNotOptimize(count);
        });
      }
      for (auto& f : floors) f.join();
    }
    auto t1 = clock::now();
    {
      std::vector<std::thread> calls;
      calls.emplace_back([&] { benchmark::DoNotOptimize(v.dispatcher->run("get_financial_summary", period)); });
      calls.emplace_back([&] { benchmark::DoNotOptimize(v.dispatcher->run("get_revenue_buckets", buckets)); });
      calls.emplace_back([&] {
        benchmark::DoNotOptimize(
            v.dispatcher->run("get_revenue_by_tariff", {{"dateFrom", "2020-01-01"}, {"dateTo", "2020-12-31"}}));
      });
      // Joining before t2 makes the time that of the slowest call, and ensures that no thread
      // outlives the locals it captured by reference.
      for (auto& c : calls) c.join();
    }
    auto t2 = clock::now();
    floor_s += std::chrono::duration<double>(t1 - t0).count();
    command_s += std::chrono::duration<double>(t2 - t1).count();
    st.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  st.counters["floor_ms"] = floor_s * 1000 / static_cast<double>(st.iterations());
  st.counters["ratio"] = floor_s > 0 ? command_s / floor_s : 0;
}

struct Case {
  std::string label;
  std::string command;
  nlohmann::json args;
};

// Builds 31 cases: 16 listed ones and three for each of five granularities. An empty object sends
// no dates at all. The fixed years 2019 and 2020 must lie within the seeded period, or the
// filtered cases match no sessions.
std::vector<Case> cases() {
  const nlohmann::json year = {{"dateFrom", "2020-01-01"}, {"dateTo", "2020-12-31"}};
  nlohmann::json compared = year;
  compared["comparisonFrom"] = "2019-01-01";
  compared["comparisonTo"] = "2019-12-31";
  std::vector<Case> out = {
      {"Dashboard", "get_dashboard_stats", nlohmann::json::object()},
      {"LatestActivity", "get_latest_activity_date", nlohmann::json::object()},
      {"NoShow", "get_no_show_stats", nlohmann::json::object()},
      {"Financial/AllTime", "get_financial_summary", nlohmann::json::object()},
      {"Financial/Year", "get_financial_summary", year},
      {"Financial/YearCompared", "get_financial_summary", compared},
      {"ByTariff/AllTime", "get_revenue_by_tariff", nlohmann::json::object()},
      {"ByTariff/Year", "get_revenue_by_tariff", year},
      {"Engagement/AllTime", "get_patient_engagement", nlohmann::json::object()},
      {"Engagement/Year", "get_patient_engagement", year},
      {"Flow/AllTime", "get_patient_flow", nlohmann::json::object()},
      {"Flow/Year", "get_patient_flow", year},
      {"Therapy/AllTime", "get_therapy_duration_stats", nlohmann::json::object()},
      {"Therapy/Year", "get_therapy_duration_stats", year},
      {"Status/Year", "get_session_status_stats", year},
      {"Modality/Year", "get_session_modality_stats", year},
  };
  for (const char* g : {"week", "month", "quarter", "semester", "year"}) {
    nlohmann::json all = {{"granularity", g}};
    nlohmann::json in_year = year;
    in_year["granularity"] = g;
    nlohmann::json with_comparison = compared;
    with_comparison["granularity"] = g;
    out.push_back({std::string("Buckets/") + g + "/AllTime", "get_revenue_buckets", all});
    out.push_back({std::string("Buckets/") + g + "/Year", "get_revenue_buckets", in_year});
    out.push_back({std::string("Buckets/") + g + "/YearCompared", "get_revenue_buckets", with_comparison});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& c : cases()) {
    // The lambda copies the case, because the vector from cases() is gone by the time
    // RunSpecifiedBenchmarks calls it.
    auto* b = benchmark::RegisterBenchmark(("BM_Stats/" + c.label).c_str(),
                                           [c](benchmark::State& st) { run_against_floor(st, c.command, c.args); });
    // The dashboard is read on every start: its cost from a young vault on.
    if (c.command == "get_dashboard_stats") b->Arg(1000);
    b->Arg(10000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseManualTime();
  }
  benchmark::RegisterBenchmark("BM_Stats/FinancialTabAtOnce", run_financial_tab)
      ->Arg(10000)
      ->Arg(50000)
      ->Arg(200000)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  // Initialize removes the flags it knows from argv; whatever remains is reported as unrecognized,
  // and the program ends with 1 before any vault is opened.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

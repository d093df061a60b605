// Session commands through the dispatcher over vaults of 10,000, 50,000 and 200,000 sessions
// (25 per patient, over ten years, a note on every other one). The baseline is get_session, a
// single-row read on the same path, measured in the same run: after the run every median is
// printed as a ratio to the baseline's median at the same size. Seeded vaults are kept beside the
// executable (TOLVAREK_BENCH_DIR overrides) and reused by later runs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_state.h"
#include "bench_vault_cache.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "database/database.h"
#include "domain/local_time.h"
#include "services/sessions/session_list.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;

namespace {

// Sizes should be multiples of this: seed() divides by it and drops the remainder, so 10,000
// sessions give exactly 400 patients.
constexpr int kSessionsPerPatient = 25;

fs::path cache_dir() {
  static const fs::path dir = tolvarek_bench::make_cache_dir("bench-sessions-cache");
  return dir;
}

// The key has to stay the same from run to run, since the vaults kept on disk are opened again
// with it.
db::RawKey bench_key() { return tolvarek_bench::filled_key(0x43); }

// One instance, built on first use, serves the vaults of every size.
tolvarek_bench::CacheDirApp& app() {
  static tolvarek_bench::CacheDirApp a(cache_dir());
  return a;
}

void seed(const db::Database& handle, int sessions) {
  const int this_year = domain::local_year(std::chrono::system_clock::now());
  const int patients = sessions / kSessionsPerPatient;
  auto c = handle.connection();
  tolvarek_bench::VaultSeeder seeder(*c);
  const std::int64_t tariff = seeder.add(tolvarek_bench::SeedTariff{"tariff-bench", "Séance"});
  auto n = c->prepare(
      "INSERT INTO session_note (legacy_id, session_id, patient_id, session_date, content_raw, content_hash, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, 0, ?4, 'h', 'now', 'now')");
  const std::string note(400, 'n');
  // Indexed by k % 5, so three sessions in five are completed. Payment alternates with k, which
  // leaves 8 of a patient's 25 sessions both completed and unpaid (k = 0, 4, 6, 10, 14, 16, 20,
  // 24), the pair the filtered list asks for.
  static const char* kStatus[] = {"completed", "completed", "no_show", "cancelled", "completed"};
  static const char* kBilling[] = {"pending", "invoiced", "paid"};
  std::int64_t number = 0;
  for (int i = 0; i < patients; ++i) {
    // One patient in twenty answers the search "dup".
    const std::int64_t patient_id =
        seeder.add(tolvarek_bench::SeedPatient{"patient-" + std::to_string(i), "Prénom" + std::to_string(i),
                                               (i % 20 == 0 ? "Dupont" : "Nom") + std::to_string(i), i % 13});
    for (int k = 0; k < kSessionsPerPatient; ++k, ++number) {
      // Spread over ten years in quarter-hour slots, one per session, so none overlaps another.
      const std::int64_t slot = number;
      // The slot number is split like mixed digits: the year changes fastest, then the day, then
      // the quarter hour. With Y the current year, slot 12345 gives year Y-4 (5 added to Y-9), day
      // 1234 % 336 = 226, so month 9 and day 3, and quarter 3: September 3rd at 00h45. Slots
      // repeat only after 10 * 336 * 96 = 322,560 sessions, above the largest vault.
      const int year = this_year - 9 + static_cast<int>(slot % 10);
      // 336 is 12 months of 28 days, so every generated date exists in every month, February
      // included.
      const int day_of_year = static_cast<int>((slot / 10) % 336);
      char date[32];
      const int quarter = static_cast<int>((slot / 3360) % 96);
      std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02dh%02d", year, 1 + day_of_year / 28, 1 + day_of_year % 28,
                    quarter / 4, quarter % 4 * 15);
      const std::int64_t session_id = seeder.add(tolvarek_bench::SeedSession{
          .legacy_id = "session-" + std::to_string(number),
          .patient_id = patient_id,
          .date_start = date,
          .duration_min = 15,
          .modality = k % 4 ? "in_person" : "remote",
          .motive = k == 0 ? "new_patient" : "follow_up",
          .status = kStatus[k % 5],
          .payment_status = k % 2 ? "paid" : "unpaid",
          .billing_status = kBilling[k % 3],
          .tariff_id = tariff,
          .tariff_amount = 60,
          .tariff_amount_minor = 6000,
          .created_at = "now",
          .updated_at = "now",
      });
      // Even k from 0 to 24 gives 13 notes per patient, and these are exactly the unpaid sessions.
      if (k % 2 == 0) {
        // A statement that has been stepped must be reset before it takes new bindings.
        n.reset();
        n.bind(1, "session-note-" + std::to_string(number));
        n.bind(2, session_id);
        n.bind(3, patient_id);
        n.bind(4, std::string_view(note));
        n.step();
      }
    }
  }
  // Committed last, so that the notes written through the same connection are in place as well.
  seeder.commit();
}

// What the benchmarks of one size share for the whole process. Members are destroyed in reverse
// order, so the dispatcher goes before this reference to the state is released.
struct Vault {
  std::shared_ptr<AppState> state;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  std::int64_t sessions = 0;
  // Used as a patient's row id: 10,000 sessions give 400 / 2 = 200, well inside the seeded
  // patients.
  std::int64_t middle_patient = 0;
  std::int64_t tariff = 0;
  int next_slot = 0;  // the bookings of BM_CreateSession, one hour apart
};

// Opens the vault of this size on the first call, seeding it if needed, and hands back the same
// one afterwards. The lock covers the whole opening, so two callers cannot seed one directory at
// once. References into a std::map survive later insertions, so a caller may keep the result while
// other sizes are added.
Vault& vault(int sessions) {
  static std::mutex mutex;
  static std::map<int, Vault> vaults;
  std::lock_guard lock(mutex);
  auto it = vaults.find(sessions);
  if (it != vaults.end()) return it->second;

  const fs::path dir = cache_dir() / ("sessions-" + std::to_string(sessions));
  db::Database handle =
      tolvarek_bench::open_seeded_vault(dir, bench_key(), [sessions](const db::Database& h) { seed(h, sessions); });
  auto dispatch = tolvarek_bench::dispatch_over(dir, handle, commands::register_session_commands, app());
  Vault v;
  v.state = std::move(dispatch.state);
  v.dispatcher = std::move(dispatch.dispatcher);
  v.sessions = sessions;
  v.middle_patient = sessions / kSessionsPerPatient / 2;
  {
    // Runs once per size and process, since later calls return from the map above. Dates start
    // with a four-digit year, so comparing text orders them by year, and the seeded years end at
    // the year of seeding, below 2090. The block gives the connection back before the vault is
    // handed out.
    auto c = handle.connection();
    // The bookings of earlier runs would overlap this run's.
    c->exec("DELETE FROM session WHERE substr(date_start, 1, 4) >= '2090'");
    // A reused vault was not seeded by this process, so the tariff's row id is looked up by its
    // fixed legacy id.
    auto st = c->prepare("SELECT id FROM tariff WHERE legacy_id = 'tariff-bench'");
    st.step();
    v.tariff = st.column_int64(0);
  }
  return vaults.emplace(sessions, std::move(v)).first->second;
}

// Marks the benchmark as failed with the reply's content. It does not leave the timing loop: each
// caller has to break or return itself.
void check(benchmark::State& st, const commands::CommandReply& reply) {
  if (!reply.ok) st.SkipWithError(reply.value.dump().c_str());
}

// Times one command repeated with the same arguments. The vault is fetched before the loop, so
// opening and seeding stay out of the measurement; the time covers the dispatcher and the building
// of the reply.
void run(benchmark::State& st, const char* name, const nlohmann::json& args) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    auto reply = v.dispatcher->run(name, args);
    check(st, reply);
    if (!reply.ok) break;
    benchmark::DoNotOptimize(reply);
  }
  // The size given here is the N that Complexity() fits the times against.
  st.SetComplexityN(st.range(0));
}

// The list commands take their filters under one "query" key; an empty object leaves every filter
// unset.
nlohmann::json list_query(nlohmann::json query) { return {{"query", std::move(query)}}; }

// Consecutive ids, first included: id_range(16666, 1000) is 16666 to 17665. They name real
// sessions only because the seed inserts them one after the other into a new vault.
std::vector<std::int64_t> id_range(std::int64_t first, std::size_t count) {
  std::vector<std::int64_t> ids(count);
  for (std::size_t i = 0; i < count; ++i) ids[i] = first + static_cast<std::int64_t>(i);
  return ids;
}

void BM_Baseline_GetSession(benchmark::State& st) { run(st, "get_session", {{"id", st.range(0) / 2}}); }
// One month of the agenda, read whole: about 400 sessions at 50 000 (the seed spreads them over
// ten years of 28-day months), more than a full practice books.
void BM_AgendaMonth(benchmark::State& st) {
  // Five years back lies inside the seeded span, which runs from nine years before the seeding
  // year to that year. The upper day 31 is a bound only: seeded days stop at 28.
  const int year = domain::local_year(std::chrono::system_clock::now()) - 5;
  const std::string month = std::to_string(year) + "-03-";
  run(st, "list_sessions_in_range", {{"from", month + "01"}, {"to", month + "31"}});
}
void BM_ListDefault(benchmark::State& st) { run(st, "list_sessions", list_query(nlohmann::json::object())); }
// The first page of a filtered list: a status and two day bounds that cut their months, as the
// filter bar sends them.
tolvarek_types::SessionListQuery filtered_query() {
  // Also used by print_list_plans(), so the plans printed at the end belong to the query timed
  // here. If the current year is 2025 the bounds are 2020-03-10 and 2022-05-20: March and May are
  // cut, and the 25 months between them are taken whole.
  const int year = domain::local_year(std::chrono::system_clock::now()) - 5;
  tolvarek_types::SessionListQuery q;
  q.status = "completed";
  q.payment_status = "unpaid";
  q.date_from = std::to_string(year) + "-03-10";
  q.date_to = std::to_string(year + 2) + "-05-20T23:59:59.999Z";
  return q;
}
void BM_ListFiltered(benchmark::State& st) {
  // The four optionals are read without a test because filtered_query() sets each of them. A
  // filter added there must be added to this JSON too, or the timed query and the printed plan
  // drift apart.
  const auto q = filtered_query();
  run(st, "list_sessions",
      list_query({{"status", *q.status},
                  {"payment_status", *q.payment_status},
                  {"date_from", *q.date_from},
                  {"date_to", *q.date_to}}));
}
// At 10,000 sessions, 20 of the 400 patients carry the matching name, which makes 500 sessions.
void BM_ListSearchDup(benchmark::State& st) { run(st, "list_sessions", list_query({{"search", "dup"}})); }
void BM_ListQuota(benchmark::State& st) {
  run(st, "list_sessions", list_query({{"has_remaining_mutuelle_slots", true}}));
}
void BM_ListLastPage(benchmark::State& st) {
  // Pages count from 1, so at 10,000 sessions page 100 holds the last hundred of the seeded rows.
  // The division is exact for the registered sizes.
  run(st, "list_sessions", list_query({{"page", st.range(0) / 100}, {"page_size", 100}}));
}
// The bulk bar's "select all": every page of a filter, 100 rows at a time.
void BM_ListAllPagesCollected(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  // Enough pages for all 50,000 sessions of the one size this is registered with; the seeded
  // completed ones, three in five, fill the first 300.
  const std::int64_t pages = 500;
  for (auto _ : st) {
    std::size_t rows = 0;
    for (std::int64_t page = 1; page <= pages; ++page) {
      auto reply =
          v.dispatcher->run("list_sessions", list_query({{"page", page}, {"page_size", 100}, {"status", "completed"}}));
      check(st, reply);
      // A break would only leave the page loop and start the next iteration after a failure.
      if (!reply.ok) return;
      rows += reply.value.at("items").size();
    }
    benchmark::DoNotOptimize(rows);
  }
}
// The same selection as the bulk bar now reads it: every matching id in one call.
void BM_ListAllFilteredIds(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    auto reply = v.dispatcher->run("list_session_ids", list_query({{"status", "completed"}}));
    check(st, reply);
    if (!reply.ok) break;
    benchmark::DoNotOptimize(reply);
  }
  st.SetComplexityN(st.range(0));
}
void BM_ListQuotaLastPage(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  // An untimed first call supplies the total, because the filter keeps a number of sessions that
  // the vault's size does not tell.
  const auto first = v.dispatcher->run("list_sessions", list_query({{"has_remaining_mutuelle_slots", true}}));
  const std::int64_t total = first.ok ? first.value.at("total").get<std::int64_t>() : 0;
  // Rounded up to take in a partly filled last page: a total of 1,234 gives page 13, with 34 rows.
  run(st, "list_sessions",
      list_query({{"has_remaining_mutuelle_slots", true}, {"page", (total + 99) / 100}, {"page_size", 100}}));
}
void BM_CreateSession(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  // A reference to the vault's own counter. The library may call this function several times while
  // it settles on an iteration count, and a counter starting at 0 each time would book the same
  // slots again.
  int& minute = v.next_slot;
  for (auto _ : st) {
    // Future slots one hour apart in the far future: no rule refuses them.
    char date[32];
    // The counter advances in hours: 24 to a day, 672 to a 28-day month, 8064 to a 12-month year.
    // 10000 gives 2091-03-25T16h00. Each booking lasts 45 minutes, so it ends before the next slot
    // begins.
    std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02dh00", 2090 + minute / 8064, 1 + minute / 672 % 12,
                  1 + minute / 24 % 28, minute % 24);
    // Advanced before the command runs, so a refused booking does not leave its slot to be tried
    // again.
    ++minute;
    nlohmann::json input = {{"patient_id", v.middle_patient}, {"date_start", date},    {"duration_min", 45},
                            {"modality", "remote"},           {"motive", "follow_up"}, {"status", "to_do"},
                            {"payment_status", "unpaid"},     {"tariff_id", v.tariff}, {"payment_method", "Chèque"}};
    auto reply = v.dispatcher->run("create_session", {{"input", input}});
    check(st, reply);
    if (!reply.ok) break;
  }
  st.SetComplexityN(st.range(0));
}
void BM_UpdateSession(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  // The whole session is read once, outside the timing, and sent back with one field changed.
  nlohmann::json first = v.dispatcher->run("get_session", {{"id", 1}}).value;
  int flip = 0;
  for (auto _ : st) {
    nlohmann::json input = first;
    // Alternating the value makes successive iterations write a change. Session 1 is seeded as
    // "remote", so on a new vault the very first update changes it too.
    input["modality"] = flip++ % 2 ? "remote" : "in_person";
    auto reply = v.dispatcher->run("update_session", {{"input", input}});
    check(st, reply);
    if (!reply.ok) break;
  }
  st.SetComplexityN(st.range(0));
}
void BM_BulkModality1000(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  // At 50,000 sessions these are ids 16666 to 17665, a run from the middle of the vault that
  // touches 41 patients.
  const auto ids = id_range(v.sessions / 3, 1000);
  int flip = 0;
  for (auto _ : st) {
    auto reply = v.dispatcher->run("bulk_update_sessions_modality",
                                   {{"sessionIds", ids}, {"modality", flip++ % 2 ? "remote" : "in_person"}});
    check(st, reply);
    if (!reply.ok) break;
  }
}
void BM_BulkTariff1000(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  const auto ids = id_range(v.sessions / 3, 1000);
  for (auto _ : st) {
    // The seed already gave these sessions this tariff, so unlike the modality benchmark this one
    // asks for a value that is in place.
    auto reply = v.dispatcher->run("bulk_update_sessions_tariff", {{"sessionIds", ids}, {"tariffId", v.tariff}});
    check(st, reply);
    if (!reply.ok) break;
  }
}
void BM_PaymentStatus10000(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  // The sessions of the first 400 patients. Those with odd k are seeded as paid, so on a new vault
  // the first iteration has changes to make; later ones ask for the status again.
  const auto ids = id_range(1, 10000);
  for (auto _ : st) {
    auto reply =
        v.dispatcher->run("update_sessions_payment_status", {{"sessionIds", ids}, {"paymentStatus", "unpaid"}});
    check(st, reply);
    if (!reply.ok) break;
  }
}
void BM_ResetBilling10000(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  const auto ids = id_range(1, 10000);
  for (auto _ : st) {
    // Every iteration resets the same sessions, so only the first can meet the billing states left
    // by the seed.
    auto reply = v.dispatcher->run("reset_sessions_billing", {{"sessionIds", ids}});
    check(st, reply);
    if (!reply.ok) break;
  }
}

// Prints each benchmark's median (or its only run) as a ratio to the baseline's at the same size.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Prints the usual console lines and keeps one time per benchmark and size. The ratios wait for
  // Finalize(), when all results are in.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions the single runs are passed over and the median aggregate is kept; without
      // them the only run stands for itself. The other aggregates, among them the fitted
      // complexity rows, match neither test.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      const std::string name = run.run_name.str();
      // Splits at the first slash, so "BM_ListDefault/10000/real_time" becomes "BM_ListDefault"
      // and "10000/real_time". The size is matched to the baseline as this exact text, while atof
      // later reads the leading 10000 from it.
      const auto slash = name.find('/');
      const std::string base = name.substr(0, slash);
      const std::string size = slash == std::string::npos ? "" : name.substr(slash + 1);
      // Expressed in the benchmark's own time unit. Every registration below uses milliseconds,
      // which is what allows these times to be divided by one another.
      times_.push_back({base, size, run.GetAdjustedRealTime()});
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Collected in a pass of its own, so the ratios do not depend on where the baseline stands in
    // the run order.
    std::map<std::string, double> baseline;
    for (const auto& t : times_) {
      if (t.name == "BM_Baseline_GetSession") baseline[t.size] = t.time;
    }
    std::printf("\nmedian / get_session median at the same size\n");
    for (const auto& t : times_) {
      const auto b = baseline.find(t.size);
      // Sizes without a baseline time, as when a filter left the baseline out, get no ratio line.
      if (b == baseline.end() || b->second <= 0) continue;
      std::printf("  %-28s %-8s %10.1fx\n", t.name.c_str(), t.size.c_str(), t.time / b->second);
    }
    // Growth: the median at each size over the one at the smallest size, beside the growth of the
    // vault itself. Linear work keeps the first figure at or under the second.
    std::map<std::string, std::pair<double, double>> smallest;  // name -> (size, time)
    for (const auto& t : times_) {
      const double n = std::atof(t.size.c_str());
      // The first result of a name starts as its smallest and gives way only to a smaller positive
      // size, so the order of the sizes does not matter.
      auto [it, added] = smallest.try_emplace(t.name, n, t.time);
      if (!added && n > 0 && n < it->second.first) it->second = {n, t.time};
    }
    std::printf("\nmedian / median at the smallest size (vault growth)\n");
    for (const auto& t : times_) {
      const auto& [n0, t0] = smallest[t.name];
      const double n = std::atof(t.size.c_str());
      // Leaves out the smallest size itself, and with it the benchmarks that ran at one size only.
      // As an example, 20 ms at 10,000 and 90 ms at 50,000 print as 4.5x (5x).
      if (n <= n0 || t0 <= 0) continue;
      std::printf("  %-28s %-8s %8.1fx (%.0fx)\n", t.name.c_str(), t.size.c_str(), t.time / t0, n / n0);
    }
  }

 private:
  struct Time {
    std::string name;
    std::string size;
    double time;
  };
  std::vector<Time> times_;
};

// Starts with a bare Arg so that it can follow an arrow, and more calls can be chained after it.
#define SESSION_SIZES Arg(10000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_Baseline_GetSession)->SESSION_SIZES->Complexity();
BENCHMARK(BM_ListDefault)->SESSION_SIZES->Complexity();
BENCHMARK(BM_ListFiltered)->SESSION_SIZES->Complexity();
BENCHMARK(BM_AgendaMonth)->SESSION_SIZES->Complexity();
BENCHMARK(BM_ListSearchDup)->SESSION_SIZES->Complexity();
BENCHMARK(BM_ListQuota)->SESSION_SIZES->Complexity();
BENCHMARK(BM_ListLastPage)->SESSION_SIZES->Complexity();
BENCHMARK(BM_ListQuotaLastPage)->SESSION_SIZES->Complexity();
BENCHMARK(BM_ListAllFilteredIds)->SESSION_SIZES->Complexity();
// Benchmarks run in the order they are registered, so the sessions booked here are not yet there
// when the list reads above are timed.
BENCHMARK(BM_CreateSession)->SESSION_SIZES->Complexity();
BENCHMARK(BM_UpdateSession)->SESSION_SIZES->Complexity();
// The iteration count is fixed because one iteration already sends 500 commands.
BENCHMARK(BM_ListAllPagesCollected)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BulkModality1000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BulkTariff1000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaymentStatus10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResetBilling10000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The plans of the list's count and page statements over the largest vault: the count reads the
// kept month counts and, for bounds, the list index's range of the months they cut.
void print_list_plans() {
  const int largest = 200000;
  // Opens the largest vault even if the chosen benchmarks never used it, which may mean seeding it
  // first.
  Vault& v = vault(largest);
  const db::Database db = lease_unlocked_vault(*v.state).value().db;
  auto c = db.connection();
  const std::pair<const char*, tolvarek_types::SessionListQuery> queries[] = {
      {"default", tolvarek_types::SessionListQuery{}}, {"filtered", filtered_query()}};
  for (const auto& [label, query] : queries) {
    auto builder = services::sessions::session_list_builder(query, domain::system_clock());
    if (!builder) continue;
    // Both statements come from the same limited builder, so count and page are explained for one
    // and the same query.
    const auto paged = std::move(builder.value()).with_limit(10, 0);
    for (const auto& [part, statement] : {std::pair{"count", services::sessions::session_count_statement(paged)},
                                          std::pair{"page", services::sessions::session_page_statement(paged, 10)}}) {
      // With this prefix SQLite returns the plan's rows and does not run the statement itself.
      auto plan = c->prepare("EXPLAIN QUERY PLAN " + statement.sql);
      int index = 1;
      // Parameters are bound in the order of the statement's list, counted from 1. Each is text or
      // a 64-bit integer; std::get throws on another type.
      for (const auto& p : statement.params) {
        if (const auto* text = std::get_if<std::string>(&p)) {
          plan.bind(index++, std::string_view(*text));
        } else {
          plan.bind(index++, std::get<std::int64_t>(p));
        }
      }
      // In the plan's rows, column 3 is the text that describes the step.
      std::printf("\nEXPLAIN QUERY PLAN, %s list, %s (%d sessions)\n", label, part, largest);
      while (plan.step()) std::printf("  %s\n", plan.column_text(3).c_str());
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize() has removed the flags it knows, so a mistyped one ends the program here, before a
  // vault is opened or seeded.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // After the run, so the plans follow the tables that the reporter prints when it finishes.
  print_list_plans();
  benchmark::Shutdown();
  return 0;
}

// The calendar's merge, conflict rules and export over a vault of 50,000 sessions over ten years
// (2,000 of them in the pull's window) and pulls of 500, 2,000 and 10,000 events. Each operation
// has a floor measured in the same run on the same vault (the bare SQL it cannot avoid); after the
// run every median is printed as a ratio to its floor's median at the same size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bench_vault_cache.h"
#include "database/database.h"
#include "domain/local_time.h"
#include "services/calendar/export/sync.h"
#include "services/calendar/sync/conflict_service.h"
#include "services/calendar/sync/conflicts.h"
#include "services/calendar/sync/store.h"

using namespace tolvarek_desktop;
namespace calendar = services::calendar_sync;
namespace fs = std::filesystem;

namespace {

constexpr int kSessions = 50000;
constexpr int kInWindow = 2000;
constexpr std::int64_t kDay = 86400;

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string utc(std::int64_t seconds) { return services::calendar_export::format_utc_seconds(seconds).value_or(""); }

// Session starts are written as local time, while event bounds and the window go through `utc`.
std::string local_start(std::int64_t seconds) { return domain::format_session_start(domain::local_at(seconds)); }

// One seeded database with the pull that fills it; `from` and `to` bound that pull, seven days
// back to ninety days ahead.
struct Vault {
  db::Database db;
  std::vector<tolvarek_types::ApiCalendarEvent> events;
  std::string from;
  std::string to;
  std::int64_t sequence = 0;
};

// Adds one patient and all the sessions through the seeder, committed once at the end.
void seed_sessions(db::Connection& c, std::int64_t now) {
  tolvarek_bench::VaultSeeder seeder(c);
  const std::int64_t patient = seeder.add(tolvarek_bench::SeedPatient{"patient-bench", "Jean", "Dupont"});
  static const char* kStatus[] = {"completed", "to_do", "cancelled", "completed", "no_show"};
  for (int i = 0; i < kSessions; ++i) {
    std::int64_t at = 0;
    if (i < kInWindow) {
      // Spreads 2,000 sessions evenly from six days ago to just under 89 days ahead, one every 95
      // * 86400 / 2000 = 4104 s, which stays inside the window of -7 to +90 days.
      at = now - 6 * kDay + (static_cast<std::int64_t>(i) * 95 * kDay) / kInWindow;  // inside the window
    } else {
      // The remainder runs from 0 to 3499, so the latest of these falls 151 days ago, well clear
      // of the window; the 48,000 rows give 13 or 14 sessions to each day.
      at = now - 3650 * kDay + static_cast<std::int64_t>(i % 3500) * kDay;  // ten years before it
    }
    // Rounds down to a quarter of an hour: a remainder of 1000 s past the half hour moves back by
    // 100 s. The loss is under 900 s, so window sessions stay inside it.
    at -= at % 900;
    seeder.add(tolvarek_bench::SeedSession{.legacy_id = "session-" + std::to_string(i),
                                           .patient_id = patient,
                                           .date_start = local_start(at),
                                           .duration_min = 45,
                                           .status = kStatus[i % 5],
                                           .created_at = "now",
                                           .updated_at = "now"});
  }
  seeder.commit();
}

// Makes the vault for a pull size once per process and keeps it, as Google Benchmark may call a
// function several times to settle its iteration count. Map nodes don't move, so the returned
// reference stays valid when other sizes are added.
Vault& vault(int events) {
  static std::mutex mutex;
  static std::map<int, Vault> vaults;
  std::lock_guard lock(mutex);
  auto it = vaults.find(events);
  if (it != vaults.end()) return it->second;
  static const fs::path dir = tolvarek_bench::make_cache_dir("bench-calendar-cache");
  const fs::path path = dir / ("calendar-" + std::to_string(events) + ".db3");
  // A file left by an earlier run would hold sessions placed around an older `now`, so each
  // process starts from a new one.
  fs::remove(path);
  db::Database db = db::Database::open(path.string(), tolvarek_bench::filled_key(0x44));
  db.run_migrations();
  const std::int64_t now = now_seconds();
  {
    auto c = db.connection();
    seed_sessions(*c, now);
  }
  Vault v{db, {}, utc(now - 7 * kDay), utc(now + 90 * kDay)};
  for (int i = 0; i < events; ++i) {
    tolvarek_types::ApiCalendarEvent e;
    e.id = "event-" + std::to_string(i);
    e.agenda_id = "agenda";
    e.uid = e.id + "@bench";
    e.summary = "Rendez-vous";
    // The events cover the same 95 days as the window's sessions, whatever their number: one every
    // 16,416 s for 500, every 820 s or so for 10,000. Rounding down to the half hour then makes
    // several of the 10,000 share a start.
    std::int64_t start = now - 6 * kDay + (static_cast<std::int64_t>(i) * 95 * kDay) / events;
    start -= start % 1800;
    e.dtstart = utc(start);
    e.dtend = utc(start + 3600);
    e.all_day = i % 10 == 0;
    e.sequence = 0;
    v.events.push_back(std::move(e));
  }
  {
    auto c = db.connection();
    // The first pull, untimed, so that the measured ones find the same events already merged. Its
    // stamp is older than any `utc_now_text()` passed later.
    calendar::upsert_and_cleanup_on(*c, v.events, v.from, v.to, "2000-01-01T00:00:00+00:00");
  }
  return vaults.emplace(events, std::move(v)).first->second;
}

// What a floor does with the rows it reads: every row stepped and one text column copied out.
std::size_t touch_rows(db::Statement& s, int text_column) {
  std::size_t n = 0;
  while (s.step()) n += s.column_text(text_column).size();
  return n;
}

// The merge of a pull where nothing changed, and the same upserts in a bare loop.
void BM_UpsertUnchanged(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  auto c = v.db.connection();
  for (auto _ : st)
    calendar::upsert_and_cleanup_on(*c, v.events, v.from, v.to, services::calendar_sync::utc_now_text());
}
// From the second pass at the latest every id exists, so the conflict branch runs and writes
// `synced_at` alone. The statement is prepared once, outside the timed loop.
void BM_Floor_BareUpserts(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  auto c = v.db.connection();
  auto up = c->prepare(
      "INSERT INTO external_calendar_events (id, agenda_id, uid, summary, dtstart, dtend, all_day, status, "
      "synced_at, sequence) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'CONFIRMED', ?8, 0) ON CONFLICT(id) DO UPDATE SET "
      "synced_at = excluded.synced_at");
  for (auto _ : st) {
    const std::string now = services::calendar_sync::utc_now_text();
    for (const auto& e : v.events) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset.
      up.reset();
      up.bind(1, std::string_view(e.id)).bind(2, std::string_view(e.agenda_id)).bind(3, std::string_view(e.uid));
      up.bind(4, std::string_view(e.summary)).bind(5, std::string_view(e.dtstart)).bind(6, std::string_view(e.dtend));
      up.bind(7, std::int64_t{e.all_day ? 1 : 0}).bind(8, std::string_view(now));
      up.step();
    }
  }
}

// Every event recomputed against every live session, and the two tables read alone.
void BM_RefreshAllEvents(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  std::vector<std::string> ids;
  for (const auto& e : v.events) ids.push_back(e.id);
  auto c = v.db.connection();
  for (auto _ : st) calendar::refresh_conflicts_for_events(*c, ids);
  st.SetComplexityN(st.range(0));
}
void BM_Floor_ReadBothTables(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  auto c = v.db.connection();
  for (auto _ : st) {
    auto s =
        c->prepare("SELECT id, date_start, duration_min FROM session WHERE status NOT IN ('cancelled', 'no_show')");
    auto e = c->prepare("SELECT id, dtstart, dtend, all_day FROM external_calendar_events");
    benchmark::DoNotOptimize(touch_rows(s, 1) + touch_rows(e, 1));
  }
}

// The session form's check before saving, and the bare SELECT of the timed events.
void BM_CheckSlot(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  // Three days is a whole number of half hours, so subtracting the remainder puts the slot on the
  // same half-hour grid as the events. The 45 minutes are then compared with events of one hour.
  const std::string start = local_start(now_seconds() + 3 * kDay - (now_seconds() % 1800));
  auto c = v.db.connection();
  for (auto _ : st) benchmark::DoNotOptimize(calendar::check_conflicts_for_slot(*c, start, 45));
}
void BM_Floor_SelectTimedEvents(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  auto c = v.db.connection();
  for (auto _ : st) {
    auto e =
        c->prepare("SELECT id, summary, dtstart, dtend, agenda_name FROM external_calendar_events WHERE all_day = 0");
    benchmark::DoNotOptimize(touch_rows(e, 2));
  }
}

// The conflict list at 5,000 rows, and the bare SELECT of the rows.
void prepare_conflicts(Vault& v) {
  auto c = v.db.connection();
  c->exec("DELETE FROM calendar_conflicts");
  c->exec("BEGIN IMMEDIATE;");
  auto ins = c->prepare(
      "INSERT OR IGNORE INTO calendar_conflicts (session_id, external_event_id, created_at, updated_at) "
      "VALUES (?1, ?2, 'x', 'x')");
  for (int i = 0; i < 5000; ++i) {
    ins.reset();
    ins.bind(1, std::int64_t{1 + i % kInWindow}).bind(2, v.events[static_cast<std::size_t>(i) % v.events.size()].id);
    ins.step();
  }
  c->exec("COMMIT;");
}
void BM_ListConflicts5000(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  prepare_conflicts(v);
  auto c = v.db.connection();
  for (auto _ : st) benchmark::DoNotOptimize(calendar::list_conflicts(*c, false));
}
void BM_Floor_SelectConflicts(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  prepare_conflicts(v);
  auto c = v.db.connection();
  for (auto _ : st) {
    auto s = c->prepare("SELECT session_id, external_event_id, ignored FROM calendar_conflicts WHERE ignored = 0");
    benchmark::DoNotOptimize(touch_rows(s, 1));
  }
}

// The export's slots of the window, and its bare SELECT.
void BM_CollectExport(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  auto c = v.db.connection();
  for (auto _ : st) benchmark::DoNotOptimize(services::calendar_export::collect_sessions_for_export(*c));
}
void BM_Floor_SelectExportWindow(benchmark::State& st) {
  Vault& v = vault(static_cast<int>(st.range(0)));
  // Recomputes the window from the present time instead of using the vault's `from` and `to`, with
  // the same offsets of 7 and 90 days.
  const std::int64_t now = now_seconds();
  const std::string lower = utc(now - 7 * kDay);
  const std::string upper = utc(now + 90 * kDay);
  auto c = v.db.connection();
  for (auto _ : st) {
    auto s = c->prepare(
        "SELECT id, date_start, duration_min, status FROM session WHERE date_start >= ?1 AND date_start <= ?2");
    s.bind(1, std::string_view(lower)).bind(2, std::string_view(upper));
    benchmark::DoNotOptimize(touch_rows(s, 1));
  }
}

// Pairs each operation with its floor. The keys and values must match the registered function
// names, as the reporter looks them up by text; an operation absent here gets no ratio.
const std::map<std::string, std::string> kFloors = {
    {"BM_UpsertUnchanged", "BM_Floor_BareUpserts"},      {"BM_RefreshAllEvents", "BM_Floor_ReadBothTables"},
    {"BM_CheckSlot", "BM_Floor_SelectTimedEvents"},      {"BM_ListConflicts5000", "BM_Floor_SelectConflicts"},
    {"BM_CollectExport", "BM_Floor_SelectExportWindow"},
};

// Prints each operation's median as a ratio to its floor's at the same size.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      // With repetitions only the median aggregate is kept; without them no aggregate exists, so
      // the single run stands in for it.
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      const std::string name = run.run_name.str();
      const auto slash = name.find('/');
      // Splits "BM_CheckSlot/500" into the key {"BM_CheckSlot", "500"}, so an operation and its
      // floor meet under the same size. The time is in the unit the benchmark was registered with.
      times_[{name.substr(0, slash), slash == std::string::npos ? "" : name.substr(slash + 1)}] =
          run.GetAdjustedRealTime();
    }
  }
  // Ratios wait until the end because a floor is registered after its operation. An operation at
  // 12 ms over a floor of 3 ms prints 4.0x; a floor filtered out of the run, or with no time,
  // drops the line.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nmedian / floor median at the same number of events\n");
    for (const auto& [key, time] : times_) {
      const auto floor = kFloors.find(key.first);
      if (floor == kFloors.end()) continue;
      const auto base = times_.find({floor->second, key.second});
      if (base == times_.end() || base->second <= 0) continue;
      std::printf("  %-22s %-6s %10.2f ms  %8.1fx\n", key.first.c_str(), key.second.c_str(), time, time / base->second);
    }
  }

 private:
  std::map<std::pair<std::string, std::string>, double> times_;
};

}  // namespace

// Every registration uses milliseconds, which the printed "ms" and the plain division of two times
// rely on.
#define CALENDAR_BENCH(fn) BENCHMARK(fn)->Arg(500)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond)
CALENDAR_BENCH(BM_UpsertUnchanged);
CALENDAR_BENCH(BM_Floor_BareUpserts);
CALENDAR_BENCH(BM_RefreshAllEvents);
CALENDAR_BENCH(BM_Floor_ReadBothTables);
CALENDAR_BENCH(BM_CheckSlot);
CALENDAR_BENCH(BM_Floor_SelectTimedEvents);
// Needs the large pull: 10,000 events give 5,000 distinct pairs, whereas with 500 the pairs would
// repeat after 2,000 rows. It also comes after the other benchmarks on that vault, whose conflicts
// it replaces.
BENCHMARK(BM_ListConflicts5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_SelectConflicts)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CollectExport)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Floor_SelectExportWindow)->Arg(500)->Unit(benchmark::kMillisecond);

// Written out in place of BENCHMARK_MAIN so that the ratio reporter can be passed in.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

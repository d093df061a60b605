// Patient commands (and the patient search) against vaults of 1,000, 5,000 and 20,000 patients with 20 sessions each,
// through the dispatcher as the interface calls them. The baseline is patient_has_portal_space,
// a single-row lookup on the same path, measured in the same run; the fitted complexity shows
// how each list grows with the patient count.
//
// The lists also run against a floor, in turn with the command in every iteration: the same rows
// read by one plain query on a connection of the same vault (each patient's sessions counted
// from its own entries of the session index) and written by the codec, with no pool, log or
// dispatcher in between. "floor_ms" is the floor's mean, "ratio" the command's time over it; the
// first iteration also checks that both give the same value. Seeded vaults are kept beside the benchmark
// executable (TOLVAREK_BENCH_DIR overrides) and reused by later runs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/app_state.h"
#include "bench_vault_cache.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "database/database.h"
#include "services/account/account_service.h"
#include "services/auth_http/authed_http_client.h"
#include "services/patients/patient_query.h"
#include "services/vault/keys/crypto_transport.h"
#include "types/json_writer.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;

namespace {

// seed() puts the first ten sessions of a patient in last year and the rest in this year; the
// quota figures depend on that split.
constexpr int kSessionsPerPatient = 20;

fs::path cache_dir() {
  static const fs::path dir = tolvarek_bench::make_cache_dir("bench-patients-cache");
  return dir;
}

// The kept vaults are opened again with this key, so its value has to stay the same from run to
// run.
db::RawKey bench_key() { return tolvarek_bench::filled_key(0x42); }

// Everything goes in under one transaction, with the statements prepared once and bound again per
// row. The dates follow the calendar year at the time of seeding, because the lists count this
// year's sessions.
void seed(const db::Database& handle, int patients) {
  const int this_year = services::local_calendar_year(std::chrono::system_clock::now());
  auto c = handle.connection();
  c->exec("BEGIN IMMEDIATE;");
  auto p = c->prepare(
      "INSERT INTO patient (legacy_id, first_name, last_name, email, birth_date, created_at, updated_at, "
      "mutuelle_sessions) VALUES (?1, ?2, ?3, ?4, '1980-01-01', '2024-01-01T00:00:00+00:00', "
      "'2024-01-01T00:00:00+00:00', ?5)");
  auto s = c->prepare(
      "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
      "payment_status, billing_status, currency, billed_amount, tariff_amount) "
      "VALUES (?1, ?2, ?3, 50, 'in_person', ?4, ?5, ?6, ?7, 'EUR', ?8, 60)");
  auto n = c->prepare(
      "INSERT INTO session_note (legacy_id, session_id, patient_id, session_date, content_raw, content_hash, "
      "created_at, updated_at) VALUES (?1, ?2, ?3, 1700000000, ?4, 'h', 'c', 'u')");
  const std::string note(300, 'n');
  static const char* kStatus[] = {"completed", "completed", "no_show", "cancelled", "to_do"};
  static const char* kBilling[] = {"pending", "invoiced", "paid"};
  // Counted across all patients, so that the legacy ids of sessions and notes stay distinct.
  std::int64_t session_no = 0;
  for (int i = 0; i < patients; ++i) {
    p.reset();
    p.bind(1, "patient-" + std::to_string(i));
    p.bind(2, "Prenom" + std::to_string(i));
    // 7919 shares no factor with 1,000, 5,000 or 20,000, so each last name is given once, but out
    // of insertion order: with 1,000 patients, i = 1 gets NOM919 and i = 2 gets NOM838. The lists
    // therefore have real sorting to do, and no ties.
    p.bind(3, "NOM" + std::to_string((i * 7919) % patients));
    p.bind(4, "p" + std::to_string(i) + "@example.org");
    // Quotas run from 0 to 12; a patient with 0 falls out of the remaining-quota list at once.
    p.bind(5, static_cast<std::int64_t>(i % 13));
    p.step();
    const std::int64_t patient_id = c->last_insert_rowid();
    for (int k = 0; k < kSessionsPerPatient; ++k, ++session_no) {
      const int year = k < 10 ? this_year - 1 : this_year;
      char date[32];
      // The day stays within 1 to 28, so it exists in every month. This year's sessions, k = 10 to
      // 19, fall in November, December and then January to August.
      std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02dh00", year, 1 + k % 12, 1 + (i + k) % 28, 8 + k % 10);
      s.reset();
      s.bind(1, "session-" + std::to_string(session_no));
      s.bind(2, patient_id);
      s.bind(3, std::string_view(date));
      s.bind(4, std::string_view(k == 0 ? "new_patient" : "follow_up"));
      s.bind(5, std::string_view(kStatus[k % 5]));
      s.bind(6, std::string_view(k % 2 ? "paid" : "unpaid"));
      // Of this year's ten sessions, k = 12, 15 and 18 are pending and the other seven invoiced or
      // paid, so every patient has used 7 of the quota in the year of seeding.
      s.bind(7, std::string_view(kBilling[k % 3]));
      s.bind(8, 60.0 + k % 3 * 10);
      s.step();
      if (k % 2 == 0) {
        // Taken before the note is inserted on the same connection, which would change the last
        // row id.
        const std::int64_t session_id = c->last_insert_rowid();
        n.reset();
        n.bind(1, "note-" + std::to_string(session_no));
        n.bind(2, session_id);
        n.bind(3, patient_id);
        n.bind(4, std::string_view(note));
        n.step();
      }
    }
  }
  c->exec("COMMIT;");
}

struct Vault {
  std::shared_ptr<AppState> state;
  std::unique_ptr<commands::Dispatcher> dispatcher;
  std::int64_t middle_patient = 0;
};

tolvarek_bench::CacheDirApp& app() {
  static tolvarek_bench::CacheDirApp a(cache_dir());
  return a;
}

// One open vault per patient count, kept for the whole process. The returned reference stays valid
// when other sizes are added, since a std::map does not move its elements. If opening or seeding
// throws, nothing is stored and the next call tries again.
Vault& vault(int patients) {
  static std::mutex mutex;
  static std::map<int, Vault> vaults;
  std::lock_guard lock(mutex);
  auto it = vaults.find(patients);
  if (it != vaults.end()) return it->second;

  const fs::path dir = cache_dir() / ("patients-" + std::to_string(patients));
  db::Database handle =
      tolvarek_bench::open_seeded_vault(dir, bench_key(), [patients](const db::Database& h) { seed(h, patients); });
  auto dispatch = tolvarek_bench::dispatch_over(
      dir, handle,
      [](commands::CommandRegistry& registry) {
        commands::register_patient_commands(registry);
        commands::register_search_commands(registry);
      },
      app());
  Vault v;
  v.state = std::move(dispatch.state);
  v.dispatcher = std::move(dispatch.dispatcher);
  // Used as a row id, 500 in the vault of 1,000; the seeded patients are expected to be numbered
  // from 1.
  v.middle_patient = patients / 2;
  return vaults.emplace(patients, std::move(v)).first->second;
}

// Times one command alone. `args` is taken by value, so the patient's id can be added without
// touching the caller's object.
void run_command(benchmark::State& st, const char* name, bool with_patient,
                 nlohmann::json args = nlohmann::json::object()) {
  const int patients = static_cast<int>(st.range(0));
  Vault& v = vault(patients);
  if (with_patient) args["patientId"] = v.middle_patient;
  std::size_t items = 0;
  for (auto _ : st) {
    auto reply = v.dispatcher->run(name, args);
    if (!reply.ok) {
      st.SkipWithError(reply.value.dump().c_str());
      break;
    }
    // An array counts its elements, any other answer counts as one row; the value kept is that of
    // the last iteration.
    items = reply.value.is_array() ? reply.value.size() : 1;
    benchmark::DoNotOptimize(reply);
  }
  st.counters["rows"] = static_cast<double>(items);
  // The size against which Complexity() fits the times of the three vaults.
  st.SetComplexityN(patients);
}

// The list columns: a patient's counts read from its own entries of the session index, the
// quota from those dated in this year's text range ([?1, ?2): the seeded dates are all text).
constexpr const char* kFloorQuota =
    "FROM session s WHERE s.patient_id = p.id AND s.billing_status IN ('invoiced', 'paid') "
    "AND +s.date_start >= ?1 AND +s.date_start < ?2";
// The two-argument MAX is SQLite's scalar one and stops the rest at 0: a quota of 3 with 7 used
// gives 0, not -4. The unary plus on the dates in the quota keeps SQLite from choosing an index
// for them, leaving the search to the patient's id. The text ends inside the WHERE clause, so that
// a further condition can be appended.
const std::string kFloorSelect =
    std::string(
        "SELECT p.id, p.first_name, p.last_name, p.preferred_first_name, p.default_tariff_id, p.email, "
        "p.phone, p.created_at, p.portal_patient_id IS NOT NULL AS has_portal_space, "
        "(SELECT COUNT(*) FROM session s WHERE s.patient_id = p.id) AS session_count, "
        "(SELECT MAX(s.date_start) FROM session s WHERE s.patient_id = p.id) AS last_session_date, "
        "MAX(COALESCE(p.mutuelle_sessions, 0) - (SELECT COUNT(*) ") +
    kFloorQuota + "), 0) AS remaining_mutuelle FROM patient p WHERE p.deleted_at IS NULL ";
constexpr const char* kFloorOrder = " ORDER BY p.last_name, p.first_name";

int this_year() { return services::local_calendar_year(std::chrono::system_clock::now()); }

// Binds the half-open range of the quota. Dates compare as text: "2025" sorts before
// "2025-01-01T08h00" and "2026" after "2025-12-28T17h00", so the bare years enclose the whole
// year.
void bind_years(db::Statement& st) {
  st.bind(1, services::year_text(this_year()));
  st.bind(2, services::year_text(this_year() + 1));
}

// `where` and `pattern` go together: ?3 is bound only when the pattern is not empty, and a ?3 left
// unbound would be NULL and match nothing. The column order of kFloorSelect has to suit
// read_patient_list, which reads the rows.
nlohmann::ordered_json floor_list(db::Connection& c, const std::string& where, const std::string& pattern) {
  auto st = c.prepare(kFloorSelect + where + kFloorOrder);
  bind_years(st);
  if (!pattern.empty()) st.bind(3, pattern);
  return tolvarek_types::json::write(services::read_patient_list(st));
}

nlohmann::ordered_json floor_all(db::Connection& c) { return floor_list(c, "", ""); }

// The outer parentheses matter: AND binds tighter than OR, so without them deleted patients could
// match through the later names. All five tests share the one ?3. normalize_search is not a SQLite
// built-in and has to be registered on the connection used.
nlohmann::ordered_json floor_search(db::Connection& c, std::string_view text) {
  return floor_list(c,
                    "AND (normalize_search(p.first_name) LIKE ?3 ESCAPE '\\' "
                    "OR normalize_search(p.last_name) LIKE ?3 ESCAPE '\\' "
                    "OR normalize_search(COALESCE(p.preferred_first_name, '')) LIKE ?3 ESCAPE '\\' "
                    "OR normalize_search(p.first_name || ' ' || p.last_name) LIKE ?3 ESCAPE '\\' "
                    "OR normalize_search(p.last_name || ' ' || p.first_name) LIKE ?3 ESCAPE '\\')",
                    services::patient_name_pattern(text));
}

// The inner query counts the year's use and the outer one keeps those with something left. With 7
// used, a quota of 10 is listed with 3 remaining, while a quota of 7 fails 7 < 7 and is dropped. A
// NULL quota fails the test against 0.
nlohmann::ordered_json floor_remaining(db::Connection& c) {
  auto st = c.prepare(std::string("SELECT * FROM (SELECT p.id, p.first_name, p.last_name, p.preferred_first_name, "
                                  "p.email, p.mutuelle_sessions, (SELECT COUNT(*) ") +
                      kFloorQuota +
                      ") AS used FROM patient p WHERE p.deleted_at IS NULL AND p.mutuelle_sessions > 0) "
                      "WHERE used < mutuelle_sessions ORDER BY last_name, first_name");
  bind_years(st);
  std::vector<tolvarek_types::PatientMutuelleItem> rows;
  while (st.step()) {
    tolvarek_types::PatientMutuelleItem item;
    item.id = st.column_int64(0);
    item.first_name = st.column_text(1);
    item.last_name = st.column_text(2);
    // A NULL leaves the optional field unset instead of holding an empty text; the seeded patients
    // all have a NULL preferred name.
    if (!st.column_is_null(3)) item.preferred_first_name = st.column_text(3);
    if (!st.column_is_null(4)) item.email = st.column_text(4);
    item.mutuelle_sessions = st.column_int64(5);
    item.invoiced_this_year = st.column_int64(6);
    item.remaining_sessions = item.mutuelle_sessions - item.invoiced_this_year;
    rows.push_back(std::move(item));
  }
  return tolvarek_types::json::write(rows);
}

// The command and its floor in turn, each iteration; the iteration time is the command's.
template <typename Floor>
void run_against_floor(benchmark::State& st, const char* name, nlohmann::json args, Floor floor) {
  using clock = std::chrono::steady_clock;
  const int patients = static_cast<int>(st.range(0));
  Vault& v = vault(patients);
  // The connection is taken once and held through the loop, so the floor's times contain no wait
  // for one.
  db::Database db = tolvarek_desktop::lease_unlocked_vault(*v.state).value().db;
  auto conn = db.connection();
  double floor_s = 0, command_s = 0;
  std::size_t items = 0;
  bool checked = false;
  for (auto _ : st) {
    auto t0 = clock::now();
    nlohmann::ordered_json expected = floor(*conn);
    auto t1 = clock::now();
    auto reply = v.dispatcher->run(name, args);
    // Both spans are closed before the reply is checked or compared, so those checks enter neither
    // time.
    auto t2 = clock::now();
    if (!reply.ok) {
      st.SkipWithError(reply.value.dump().c_str());
      return;
    }
    if (!checked) {
      checked = true;
      // Array elements are compared in order, so the same rows sorted differently also fail. Once
      // is enough, as these commands and the data are the same in every iteration.
      if (reply.value != expected) {
        st.SkipWithError("the command and the floor give different values");
        return;
      }
    }
    items = reply.value.size();
    floor_s += std::chrono::duration<double>(t1 - t0).count();
    command_s += std::chrono::duration<double>(t2 - t1).count();
    // Only the command's span is reported; the floor's reaches the output through the counters
    // below.
    st.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  st.counters["rows"] = static_cast<double>(items);
  st.counters["floor_ms"] = floor_s * 1000 / static_cast<double>(st.iterations());
  st.counters["ratio"] = floor_s > 0 ? command_s / floor_s : 0;
  st.SetComplexityN(patients);
}

// The braces make a null JSON value here, whereas run_command passes an empty object when no
// arguments are given.
void BM_Floor_GetAllPatients(benchmark::State& st) { run_against_floor(st, "get_all_patients", {}, floor_all); }
// The query and the floor's text have to be the same, or the first comparison stops the case.
// Counting a match anywhere in a name, 1,000 patients give 22 rows: Prenom12 and Prenom120 to 129,
// and the same eleven numbers after NOM, which belong to other patients.
void BM_Floor_SearchSelective(benchmark::State& st) {
  run_against_floor(st, "search_patients", {{"query", "nom12"}},
                    [](db::Connection& c) { return floor_search(c, "nom12"); });
}
// The seeded names hold a plain "e", in Prenom, so this returns the full list only if the accent
// is folded in the pattern.
void BM_Floor_SearchOneLetter(benchmark::State& st) {
  run_against_floor(st, "search_patients", {{"query", "é"}}, [](db::Connection& c) { return floor_search(c, "é"); });
}
void BM_Floor_RemainingMutuelle(benchmark::State& st) {
  run_against_floor(st, "get_patients_with_remaining_mutuelle", {}, floor_remaining);
}

void BM_Baseline_PortalFlag(benchmark::State& st) { run_command(st, "patient_has_portal_space", true); }
void BM_GetAllPatients(benchmark::State& st) { run_command(st, "get_all_patients", false); }
// A selective text (about one patient in ten carries "12" in a name) and one letter that every
// patient's names contain, the longest answer.
void BM_SearchPatients_Selective(benchmark::State& st) {
  run_command(st, "search_patients", false, {{"query", "nom12"}});
}
void BM_SearchPatients_OneLetter(benchmark::State& st) { run_command(st, "search_patients", false, {{"query", "é"}}); }
void BM_RemainingMutuelle(benchmark::State& st) { run_command(st, "get_patients_with_remaining_mutuelle", false); }
// This and the billing summary concern one patient with 20 sessions whatever the vault's size, so
// growth across the sizes comes from the rest of the vault.
void BM_SessionTimeline(benchmark::State& st) { run_command(st, "get_patient_session_timeline", true); }
void BM_BillingSummary(benchmark::State& st) { run_command(st, "get_patient_billing_summary", true); }

// Begins with Arg, as it is written after an arrow. The first benchmark to ask for a size opens
// its vault, and seeds it if needed, before its timed loop.
#define PATIENT_SIZES Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_Baseline_PortalFlag)->PATIENT_SIZES->Complexity();
BENCHMARK(BM_GetAllPatients)->PATIENT_SIZES->Complexity();
BENCHMARK(BM_SearchPatients_Selective)->PATIENT_SIZES->Complexity();
BENCHMARK(BM_SearchPatients_OneLetter)->PATIENT_SIZES->Complexity();
BENCHMARK(BM_RemainingMutuelle)->PATIENT_SIZES->Complexity();
BENCHMARK(BM_SessionTimeline)->PATIENT_SIZES->Complexity();
BENCHMARK(BM_BillingSummary)->PATIENT_SIZES->Complexity();
// Manual time is what makes the benchmark use the spans given to SetIterationTime; with real time
// the floor's query would be counted too.
#define FLOOR_SIZES Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseManualTime()
BENCHMARK(BM_Floor_GetAllPatients)->FLOOR_SIZES;
BENCHMARK(BM_Floor_SearchSelective)->FLOOR_SIZES;
BENCHMARK(BM_Floor_SearchOneLetter)->FLOOR_SIZES;
BENCHMARK(BM_Floor_RemainingMutuelle)->FLOOR_SIZES;

}  // namespace

BENCHMARK_MAIN();

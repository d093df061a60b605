// The CSV imports over a seeded vault (2,000 patients, 50,000 sessions, 200 tariffs; the bank
// scan also over 10,000 sessions, to show a row's cost does not follow the vault's size).
// Appointment imports of 1k, 10k and 50k rows over 500 patients, each on a fresh copy of the
// vault; the floor, measured in the same run, inserts the same patients, sessions and mappings by
// prepared statements in one transaction. `x_floor` is a figure's time over its floor's; rows_per_s
// is the import's rate. Bank: 5,000 payments, scanned and imported; the import's floor marks the
// same sessions paid by id in one transaction. Seeded vaults live beside the executable
// (TOLVAREK_BENCH_DIR overrides).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench_vault_cache.h"
#include "crypto/uuid.h"
#include "database/database.h"
#include "database/transaction.h"
#include "services/imports/doctolib/doctolib_import.h"
#include "services/imports/transactions/transaction_import.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;
namespace dl = services::doctolib_import;
namespace tx = services::transaction_import;

namespace {

// seed() and bank_export() both work from this count: session i belongs to patient row 1 + i %
// 2000, whose names end in i % 2000. If the two stopped agreeing, payments would name the wrong
// patient.
constexpr int kPatients = 2000;
constexpr int kTariffs = 200;
constexpr int kImportPatients = 500;
constexpr int kPayments = 5000;

fs::path cache_dir() {
  static const fs::path dir = tolvarek_bench::make_cache_dir("bench-imports-cache");
  return dir;
}
// The key is fixed, since a vault seeded by one run is opened again by the next.
const db::RawKey& key() {
  static const db::RawKey k = tolvarek_bench::filled_key(0x3c);
  return k;
}

// Fixed arithmetic, so an index gives the same text in seed() and in bank_export(). Days stop at
// 28 and are valid in every month. Session 4321 gives year 2015 + 1, month 1 + 14 % 12 = 3, day 1
// + 432 % 28 = 13, hour 8 + 1 and minute 30247 % 60 = 7: 2016-03-13T09h07.
std::string session_start(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02dh%02d", 2015 + (i / 4000) % 10, 1 + (i / 300) % 12,
                1 + (i / 10) % 28, 8 + i % 10, (i * 7) % 60);
  return buf;
}

// Tariffs and patients go in before the sessions, which refer to them by row number: patient_id 1
// + i % kPatients and tariff_id 1 count on a new vault numbering its rows from 1 in insertion
// order. The sessions' 30 and 3000 are the amounts of the first tariff added.
void seed(const db::Database& handle, int sessions) {
  auto c = handle.connection();
  tolvarek_bench::VaultSeeder seeder(*c);
  for (int i = 0; i < kTariffs; ++i) {
    seeder.add(tolvarek_bench::SeedTariff{"tariff-" + crypto::random_uuid_v4(), "Tarif " + std::to_string(i), 30.0 + i,
                                          3000 + 100 * i, "EUR", false, "then"});
  }
  for (int i = 0; i < kPatients; ++i) {
    seeder.add(tolvarek_bench::SeedPatient{"patient-" + crypto::random_uuid_v4(), "Prénom" + std::to_string(i),
                                           "NOM" + std::to_string(i), std::nullopt, "then"});
  }
  for (int i = 0; i < sessions; ++i) {
    seeder.add(tolvarek_bench::SeedSession{.legacy_id = "session-" + crypto::random_uuid_v4(),
                                           .patient_id = 1 + i % kPatients,
                                           .date_start = session_start(i),
                                           .duration_min = 45,
                                           .billing_status = "pending",
                                           .tariff_id = 1,
                                           .tariff_amount = 30,
                                           .tariff_amount_minor = 3000});
  }
  seeder.commit();
}

// The seeded vault of `sessions` sessions, built once and kept.
fs::path seeded(int sessions) {
  // The marker `complete` alone decides whether the vault is built. After a change to seed() the
  // kept folder has to be removed, or the old rows go on being measured.
  const fs::path dir = cache_dir() / ("seeded-" + std::to_string(sessions));
  if (!fs::exists(dir / "complete")) {
    tolvarek_bench::open_seeded_vault(dir, key(), [sessions](const db::Database& handle) {
      seed(handle, sessions);
      // The checkpoint moves the write-ahead log into the database file, because fresh_copy()
      // copies that file alone and would miss rows still in the log. ANALYZE stores the planner's
      // statistics in the same file, so the copies have them too.
      handle.connection()->exec("PRAGMA wal_checkpoint(TRUNCATE); ANALYZE;");
    });
  }
  return dir / "vandrelix.db3";
}

// A fresh copy of the seeded vault, opened.
db::Database fresh_copy(int sessions) {
  // One work folder serves the copies in turn. Emptying it first also removes any side files
  // SQLite left beside the previous copy, which must not meet the new database file.
  const fs::path work = cache_dir() / "work";
  fs::remove_all(work);
  fs::create_directories(work);
  fs::copy_file(seeded(sessions), work / "vandrelix.db3");
  db::Database handle = db::Database::open((work / "vandrelix.db3").string(), key());
  handle.run_migrations();
  return handle;
}

std::string appointment_export(int rows) {
  std::string csv = "ID;Date de début;Début;Durée;Agenda;Motif;Statut;ID patient;Nom;Prénom;Email\n";
  for (int i = 0; i < rows; ++i) {
    // Patients come round every 500 rows: 1,000 rows name each one twice, 50,000 rows a hundred
    // times, while the ids rdv-i stay distinct. Row 1234 starts rdv-1234;09/07/2010;12h22 and
    // belongs to DP234.
    const int p = i % kImportPatients;
    char line[256];
    std::snprintf(line, sizeof line,
                  "rdv-%d;%02d/%02d/%04d;%02dh%02d;45;Cabinet;Suivi;Honoré;DP%d;lefèvre%d;jean%d;j%d@example.org\n", i,
                  1 + (i / 7) % 28, 1 + (i / 200) % 12, 2010 + (i / 2400) % 14, 8 + i % 10, (i * 13) % 60, p, p, p, p);
    csv += line;
  }
  return csv;
}

// Every repetition's floor time by export size; a figure's ratio is taken to their median.
std::map<int, std::vector<double>>& floors() {
  static std::map<int, std::vector<double>> f;
  return f;
}
// Takes its vector by value, so sorting leaves the caller's samples as they were. An even count
// gives the upper of the two middle values, and no samples give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One timed run of `body(handle, prepared)` per iteration on a fresh copy; the copy and
// `prepared = setup(handle)` are made with the clock stopped. Answers the last run's seconds.
template <typename Setup, typename Body>
double on_fresh_copies(benchmark::State& st, int sessions, Setup setup, Body body) {
  double seconds = 0;
  for (auto _ : st) {
    st.PauseTiming();
    auto handle = fresh_copy(sessions);
    auto prepared = setup(handle);
    st.ResumeTiming();
    // The body is timed by hand and the result passed to SetIterationTime, which is what
    // UseManualTime reports. The reading is taken before `prepared` and `handle` go out of scope,
    // so their release is not counted; that of a connection or transaction opened inside the body
    // is.
    const auto start = std::chrono::steady_clock::now();
    body(handle, prepared);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    st.SetIterationTime(seconds);
  }
  return seconds;
}
template <typename Body>
double on_fresh_copies(benchmark::State& st, int sessions, Body body) {
  return on_fresh_copies(
      st, sessions, [](const db::Database&) { return 0; }, [&](const db::Database& handle, int) { body(handle); });
}

void BM_Floor_AppointmentInserts(benchmark::State& st) {
  const int rows = static_cast<int>(st.range(0));
  const double seconds = on_fresh_copies(st, 50000, [&](const db::Database& handle) {
    auto c = handle.connection();
    db::Transaction t(*c);
    auto patient = c->prepare(
        "INSERT INTO patient (legacy_id, first_name, last_name, email, mutuelle_sessions, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, 0, 'now', 'now')");
    auto mapping = c->prepare(
        "INSERT INTO external_mapping (legacy_id, local_id, external_id, source, entity_type, created_at) "
        "VALUES (?1, ?2, ?3, 'doctolib', ?4, 'now')");
    auto session = c->prepare(
        "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
        "payment_status, "
        "tariff_id, tariff_amount, tariff_amount_minor, currency, billing_status, created_at, updated_at, agenda_id) "
        "VALUES (?1, ?2, ?3, 45, 'in_person', 'follow_up', 'completed', 'paid', 1, 30, 3000, 'EUR', 'pending', 'now', "
        "'now', 'Cabinet')");
    // The row just inserted mapped to its export id.
    const auto map_last = [&](const std::string& external_id, std::string_view entity_type) {
      // last_insert_rowid() is read before the mapping's own insert replaces it. Both texts are
      // named variables because they are bound as views, which have to stay valid until step() has
      // run.
      const std::string m = crypto::random_uuid_v4(), local = std::to_string(c->last_insert_rowid());
      mapping.reset();
      mapping.bind(1, std::string_view(m))
          .bind(2, std::string_view(local))
          .bind(3, std::string_view(external_id))
          .bind(4, entity_type);
      mapping.step();
    };
    std::vector<std::int64_t> ids;
    for (int p = 0; p < kImportPatients; ++p) {
      const std::string id = crypto::random_uuid_v4(), first = "Jean" + std::to_string(p),
                        last = "LEFÈVRE" + std::to_string(p);
      patient.reset();
      patient.bind(1, std::string_view(id))
          .bind(2, std::string_view(first))
          .bind(3, std::string_view(last))
          .bind(4, "x@y");
      patient.step();
      // The patient's row number is taken before map_last(), whose insert would change it.
      // Sessions then pick from this list, so row i goes to patient i % 500 as in the export.
      ids.push_back(c->last_insert_rowid());
      map_last("DP" + std::to_string(p), "patient");
    }
    for (int i = 0; i < rows; ++i) {
      const std::string id = crypto::random_uuid_v4(), start_text = session_start(i + 7);
      session.reset();
      session.bind(1, std::string_view(id)).bind(2, ids[i % kImportPatients]).bind(3, std::string_view(start_text));
      session.step();
      map_last("rdv-" + std::to_string(i), "session");
    }
    // The commit falls inside the clock, so the floor also pays for writing the transaction out.
    t.commit();
  });
  floors()[rows].push_back(seconds);
  st.counters["rows_per_s"] = rows / seconds;
}

void BM_AppointmentImport(benchmark::State& st) {
  const int rows = static_cast<int>(st.range(0));
  const std::string csv = appointment_export(rows);
  const double seconds = on_fresh_copies(st, 50000, [&](const db::Database& handle) {
    auto c = handle.connection();
    dl::DoctolibImportOptions options{"skip", "bench", 1, 2, 3, true};
    auto out = dl::doctolib_import_csv_internal(*c, csv, options, {});
    // An import that skipped rows would look fast, so anything but one insert per exported row
    // turns the figure into an error.
    if (!out || out.value().inserted_rows != static_cast<std::uint64_t>(rows)) {
      st.SkipWithError(out ? "rows not inserted" : out.error().message().c_str());
    }
  });
  st.counters["rows_per_s"] = rows / seconds;
  // The floor may not have run, for example under --benchmark_filter; then no ratio is given.
  if (auto f = floors().find(rows); f != floors().end()) st.counters["x_floor"] = seconds / median(f->second);
}

// 5,000 payments on seeded sessions, spread over the whole vault.
std::string bank_export(int sessions) {
  std::string csv = "Date;Type;Patient;Agenda;Montant\n";
  for (int k = 0; k < kPayments; ++k) {
    // 7919 is prime and shares no factor with 10,000 or 50,000, so the 5,000 payments fall on
    // 5,000 different sessions. For k = 7 over 50,000 sessions, 55433 % 50000 = 5433, which starts
    // at 2016-07-12T11h51 and belongs to patient 1433: the line is 12/07/2016;Paiement;Prénom1433
    // NOM1433;Cabinet;37,00 €.
    const int i = static_cast<int>((static_cast<long long>(k) * 7919) % sessions);
    const std::string start = session_start(i);
    const int p = i % kPatients;
    char line[160];
    std::snprintf(line, sizeof line, "%.2s/%.2s/%.4s;Paiement;Prénom%d NOM%d;Cabinet;%d,00 €\n", start.c_str() + 8,
                  start.c_str() + 5, start.c_str(), p, p, 30 + k % 250);
    csv += line;
  }
  return csv;
}

void BM_BankScan(benchmark::State& st) {
  const int sessions = static_cast<int>(st.range(0));
  static std::map<int, db::Database> opened;
  // The library may call this function several times, so the open vault is kept per size. The test
  // comes before emplace because the argument is evaluated even when the key exists, and
  // fresh_copy() would then wipe the work folder under a vault in use.
  if (!opened.contains(sessions)) opened.emplace(sessions, fresh_copy(sessions));
  const std::string csv = bank_export(sessions);
  for (auto _ : st) {
    auto c = opened.at(sessions).connection();
    auto scan = tx::scan_transaction_csv(*c, csv);
    if (!scan || scan.value().payment_rows != kPayments) st.SkipWithError("scan failed");
    benchmark::DoNotOptimize(scan);
  }
  // Time divided by rows and iterations, held in seconds: a pass of 10 ms gives 0.010 / 5000 =
  // 2e-06, or 2 µs a row.
  st.counters["us_per_row"] =
      benchmark::Counter(kPayments, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::vector<double>& bank_floor() {
  static std::vector<double> f;
  return f;
}

void BM_Floor_BankUpdates(benchmark::State& st) {
  const std::string csv = bank_export(50000);
  const double seconds = on_fresh_copies(
      st, 50000,
      // The ids to update, found outside the clock.
      [&](const db::Database& handle) { return tx::scan_transaction_csv(*handle.connection(), csv); },
      [&](const db::Database& handle, const auto& scan) {
        auto c = handle.connection();
        db::Transaction t(*c);
        auto up =
            c->prepare("UPDATE session SET payment_status = 'paid', tariff_id = ?1, updated_at = 'now' WHERE id = ?2");
        for (const auto& row : scan.value().rows) {
          // Payments the scan could not tie to a session have no id to update.
          if (!row.matched_session_id) continue;
          up.reset();
          up.bind(1, std::int64_t{1}).bind(2, *row.matched_session_id);
          up.step();
        }
        t.commit();
      });
  bank_floor().push_back(seconds);
}

void BM_BankImport(benchmark::State& st) {
  const std::string csv = bank_export(50000);
  const double seconds = on_fresh_copies(st, 50000, [&](const db::Database& handle) {
    auto c = handle.connection();
    auto out = tx::import_transaction_csv(*c, csv, {});
    if (!out) st.SkipWithError(out.error().message().c_str());
  });
  if (!bank_floor().empty()) st.counters["x_floor"] = seconds / median(bank_floor());
}

// Benchmarks run in registration order by default, so each floor stands before the import that
// divides by it. Iterations(1) limits a repetition to one vault copy, and three repetitions give
// the median a true middle value.
BENCHMARK(BM_Floor_AppointmentInserts)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppointmentImport)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BankScan)->Arg(10000)->Arg(50000)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor_BankUpdates)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BankImport)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

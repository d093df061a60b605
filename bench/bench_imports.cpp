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
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_vault_cache.h"
#include "crypto/uuid.h"
#include "database/database.h"
#include "database/transaction.h"
#include "services/doctolib_import/doctolib_import.h"
#include "services/transaction_import/transaction_import.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;
namespace dl = services::doctolib_import;
namespace tx = services::transaction_import;

namespace {

constexpr int kPatients = 2000;
constexpr int kTariffs = 200;
constexpr int kImportPatients = 500;
constexpr int kPayments = 5000;

fs::path cache_dir() {
  static const fs::path dir = tolvarek_bench::make_cache_dir("bench-imports-cache");
  return dir;
}
const db::RawKey& key() {
  static const db::RawKey k = tolvarek_bench::filled_key(0x3c);
  return k;
}

std::string session_start(int i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02dh%02d", 2015 + (i / 4000) % 10, 1 + (i / 300) % 12,
                1 + (i / 10) % 28, 8 + i % 10, (i * 7) % 60);
  return buf;
}

void seed(const db::Database& handle, int sessions) {
  auto c = handle.connection();
  db::Transaction t(*c);
  auto tariff = c->prepare(
      "INSERT INTO tariff (legacy_id, label, amount, amount_minor, currency, is_active, created_at) "
      "VALUES (?1, ?2, ?3, ?4, 'EUR', 1, 'then')");
  for (int i = 0; i < kTariffs; ++i) {
    const std::string id = "tariff-" + crypto::random_uuid_v4();
    const std::string label = "Tarif " + std::to_string(i);
    tariff.reset();
    tariff.bind(1, std::string_view(id))
        .bind(2, std::string_view(label))
        .bind(3, 30.0 + i)
        .bind(4, std::int64_t{3000 + 100 * i});
    tariff.step();
  }
  auto patient = c->prepare(
      "INSERT INTO patient (legacy_id, first_name, last_name, created_at, updated_at) VALUES (?1, ?2, ?3, 'then', "
      "'then')");
  for (int i = 0; i < kPatients; ++i) {
    const std::string id = "patient-" + crypto::random_uuid_v4();
    const std::string first = "Prénom" + std::to_string(i), last = "NOM" + std::to_string(i);
    patient.reset();
    patient.bind(1, std::string_view(id)).bind(2, std::string_view(first)).bind(3, std::string_view(last));
    patient.step();
  }
  auto session = c->prepare(
      "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, payment_status, "
      "billing_status, tariff_id, tariff_amount, tariff_amount_minor) "
      "VALUES (?1, ?2, ?3, 45, 'in_person', 'follow_up', 'completed', 'unpaid', 'pending', 1, 30, 3000)");
  for (int i = 0; i < sessions; ++i) {
    const std::string id = "session-" + crypto::random_uuid_v4();
    const std::string start = session_start(i);
    session.reset();
    session.bind(1, std::string_view(id)).bind(2, std::int64_t{1 + i % kPatients}).bind(3, std::string_view(start));
    session.step();
  }
  t.commit();
}

// The seeded vault of `sessions` sessions, built once and kept.
fs::path seeded(int sessions) {
  const fs::path dir = cache_dir() / ("seeded-" + std::to_string(sessions));
  const fs::path file = dir / "vandrelix.db3";
  if (!fs::exists(dir / "complete")) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
      db::Database handle = db::Database::open(file.string(), key());
      handle.run_migrations();
      seed(handle, sessions);
      handle.connection()->exec("PRAGMA wal_checkpoint(TRUNCATE); ANALYZE;");
    }
    std::ofstream((dir / "complete").string()).put('\n');
  }
  return file;
}

// A fresh copy of the seeded vault, opened.
db::Database fresh_copy(int sessions) {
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
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One timed run per iteration on a fresh copy; the copy is made with the clock stopped.
template <typename Body>
void on_fresh_copies(benchmark::State& st, int sessions, Body body) {
  for (auto _ : st) {
    st.PauseTiming();
    auto handle = fresh_copy(sessions);
    st.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    body(handle);
    st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_Floor_AppointmentInserts(benchmark::State& st) {
  const int rows = static_cast<int>(st.range(0));
  double seconds = 0;
  on_fresh_copies(st, 50000, [&](const db::Database& handle) {
    const auto start = std::chrono::steady_clock::now();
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
      ids.push_back(c->last_insert_rowid());
      const std::string m = crypto::random_uuid_v4(), local = std::to_string(ids.back()),
                        ext = "DP" + std::to_string(p);
      mapping.reset();
      mapping.bind(1, std::string_view(m))
          .bind(2, std::string_view(local))
          .bind(3, std::string_view(ext))
          .bind(4, "patient");
      mapping.step();
    }
    for (int i = 0; i < rows; ++i) {
      const std::string id = crypto::random_uuid_v4(), start_text = session_start(i + 7);
      session.reset();
      session.bind(1, std::string_view(id)).bind(2, ids[i % kImportPatients]).bind(3, std::string_view(start_text));
      session.step();
      const std::string m = crypto::random_uuid_v4(), local = std::to_string(c->last_insert_rowid()),
                        ext = "rdv-" + std::to_string(i);
      mapping.reset();
      mapping.bind(1, std::string_view(m))
          .bind(2, std::string_view(local))
          .bind(3, std::string_view(ext))
          .bind(4, "session");
      mapping.step();
    }
    t.commit();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  floors()[rows].push_back(seconds);
  st.counters["rows_per_s"] = rows / seconds;
}

void BM_AppointmentImport(benchmark::State& st) {
  const int rows = static_cast<int>(st.range(0));
  const std::string csv = appointment_export(rows);
  double seconds = 0;
  on_fresh_copies(st, 50000, [&](const db::Database& handle) {
    const auto start = std::chrono::steady_clock::now();
    auto c = handle.connection();
    dl::DoctolibImportOptions options{"skip", "bench", 1, 2, 3, true};
    auto out = dl::doctolib_import_csv_internal(*c, csv, options, {});
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!out || out.value().inserted_rows != static_cast<std::uint64_t>(rows)) {
      st.SkipWithError(out ? "rows not inserted" : out.error().message().c_str());
    }
  });
  st.counters["rows_per_s"] = rows / seconds;
  if (auto f = floors().find(rows); f != floors().end()) st.counters["x_floor"] = seconds / median(f->second);
}

// 5,000 payments on seeded sessions, spread over the whole vault.
std::string bank_export(int sessions) {
  std::string csv = "Date;Type;Patient;Agenda;Montant\n";
  for (int k = 0; k < kPayments; ++k) {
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
  if (!opened.contains(sessions)) opened.emplace(sessions, fresh_copy(sessions));
  const std::string csv = bank_export(sessions);
  for (auto _ : st) {
    auto c = opened.at(sessions).connection();
    auto scan = tx::scan_transaction_csv(*c, csv);
    if (!scan || scan.value().payment_rows != kPayments) st.SkipWithError("scan failed");
    benchmark::DoNotOptimize(scan);
  }
  st.counters["us_per_row"] =
      benchmark::Counter(kPayments, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

std::vector<double>& bank_floor() {
  static std::vector<double> f;
  return f;
}

void BM_Floor_BankUpdates(benchmark::State& st) {
  const std::string csv = bank_export(50000);
  double seconds = 0;
  on_fresh_copies(st, 50000, [&](const db::Database& handle) {
    auto c = handle.connection();
    auto scan = tx::scan_transaction_csv(*c, csv);  // the ids to update, outside the clock
    const auto start = std::chrono::steady_clock::now();
    db::Transaction t(*c);
    auto up =
        c->prepare("UPDATE session SET payment_status = 'paid', tariff_id = ?1, updated_at = 'now' WHERE id = ?2");
    for (const auto& row : scan.value().rows) {
      if (!row.matched_session_id) continue;
      up.reset();
      up.bind(1, std::int64_t{1}).bind(2, *row.matched_session_id);
      up.step();
    }
    t.commit();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  bank_floor().push_back(seconds);
}

void BM_BankImport(benchmark::State& st) {
  const std::string csv = bank_export(50000);
  double seconds = 0;
  on_fresh_copies(st, 50000, [&](const db::Database& handle) {
    const auto start = std::chrono::steady_clock::now();
    auto c = handle.connection();
    auto out = tx::import_transaction_csv(*c, csv, {});
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!out) st.SkipWithError(out.error().message().c_str());
  });
  if (!bank_floor().empty()) st.counters["x_floor"] = seconds / median(bank_floor());
}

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

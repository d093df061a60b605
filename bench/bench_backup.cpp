// Backups of a large vault (5,000 patients, 100,000 sessions with notes) with 0 and 200 MB of
// incompressible invoices (1 GB with TOLVAREK_BENCH_LARGE=1): `write_full_tkbackup` and
// `restore_full_backup` against floors measured in the same run, `VACUUM INTO` plus
// `tar -c | zstd -3` for the backup, `zstd -d | tar -x` plus one integrity check for the restore.
// Peak RSS is reported as a counter (the process's high-water mark, in MB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "bench_vault_cache.h"
#include "database/key_files/mkw_file.h"
#include "database/master_key.h"
#include "services/backup/artifact.h"
#include "services/backup/restore.h"
#include "services/backup/temp_dir.h"
#include "services/backup/tkbackup.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;
namespace backup = services::backup;

namespace {

constexpr int kPatients = 5000;
constexpr int kSessions = 100000;
constexpr const char* kPassword = "bench backup password";

fs::path cache() {
  static fs::path dir = tolvarek_bench::make_cache_dir("backup");
  return dir;
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The seeded vault, kept between runs.
fs::path vault() {
  fs::path db = cache() / "vault" / "vandrelix.db3";
  if (fs::exists(cache() / "vault" / "complete")) return db;
  fs::remove_all(cache() / "vault");
  fs::create_directories(db.parent_path());
  db::MasterKey key(tolvarek_bench::filled_key(0x42));
  db::save_master_key(db, key, kPassword);
  auto handle = db::Database::from_master_key(db.string(), db::MasterKey(key));
  auto c = handle.connection();
  c->exec("BEGIN IMMEDIATE;");
  {
    auto st = c->prepare(
        "INSERT INTO patient (legacy_id, first_name, last_name, email, birth_date, created_at, mutuelle_sessions) "
        "VALUES (?1, ?2, ?3, ?4, '1980-01-01', '2024-01-01T00:00:00+00:00', 4)");
    for (int i = 0; i < kPatients; ++i) {
      st.reset();
      st.bind(1, "patient-" + std::to_string(i));
      st.bind(2, "Prénom" + std::to_string(i));
      st.bind(3, "Nom" + std::to_string(i % 977));
      st.bind(4, "p" + std::to_string(i) + "@example.org");
      st.step();
    }
    auto s = c->prepare(
        "INSERT INTO session (legacy_id, patient_id, date_start, duration_min, modality, motive, status, "
        "payment_status, tariff_id, billing_status, currency, tariff_amount, tariff_amount_minor) "
        "VALUES (?1, ?2, '2024-03-01T10h00', 50, 'in_person', 'follow_up', 'completed', 'paid', 1, 'pending', "
        "'EUR', 60, 6000)");
    auto n = c->prepare(
        "INSERT INTO session_note (legacy_id, session_id, patient_id, session_date, content_raw, content_hash, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, 1700000000, ?4, 'h', 'c', 'u')");
    std::string text(400, 'n');
    for (int i = 0; i < kSessions; ++i) {
      std::int64_t patient = 1 + i % kPatients;
      s.reset();
      s.bind(1, "session-" + std::to_string(i));
      s.bind(2, patient);
      s.step();
      std::int64_t session_id = c->last_insert_rowid();
      n.reset();
      n.bind(1, "note-" + std::to_string(i));
      n.bind(2, session_id);
      n.bind(3, patient);
      n.bind(4, std::string_view(text));
      n.step();
    }
  }
  c->exec("COMMIT;");
  std::ofstream(cache() / "vault" / "complete").put('\n');
  return db;
}

// A home folder with `mb` megabytes of random invoice files (4 MB each).
fs::path home_with_invoices(int mb) {
  fs::path home = cache() / ("home-" + std::to_string(mb));
  if (fs::exists(home / "complete")) return home;
  fs::remove_all(home);
  fs::create_directories(home / "invoices" / "2024");
  std::mt19937_64 rng(mb);
  std::vector<std::uint64_t> chunk((4 << 20) / 8);
  for (int i = 0; i < mb / 4; ++i) {
    for (auto& w : chunk) w = rng();
    std::ofstream out(home / "invoices" / "2024" / ("fact_" + std::to_string(i) + ".pdf"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 8));
  }
  std::ofstream(home / "complete").put('\n');
  return home;
}

backup::BackupSources sources(const db::Database& db, const fs::path& home) {
  backup::BackupSources s;
  s.open_vault = [db]() { return std::optional<db::Database>(db); };
  s.db_path = db.path();
  s.home_dir = home;
  s.config_dir = cache() / "config";
  s.app_version = "bench";
  return s;
}

int run(const std::string& command) { return std::system(command.c_str()); }

void BM_WriteFullTkbackup(benchmark::State& st) {
  auto db = db::Database::from_master_key(vault().string(), db::MasterKey(tolvarek_bench::filled_key(0x42)));
  const fs::path home = home_with_invoices(static_cast<int>(st.range(0)));
  const fs::path out = cache() / "out";
  for (auto _ : st) {
    fs::remove_all(out);
    auto written = backup::write_full_tkbackup(sources(db, home), out, 1);
    benchmark::DoNotOptimize(written.size);
  }
  st.counters["peak_rss_mb"] = peak_rss_mb();
}

// The floor: the same snapshot and files through the command-line tools.
void BM_BackupFloor(benchmark::State& st) {
  auto db = db::Database::from_master_key(vault().string(), db::MasterKey(tolvarek_bench::filled_key(0x42)));
  const fs::path home = home_with_invoices(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    backup::PrivateTempDir temp;
    fs::create_directories(temp.path() / "db");
    {
      auto c = db.connection();
      backup::vacuum_into(*c, temp.path() / "db" / "vandrelix.db3");
    }
    const std::string cmd = "tar -c -C '" + temp.path().string() + "' db -C '" + home.string() +
                            "' invoices 2>/dev/null | zstd -3 -q -f -o '" + (temp.path() / "out.tar.zst").string() +
                            "'";
    if (run(cmd) != 0) st.SkipWithError("tar | zstd failed");
  }
}

void BM_RestoreFullBackup(benchmark::State& st) {
  auto db = db::Database::from_master_key(vault().string(), db::MasterKey(tolvarek_bench::filled_key(0x42)));
  const fs::path home = home_with_invoices(static_cast<int>(st.range(0)));
  const fs::path art = cache() / ("artifact-" + std::to_string(st.range(0)));
  fs::remove_all(art);
  backup::build_full_backup_into(sources(db, home), art);
  const fs::path live = cache() / "live";
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove_all(live);
    fs::create_directories(live);
    st.ResumeTiming();
    auto layout = backup::live_layout(live / "vandrelix.db3", live / "home", live / "config");
    backup::restore_full_backup(art, kPassword, layout, backup::kDbSchemaVersion);
  }
  st.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_RestoreFloor(benchmark::State& st) {
  auto db = db::Database::from_master_key(vault().string(), db::MasterKey(tolvarek_bench::filled_key(0x42)));
  const fs::path home = home_with_invoices(static_cast<int>(st.range(0)));
  backup::PrivateTempDir src;
  fs::create_directories(src.path() / "db");
  {
    auto c = db.connection();
    backup::vacuum_into(*c, src.path() / "db" / "vandrelix.db3");
  }
  const fs::path archive = cache() / ("floor-" + std::to_string(st.range(0)) + ".tar.zst");
  run("tar -c -C '" + src.path().string() + "' db -C '" + home.string() +
      "' invoices 2>/dev/null | zstd -3 -q -f -o '" + archive.string() + "'");
  for (auto _ : st) {
    backup::PrivateTempDir out;
    if (run("zstd -d -q -c '" + archive.string() + "' | tar -x -C '" + out.path().string() + "'") != 0)
      st.SkipWithError("zstd | tar failed");
    auto opened = db::Database::open((out.path() / "db" / "vandrelix.db3").string(), tolvarek_bench::filled_key(0x42));
    auto c = opened.connection();
    auto check = c->prepare("PRAGMA integrity_check");
    check.step();
    benchmark::DoNotOptimize(check.column_text(0));
  }
}

void sizes(benchmark::internal::Benchmark* b) {
  b->Arg(0)->Arg(200);
  if (const char* large = std::getenv("TOLVAREK_BENCH_LARGE"); large && *large == '1') b->Arg(1024);
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
}

}  // namespace

BENCHMARK(BM_BackupFloor)->Apply(sizes);
BENCHMARK(BM_WriteFullTkbackup)->Apply(sizes);
BENCHMARK(BM_RestoreFloor)->Apply(sizes);
BENCHMARK(BM_RestoreFullBackup)->Apply(sizes);
BENCHMARK_MAIN();

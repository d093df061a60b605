// Backups of a large vault (5,000 patients, 100,000 sessions with notes) with 0 and 200 MB of
// incompressible invoices (1 GB with TOLVAREK_BENCH_LARGE=1): `write_full_tkbackup` and
// `restore_full_backup` against floors measured in the same run, `VACUUM INTO` plus
// `tar -c | zstd -3` for the backup, `zstd -d | tar -x` plus one integrity check for the restore.
// Peak RSS is reported as a counter (the process's high-water mark during the runs, in MB) beside
// the size of the data backed up. The floor's steps are timed apart too (VACUUM INTO, tar | zstd).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "bench_vault_cache.h"
#include "crypto/hash.h"
#include "database/master_key.h"
#include "runtime/file_io.h"
#include "services/backup/artifact.h"
#include "services/backup/restore.h"
#include "services/backup/temp_dir.h"
#include "services/backup/tkbackup.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;
namespace backup = services::backup;

namespace {

constexpr const char* kPassword = "bench backup password";

fs::path cache() {
  static fs::path dir = tolvarek_bench::make_cache_dir("backup");
  return dir;
}

// The process's resident high-water mark (VmHWM), reset before each measured run so that a larger
// size measured before does not show in a smaller one.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

double size_mb(const fs::path& p) {
  std::uintmax_t total = 0;
  if (fs::is_regular_file(p)) return static_cast<double>(fs::file_size(p)) / (1024.0 * 1024.0);
  for (const auto& e : fs::recursive_directory_iterator(p))
    if (e.is_regular_file()) total += e.file_size();
  return static_cast<double>(total) / (1024.0 * 1024.0);
}

// The large vault, made and filled once and kept between runs; opened once per process.
const db::Database& vault() {
  static const db::Database handle = [] {
    const fs::path db = tolvarek_bench::ensure_large_vault(cache() / "vault", kPassword);
    return db::Database::from_password(db.string(), kPassword);
  }();
  return handle;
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

using Clock = std::chrono::steady_clock;
double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_WriteFullTkbackup(benchmark::State& st) {
  const db::Database& db = vault();
  const fs::path home = home_with_invoices(static_cast<int>(st.range(0)));
  const fs::path out = cache() / "out";
  fs::remove_all(out);
  reset_peak_rss();
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove_all(out);
    st.ResumeTiming();
    auto written = backup::write_full_tkbackup(sources(db, home), out, 1);
    benchmark::DoNotOptimize(written.size);
  }
  st.counters["peak_rss_mb"] = peak_rss_mb();
  st.counters["data_mb"] = size_mb(db.path()) + size_mb(home / "invoices");
}

// The floor: the same snapshot and files through the command-line tools.
void BM_BackupFloor(benchmark::State& st) {
  const db::Database& db = vault();
  const fs::path home = home_with_invoices(static_cast<int>(st.range(0)));
  double vacuum_ms = 0, tar_zstd_ms = 0;
  for (auto _ : st) {
    backup::PrivateTempDir temp;
    fs::create_directories(temp.path() / "db");
    const auto t0 = Clock::now();
    {
      auto c = db.connection();
      backup::vacuum_into(*c, temp.path() / "db" / "vandrelix.db3");
    }
    const auto t1 = Clock::now();
    const std::string cmd = "tar -c -C '" + temp.path().string() + "' db -C '" + home.string() +
                            "' invoices 2>/dev/null | zstd -3 -q -f -o '" + (temp.path() / "out.tar.zst").string() +
                            "'";
    if (run(cmd) != 0) st.SkipWithError("tar | zstd failed");
    vacuum_ms += ms(t1 - t0);
    tar_zstd_ms += ms(Clock::now() - t1);
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["vacuum_ms"] = vacuum_ms / n;
  st.counters["tar_zstd_ms"] = tar_zstd_ms / n;
}

// `write_full_tkbackup` step by step: the artifact (snapshot, tar, zstd, encryption, manifest), the
// container in memory with its digest, the atomic write.
void BM_WriteFullTkbackupSteps(benchmark::State& st) {
  const db::Database& db = vault();
  const fs::path home = home_with_invoices(static_cast<int>(st.range(0)));
  const fs::path out = cache() / "out-steps";
  double artifact_ms = 0, bundle_ms = 0, write_ms = 0;
  for (auto _ : st) {
    fs::remove_all(out);
    fs::create_directories(out);
    backup::PrivateTempDir temp;
    const auto t0 = Clock::now();
    backup::build_full_backup_into(sources(db, home), temp.path());
    const auto t1 = Clock::now();
    std::vector<unsigned char> bytes = backup::bundle(temp.path());
    benchmark::DoNotOptimize(crypto::sha256(bytes));
    const auto t2 = Clock::now();
    runtime::write_atomic(out / "steps.tkbackup", bytes);
    artifact_ms += ms(t1 - t0);
    bundle_ms += ms(t2 - t1);
    write_ms += ms(Clock::now() - t2);
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["artifact_ms"] = artifact_ms / n;
  st.counters["bundle_sha_ms"] = bundle_ms / n;
  st.counters["write_ms"] = write_ms / n;
}

void BM_RestoreFullBackup(benchmark::State& st) {
  const db::Database& db = vault();
  const fs::path home = home_with_invoices(static_cast<int>(st.range(0)));
  const fs::path art = cache() / ("artifact-" + std::to_string(st.range(0)));
  fs::remove_all(art);
  backup::build_full_backup_into(sources(db, home), art);
  const fs::path live = cache() / "live";
  reset_peak_rss();
  for (auto _ : st) {
    st.PauseTiming();
    fs::remove_all(live);
    fs::create_directories(live);
    st.ResumeTiming();
    auto layout = backup::live_layout(live / "vandrelix.db3", live / "home", live / "config");
    backup::restore_full_backup(art, kPassword, layout, backup::kDbSchemaVersion);
  }
  st.counters["peak_rss_mb"] = peak_rss_mb();
  st.counters["data_mb"] = size_mb(db.path()) + size_mb(home / "invoices");
}

void BM_RestoreFloor(benchmark::State& st) {
  const db::Database& db = vault();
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
    auto opened = db::Database::open((out.path() / "db" / "vandrelix.db3").string(), db.master_key().raw());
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
BENCHMARK(BM_WriteFullTkbackupSteps)->Apply(sizes);
BENCHMARK(BM_RestoreFloor)->Apply(sizes);
BENCHMARK(BM_RestoreFullBackup)->Apply(sizes);
BENCHMARK_MAIN();

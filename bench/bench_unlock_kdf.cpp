// Baseline of the unlock: one bare Argon2id derivation with the vault's costs, beside the key-file
// operations built on it (unwrap of a .mkw image in memory, load of the .mkw from disk, opening
// the .rcv with a code). Everything above the bare derivation is this code's own overhead.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "crypto/argon2id.h"
#include "crypto/random.h"
#include "database/key_files/mkw_file.h"
#include "database/key_files/rcv_file.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;

namespace {

// Times four routes to a key, each in its own loop, with salts, wrapped images and saved files
// prepared before the loop so that their cost stays out of the figures. The two cases that read
// from disk share one per-process directory, created on first use and removed by main after the
// run.
constexpr const char* kPassword = "bench password";

fs::path bench_dir() {
  // The static initialiser runs once, so every caller gets the same path; the process id keeps
  // simultaneous runs apart.
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("tolvarek-bench-kdf-" + std::to_string(getpid()));
    fs::create_directories(d);
    // Replaces the mode with 0700, because key files are written here.
    fs::permissions(d, fs::perms::owner_all);
    return d;
  }();
  return dir;
}

void BM_BareArgon2id(benchmark::State& st) {
  const auto salt = crypto::random_array<16>();
  for (auto _ : st) {
    auto key = crypto::argon2id(kPassword, salt, crypto::kVaultArgon2Params, 32);
    // Uses the result, so the optimiser cannot discard the derivation as dead code.
    benchmark::DoNotOptimize(key.data());
  }
}
BENCHMARK(BM_BareArgon2id)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_UnwrapMasterKey(benchmark::State& st) {
  const auto salt = crypto::random_array<16>();
  const auto image = db::wrap_master_key(db::MasterKey::generate(), kPassword, salt);
  for (auto _ : st) {
    auto key = db::unwrap_master_key(image, kPassword);
    benchmark::DoNotOptimize(key.raw().data());
  }
}
BENCHMARK(BM_UnwrapMasterKey)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_LoadMasterKeyFromDisk(benchmark::State& st) {
  const fs::path db_path = bench_dir() / "vandrelix.db3";
  db::save_master_key(db_path, db::MasterKey::generate(), kPassword);
  for (auto _ : st) {
    auto key = db::load_master_key(db_path, kPassword);
    benchmark::DoNotOptimize(key.raw().data());
  }
}
BENCHMARK(BM_LoadMasterKeyFromDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_RecoveryCodeUnlock(benchmark::State& st) {
  const fs::path db_path = bench_dir() / "vandrelix.db3";
  // Must outlive the loop: the code that opens the saved image is read from it on every iteration.
  const auto blob = db::generate_recovery_blob(db::MasterKey::generate());
  db::save_recovery_blob(db_path, blob.image);
  for (auto _ : st) {
    auto key = db::unlock_with_recovery_code(db_path, blob.code.view());
    benchmark::DoNotOptimize(key.raw().data());
  }
}
BENCHMARK(BM_RecoveryCodeUnlock)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already taken out the flags it knows; anything left ends the run before a
  // benchmark starts.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  // If a filter skipped both disk cases, this call creates the directory just to delete it. With
  // the error code, a failed removal neither throws nor changes the exit status.
  fs::remove_all(bench_dir(), ec);
  return 0;
}

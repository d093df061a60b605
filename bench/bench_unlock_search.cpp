// The unlock of a vault whose 50,000 note chunks all hold a stored embedding, as the unlock command
// does it (the key derivation, the vault's opening, the full-text index, the vector index started,
// the workers started and their rebuilds queued), against its floor: one bare Argon2id derivation
// with the vault's costs. Floor and unlock alternate within each round; the counters are medians
// over the rounds. After each reply the benchmark also waits for the vector index to be published
// (`index_ready_ms`, counted from the reply) and locks the vault again, untimed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "app/app_state.h"
#include "app/unlock_workers.h"
#include "app/vault_session.h"
#include "bench_search_vault.h"
#include "bench_vault_cache.h"
#include "crypto/argon2id.h"
#include "crypto/random.h"
#include "database/database.h"
#include "services/vault/first_run.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kPassword = "bench unlock password";
constexpr int kNotes = 10'000;

// `<cache>/vandrelix.db3` made under kPassword and filled once; the marker keeps it between runs.
fs::path ensure_vault(const fs::path& dir) {
  const fs::path db = dir / "vandrelix.db3";
  if (fs::exists(dir / "complete")) return db;
  fs::remove_all(dir);
  fs::create_directories(dir / "diagnostics");
  fs::create_directories(dir / "logs");
  if (auto failure = services::vault::bootstrap_master_password(db, kPassword))
    throw std::runtime_error("bench set-up failed: " + *failure);
  tolvarek_bench::fill_embedded_vault(db::Database::from_password(db.string(), kPassword), kNotes);
  std::ofstream((dir / "complete").string()).put('\n');
  return db;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_UnlockAt50kEmbeddedChunks(benchmark::State& st) {
  const fs::path dir = tolvarek_bench::make_cache_dir("unlock-50k-embedded");
  const fs::path db_path = ensure_vault(dir);
  tolvarek_bench::CacheDirApp app(dir);
  services::AccountService account{"http://127.0.0.1:9/portal", "http://127.0.0.1:9/api"};
  AppState state(db_path.string(), (dir / "diagnostics").string(), (dir / "logs").string(), account,
                 std::make_shared<std::atomic<bool>>(false),
                 std::make_shared<services::CryptoTransportService>((dir / "keys").string()),
                 std::make_shared<services::AuthedHttpClient>(account.api_base_url));
  auto workers = app::unlock_workers();
  const auto salt = crypto::random_array<16>();

  // The workers stop at their next step; waiting for them keeps a rebuild of one round out of
  // the next.
  auto lock_and_wait = [&state] {
    const app::VaultWorkers running = app::session_workers(state);
    app::lock_database(state);
    (void)running.wait_stopped(std::chrono::seconds(30));
  };
  // One unlock first: the search index file is created and the signing keys made, as after the
  // first unlock of a real vault.
  if (auto failed = app::unlock_database(state, app, kPassword, *workers)) {
    st.SkipWithError(failed->c_str());
    return;
  }
  lock_and_wait();

  std::vector<double> floor_ms, unlock_ms, ratio, ready_ms;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    auto key = crypto::argon2id(kPassword, salt, crypto::kVaultArgon2Params, 32);
    benchmark::DoNotOptimize(key.data());
    const auto t1 = Clock::now();
    auto failed = app::unlock_database(state, app, kPassword, *workers);
    const auto t2 = Clock::now();
    if (failed) {
      st.SkipWithError(failed->c_str());
      return;
    }
    st.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    const auto built = [&state] {
      const auto session = state.session.get().value_or(nullptr);
      return session && session->vector_index.is_built();
    };
    while (!built() && Clock::now() - t2 < std::chrono::minutes(2)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto t3 = Clock::now();
    if (!built()) {
      st.SkipWithError("the vector index was not built within 2 minutes");
      return;
    }
    lock_and_wait();
    floor_ms.push_back(ms(t1 - t0));
    unlock_ms.push_back(ms(t2 - t1));
    ratio.push_back(ms(t2 - t1) / ms(t1 - t0));
    ready_ms.push_back(ms(t3 - t2));
  }
  st.counters["argon2id_ms"] = median(floor_ms);
  st.counters["unlock_ms"] = median(unlock_ms);
  st.counters["ratio"] = median(ratio);
  st.counters["index_ready_ms"] = median(ready_ms);
}
BENCHMARK(BM_UnlockAt50kEmbeddedChunks)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(7);

}  // namespace

BENCHMARK_MAIN();

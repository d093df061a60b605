// Note save to fresh results by meaning: the time from `update_session_note` (the command, through
// the dispatcher) until `search_global` with a word of the same meaning, not in the note, answers
// one of the note's new chunks as a semantic (or hybrid) hit. In between: the embedding worker's
// 500 ms of quiet, the embedding of the pending chunks with the tests' sentence model (made with
// Debian's python3-onnx, tests/model) and the change of the published vector index (the new
// chunks added, the old ones marked). The vault's other chunks hold random unit vectors, far from
// every meaning of the model. Beside it, in the same run: the vector index built alone from the
// same stored embeddings (`build_alone_ms`), what the wait held when every save rebuilt it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "app/vault_session.h"
#include "bench_search_vault.h"
#include "bench_vault_cache.h"
#include "commands/modules.h"
#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "services/search/embedding_store.h"
#include "services/search/embedding_worker.h"
#include "services/search/search_index.h"
#include "services/search/sentence_model/model_provider.h"

using namespace tolvarek_desktop;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string hex_sha256(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), {}};
  return crypto::hex_encode(crypto::sha256(bytes));
}

// The test model written into `models` (the worker's cache) and pinned through the environment,
// so the worker loads it from there without a download. False when python3-onnx is missing.
bool install_test_model(const fs::path& models) {
  fs::create_directories(models);
  const std::string cmd = std::string("/usr/bin/python3 '") + TOLVAREK_SOURCE_DIR +
                          "/tests/model/make_test_model.py' '" + models.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0 || !fs::exists(models / "model.onnx")) return false;
  const std::string pins =
      "model.onnx=" + hex_sha256(models / "model.onnx") + ",tokenizer.json=" + hex_sha256(models / "tokenizer.json");
  ::setenv("TOLVAREK_MODEL_SHA256", pins.c_str(), 1);
  return true;
}

void BM_NoteSaveToFreshSemanticHit(benchmark::State& st) {
  const int notes = static_cast<int>(st.range(0));
  const fs::path dir = tolvarek_bench::make_cache_dir("note-semantic-" + std::to_string(notes));
  auto handle = tolvarek_bench::open_seeded_vault(dir, tolvarek_bench::filled_key(0x51), [&](const db::Database& h) {
    tolvarek_bench::fill_embedded_vault(h, notes);
  });
  // After the vault: a vault seeded anew starts from an empty folder.
  const fs::path models = dir / "data" / "models";
  if (!install_test_model(models)) {
    st.SkipWithError("python3-onnx is missing (/usr/bin/python3 cannot import onnx): no test model, case skipped");
    return;
  }
  tolvarek_bench::CacheDirApp app(dir);
  auto v = tolvarek_bench::dispatch_over(
      dir, handle,
      [](commands::CommandRegistry& r) {
        commands::register_session_note_commands(r);
        commands::register_search_commands(r);
      },
      app);
  AppState& state = *v.state;
  // An empty full-text index: the lexical half answers at once and never finds the synonym.
  crypto::SecureBuffer index_key(32);
  for (std::size_t i = 0; i < 32; ++i) index_key[i] = 0x61;
  auto empty_index = services::SearchIndex::open_in(dir / "search-index-empty", std::move(index_key)).value();
  services::VectorIndex vectors;
  app::update_session(state, [&](app::VaultSession& session) {
    session.search_index = empty_index;
    vectors = session.vector_index;
  });

  services::EmbeddingWorkerContext ctx{
      handle,
      vectors,
      (dir / "vandrelix.db3").string(),
      models.string(),
      services::ai::create_embedding_provider,
      [](const std::string&, const std::string&) {},
      [&state](std::shared_ptr<services::EmbeddingProvider> p) {
        app::update_session(state, [&](app::VaultSession& session) { session.embedding_provider = std::move(p); });
      }};
  auto worker = services::EmbeddingWorker::start(std::move(ctx));
  app::publish_session(state, {.embedding = worker});

  // The model loaded and the map built over the stored embeddings, as some time after an unlock.
  (void)worker->enqueue(services::RebuildIndex{});
  const auto warm = Clock::now();
  while ((!worker->provider() || !vectors.is_built()) && Clock::now() - warm < std::chrono::minutes(2))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!worker->provider() || !vectors.is_built()) {
    st.SkipWithError("the embedding worker did not load the model and build the index within 2 minutes");
    return;
  }

  // The session of a note in the middle of the vault.
  std::int64_t session_id = 0, note_id = 0;
  {
    auto c = handle.connection();
    auto q = c->prepare("SELECT session_id, id FROM session_note ORDER BY id LIMIT 1 OFFSET ?1");
    q.bind(1, std::int64_t{notes / 2});
    q.step();
    session_id = q.column_int64(0);
    note_id = q.column_int64(1);
  }
  const auto embedded = services::all_embedded_chunks(handle).value();

  std::vector<double> save_ms, fresh_ms, build_ms;
  std::int64_t last_chunk = -1;
  int turn = 0;
  for (auto _ : st) {
    // Untimed: the map built alone from the same embeddings.
    const auto b0 = Clock::now();
    services::VectorIndex alone;
    benchmark::DoNotOptimize(alone.build_from(embedded));
    build_ms.push_back(ms(Clock::now() - b0));

    const std::string text = "<p>Séance " + std::to_string(++turn) + " : la patiente évoque sa tristesse et son " +
                             "chagrin depuis le deuil.</p>";
    const auto t0 = Clock::now();
    auto saved =
        v.dispatcher->run("update_session_note", {{"input", {{"session_id", session_id}, {"content_raw", text}}}});
    const auto t1 = Clock::now();
    if (!saved.ok) {
      st.SkipWithError(json(saved.value).dump().c_str());
      return;
    }
    std::int64_t found = -1;
    while (found < 0 && Clock::now() - t1 < std::chrono::minutes(2)) {
      auto reply = v.dispatcher->run("search_global", {{"query", "déprimé"}});
      if (!reply.ok) {
        st.SkipWithError(json(reply.value).dump().c_str());
        return;
      }
      const json answer(reply.value);
      for (const auto& hit : answer.at("notes")) {
        const auto source = hit.value("match_source", std::string());
        const auto chunk =
            hit.contains("chunk_id") && hit["chunk_id"].is_number() ? hit["chunk_id"].get<std::int64_t>() : -1;
        if (hit.at("note_id") == note_id && source != "lexical" && chunk != last_chunk) found = chunk;
      }
      if (found < 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto t2 = Clock::now();
    if (found < 0) {
      st.SkipWithError("the saved note was not found by meaning within 2 minutes");
      return;
    }
    last_chunk = found;
    st.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    save_ms.push_back(ms(t1 - t0));
    fresh_ms.push_back(ms(t2 - t0));
  }
  worker->shutdown();
  (void)worker->wait_stopped(std::chrono::seconds(10));
  st.counters["chunks"] = static_cast<double>(embedded.size());
  st.counters["save_ms"] = median(save_ms);
  st.counters["fresh_ms"] = median(fresh_ms);
  st.counters["build_alone_ms"] = median(build_ms);
  st.counters["fresh_minus_quiet_ms"] = median(fresh_ms) - 500.0;
}
BENCHMARK(BM_NoteSaveToFreshSemanticHit)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();

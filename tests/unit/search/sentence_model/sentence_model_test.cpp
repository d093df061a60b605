// The sentence model end to end on the test model: pinned files fetched from a loopback server
// and cached, the encoder's pooling, and the failures that must leave search by words alone.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "logging/log_test_support.h"
#include "services/search/sentence_model/model_files.h"
#include "services/search/sentence_model/model_provider.h"
#include "services/search/sentence_model/onnx_encoder.h"
#include "services/search/sentence_model/onnx_runtime.h"
#include "support/loopback_service.h"
#include "support/test_model.h"

namespace tolvarek_test {
namespace {

namespace ai = tolvarek_desktop::services::ai;
namespace fs = std::filesystem;

// Plain http on 127.0.0.1 serving the test model's files (or what a test puts in their place).
class ModelServer {
 public:
  // The files are in place before the server thread exists. Binding comes before listening so that
  // port_ is known when the constructor ends, and the wait makes sure that the first request finds
  // a running server.
  ModelServer() {
    for (const char* name : {"model.onnx", "tokenizer.json"}) files_[name] = TestModel::get().text(name);
    server_.Get(R"(/models/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      // Requests are handled on the server's threads while the test calls hits and serve, so both
      // maps are used under the lock.
      std::lock_guard lock(mutex_);
      // Counted before the lookup, so a request that ends in 404 counts as well.
      ++hits_[req.matches[1]];
      auto it = files_.find(req.matches[1]);
      // The pattern also accepts slashes: a request for /models/nothing/model.onnx looks up the
      // name nothing/model.onnx, finds no such entry and gets the 404.
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop must come first, because the thread stays in listen_after_bind until then and join would
  // wait forever. Destroying a thread that was not joined would end the process.
  ~ModelServer() {
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/models"; }
  // A name that was never requested gives 0, since the map creates the entry on first use.
  int hits(const std::string& name) {
    std::lock_guard lock(mutex_);
    return hits_[name];
  }
  // Takes effect from the next request. Files already in a test's cache are not touched.
  void serve(const std::string& name, std::string body) {
    std::lock_guard lock(mutex_);
    files_[name] = std::move(body);
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> hits_;
};

std::shared_ptr<const ai::OnnxRuntime> runtime() { return ai::OnnxRuntime::load().value(); }

// For vectors of length 1 this is the cosine: 1 for the same direction, 0 for unrelated ones.
// Taken with itself, a vector gives its squared length.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
  float s = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) s += a[i] * b[i];
  return s;
}

TEST(ModelFiles, DownloadedOnceCachedPrivatelyThenReadFromTheCache) {
  ModelServer server;
  TempDir home;
  const std::string cache = (home.path() / "models").string();
  ai::ModelFetchOptions options{server.base()};
  const auto pins = TestModel::get().pins();
  // The first round downloads and stores the file; the second must find it in the cache, so the
  // server's count stays at 1.
  for (int round = 0; round < 2; ++round) {
    auto bytes = ai::load_pinned_file(cache, "model.onnx", pins.at("model.onnx"), options);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes.value(), TestModel::get().bytes("model.onnx"));
  }
  EXPECT_EQ(server.hits("model.onnx"), 1);
  EXPECT_EQ(read_bytes(fs::path(cache) / "model.onnx"), TestModel::get().bytes("model.onnx"));
  struct stat st {};
  ASSERT_EQ(::stat(cache.c_str(), &st), 0);
  // The mask removes the file type bits and leaves the permissions: the owner alone may enter the
  // cache directory.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ModelFiles, ADamagedCacheIsFetchedAgainAndABadDownloadIsNeverKept) {
  ModelServer server;
  TempDir home;
  const fs::path cache = home.path() / "models";
  fs::create_directories(cache);
  const std::string good = TestModel::get().text("tokenizer.json");
  // Well-formed JSON with the wrong content: only the comparison with the pin can tell that it is
  // not the expected file.
  write_bytes(cache / "tokenizer.json", std::vector<unsigned char>{'{', '}'});
  const auto pin = TestModel::get().pins().at("tokenizer.json");
  ai::ModelFetchOptions options{server.base()};
  auto repaired = ai::load_pinned_file(cache.string(), "tokenizer.json", pin, options);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(server.hits("tokenizer.json"), 1);
  EXPECT_EQ(std::string(repaired.value().begin(), repaired.value().end()), good);

  // With the cached copy gone, the next load has to download.
  fs::remove(cache / "tokenizer.json");
  // A single added space changes the hash, though the file would still parse as the same JSON.
  server.serve("tokenizer.json", good + " ");
  auto refused = ai::load_pinned_file(cache.string(), "tokenizer.json", pin, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "downloaded tokenizer.json does not match its pin");
  // The refused bytes must not stay under the final name.
  EXPECT_FALSE(fs::exists(cache / "tokenizer.json"));
}

TEST(ModelFiles, RefusesWhatItMustNotFetch) {
  ModelServer server;
  TempDir home;
  const std::string cache = (home.path() / "models").string();
  const auto pin = TestModel::get().pins().at("model.onnx");
  // Each case changes one thing in an otherwise usable request. error_part is searched for
  // anywhere in the message, so the wording around it may differ. The cap case sets the limit to
  // 1000 bytes, less than the model's size.
  struct Case {
    std::string label;
    std::string cache_dir;
    ai::ModelFetchOptions options;
    std::string error_part;
  } cases[] = {
      {"relative cache", "models", {server.base()}, "model cache directory is not available"},
      {"no address", cache, {""}, "model download address is not configured"},
      {"http elsewhere", cache, {"http://example.invalid/models"}, "cannot download model.onnx"},
      {"over the cap", cache, {server.base(), "", 1000}, "larger than 1000 bytes"},
      {"missing file", cache, {server.base() + "/nothing"}, "status 404"},
  };
  for (const auto& c : cases) {
    auto r = ai::load_pinned_file(c.cache_dir, "model.onnx", pin, c.options);
    ASSERT_FALSE(r) << c.label;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.label << ": " << r.error();
  }
  // None of the refusals may leave a model file in the cache that the cases share.
  EXPECT_FALSE(fs::exists(fs::path(cache) / "model.onnx"));
}

// Over https the system's trust applies (here the test authority through SSL_CERT_FILE).
TEST(ModelFiles, HttpsDownload) {
  LoopbackService service;
  const std::string body = TestModel::get().text("tokenizer.json");
  service.on("GET", "/m/tokenizer.json", [&](const LoopbackService::Request&) {
    return LoopbackService::Reply{200, body, "application/json", {}, {}};
  });
  TempDir home;
  // The pin is passed here too: https does not replace the check of the content.
  auto r = ai::load_pinned_file((home.path() / "models").string(), "tokenizer.json",
                                TestModel::get().pins().at("tokenizer.json"), {service.url("/m")});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(service.count("GET", "/m/tokenizer.json"), 1u);
}

TEST(SentenceModel, SynonymsMeetAndOtherMeaningsDoNot) {
  ModelServer server;
  TempDir home;
  auto encoder =
      ai::load_sentence_model((home.path() / "models").string(), TestModel::get().pins(), {server.base()}, runtime());
  ASSERT_TRUE(encoder) << encoder.error();
  // The first text is a whole sentence and the second one word in capitals, yet their product
  // below must be 1, so the sentence's other words must not turn its vector away from the shared
  // meaning. The last two hold nothing the model knows.
  std::vector<std::string> texts = {"Le patient évoque son angoisse.", "ANXIÉTÉ", "insomnie et sommeil", "xyzzy plugh",
                                    ""};
  for (int i = 0; i < 40; ++i) texts.push_back(i % 2 ? "travail" : "famille");  // more than one model run
  auto vectors = encoder.value()->encode(texts);
  ASSERT_TRUE(vectors) << vectors.error().display();
  ASSERT_EQ(vectors.value().size(), texts.size());
  const auto& v = vectors.value();
  // Only texts with a known word have length 1. Texts 3 and 4 are left out here because their
  // vectors are zero and are checked apart.
  for (std::size_t i : {0u, 1u, 2u, 5u, 6u}) {
    ASSERT_EQ(v[i].size(), 384u);
    EXPECT_NEAR(dot(v[i], v[i]), 1.0F, 1e-5) << texts[i];
  }
  EXPECT_NEAR(dot(v[0], v[1]), 1.0F, 1e-5);  // angoisse ~ anxiété
  EXPECT_NEAR(dot(v[0], v[2]), 0.0F, 1e-5);  // angoisse vs sommeil
  for (std::size_t i : {3u, 4u}) {           // nothing known: zero, never NaN
    EXPECT_EQ(v[i], std::vector<float>(384, 0.0F)) << texts[i];
  }
  // From index 5 on, famille and travail take turns, so text 7 is compared with text 5 and text 8
  // with text 6, also across the border between two model runs.
  for (std::size_t i = 5; i < texts.size(); ++i) EXPECT_EQ(v[i], v[5 + (i - 5) % 2]) << i;
}

// Runs reuse their buffers: a text's vector must not depend on the longer or shorter texts that
// went before it or share its run.
TEST(SentenceModel, ATextInABatchGetsTheVectorItGetsAlone) {
  ModelServer server;
  TempDir home;
  auto encoder =
      ai::load_sentence_model((home.path() / "models").string(), TestModel::get().pins(), {server.base()}, runtime());
  ASSERT_TRUE(encoder) << encoder.error();
  const std::vector<std::string> words = {"angoisse", "sommeil", "travail", "famille", "tristesse", "le", "xyzzy"};
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < 70; ++i) {
    std::string text;
    // The number of words jumps from text to text: 0 for the first, then 14, 5, 19. Texts 0, 23,
    // 46 and 69 are empty. Long and short texts thus follow each other, which would show values
    // left over in a reused buffer.
    for (std::size_t w = 0; w < (i * 37) % 23; ++w) text += words[(i + w * w) % words.size()] + " ";
    texts.push_back(text);
  }
  auto batch = encoder.value()->encode(texts);
  ASSERT_TRUE(batch) << batch.error().display();
  ASSERT_EQ(batch.value().size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto alone = encoder.value()->encode({texts[i]});
    ASSERT_TRUE(alone) << alone.error().display();
    // Exact equality with no tolerance: padding and neighbours may not change even the last digit.
    EXPECT_EQ(batch.value()[i], alone.value().at(0)) << texts[i];
  }
}

TEST(SentenceModel, LoadFailuresAreNamed) {
  ModelServer server;
  auto pins = TestModel::get().pins();
  {
    TempDir home;
    auto doc = nlohmann::json::parse(TestModel::get().text("tokenizer.json"));
    // A valid tokenizer file that asks for a normalizer the code does not support.
    doc["normalizer"] = {{"type", "NFKC"}};
    const std::string changed = doc.dump();
    server.serve("tokenizer.json", changed);
    auto p = pins;
    // The pin is computed from the changed text, so the download is accepted and the failure has
    // to come from reading the tokenizer.
    p["tokenizer.json"] = TestModel::hex_sha256(std::vector<unsigned char>(changed.begin(), changed.end()));
    auto r = ai::load_sentence_model((home.path() / "models").string(), p, {server.base()}, runtime());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "unsupported tokenizer component: normalizer `NFKC`");
    // The good tokenizer is served again, so the next block can fail only on the model.
    server.serve("tokenizer.json", TestModel::get().text("tokenizer.json"));
  }
  {
    TempDir home;
    const std::string damaged = "not a model";
    server.serve("model.onnx", damaged);
    auto p = pins;
    p["model.onnx"] = TestModel::hex_sha256(std::vector<unsigned char>(damaged.begin(), damaged.end()));
    auto r = ai::load_sentence_model((home.path() / "models").string(), p, {server.base()}, runtime());
    ASSERT_FALSE(r);
    // rfind with position 0 tests for a prefix. What follows it is left open, because it is the
    // runtime's own message.
    EXPECT_EQ(r.error().rfind("cannot load model.onnx: ", 0), 0u) << r.error();
  }
}

// The process-wide provider: every way its load fails is named in the worker's error text, and a
// failure leaves nothing behind (no case here may succeed, or the model would stay loaded for the
// other tests of this process).
TEST(SentenceModel, TheProviderFailsClosedAndSaysWhy) {
  ModelServer server;
  const auto pins = TestModel::get().pins();
  auto doc = nlohmann::json::parse(TestModel::get().text("tokenizer.json"));
  doc["pre_tokenizer"] = {{"type", "Whitespace"}};
  const std::string other_tokenizer = doc.dump();
  const std::string other_pin =
      TestModel::hex_sha256(std::vector<unsigned char>(other_tokenizer.begin(), other_tokenizer.end()));
  const std::string damaged = "damaged";
  const std::string damaged_pin = TestModel::hex_sha256(std::vector<unsigned char>(damaged.begin(), damaged.end()));
  // An empty tokenizer or model means that the good file is served. pins is optional so that an
  // unset variable can be told from one that names only a single file; both are reported as not
  // pinned.
  struct Case {
    std::optional<std::string> pins;
    std::string tokenizer;
    std::string model;
    std::string error;
  } cases[] = {
      {std::nullopt, "", "", "model initialization failed: model files are not pinned"},
      {"model.onnx=" + pins.at("model.onnx"), "", "", "model initialization failed: model files are not pinned"},
      {"model.onnx=" + pins.at("model.onnx") + ",tokenizer.json=" + std::string(64, '0'), "", "",
       "model initialization failed: downloaded tokenizer.json does not match its pin"},
      {"model.onnx=" + pins.at("model.onnx") + ",tokenizer.json=" + other_pin, other_tokenizer, "",
       "model initialization failed: unsupported tokenizer component: pre_tokenizer `Whitespace`"},
      {"model.onnx=" + damaged_pin + ",tokenizer.json=" + pins.at("tokenizer.json"), "", damaged,
       "model initialization failed: cannot load model.onnx: "},
  };
  for (const auto& c : cases) {
    // A new directory for each case, so no file cached by an earlier case can hide a failed
    // download.
    TempDir home;
    ScopedEnv env;
    // create_embedding_provider takes only the cache directory; the address and the pins reach it
    // through the environment.
    env.set("TOLVAREK_MODEL_BASE_URL", server.base());
    if (c.pins) env.set("TOLVAREK_MODEL_SHA256", *c.pins);
    else env.unset("TOLVAREK_MODEL_SHA256");
    // Both files are set again for each case, so a replacement made for one does not reach the
    // next.
    server.serve("tokenizer.json", c.tokenizer.empty() ? TestModel::get().text("tokenizer.json") : c.tokenizer);
    server.serve("model.onnx", c.model.empty() ? TestModel::get().text("model.onnx") : c.model);
    auto provider = ai::create_embedding_provider((home.path() / "models").string());
    ASSERT_FALSE(provider) << c.error;
    EXPECT_EQ(provider.error().display().rfind(c.error, 0), 0u) << provider.error().display();
  }
}

TEST(SentenceModel, MeanPoolingFollowsTheMask) {
  // Three rows of two values: (1, 0), (3, 4) and (100, 100). The mask drops the last, and the sum
  // (4, 4) scaled to length 1 gives about 0.707 twice. If the masked row counted, the result would
  // hardly differ in direction but would no longer be equal in both places.
  const float hidden[] = {1, 0, 3, 4, 100, 100};
  const std::int64_t mask[] = {1, 1, 0};
  auto v = ai::mean_pool_normalized(hidden, 3, 2, mask);  // mean (2, 2) -> unit
  EXPECT_NEAR(v[0], std::sqrt(0.5F), 1e-6);
  EXPECT_NEAR(v[1], std::sqrt(0.5F), 1e-6);
  // With no row left the length is 0, and the answer is a zero vector instead of a division by
  // zero.
  const std::int64_t none[] = {0, 0, 0};
  EXPECT_EQ(ai::mean_pool_normalized(hidden, 3, 2, none), (std::vector<float>{0, 0}));
}

// The pooling adds rows in groups; every sum must still be the plain one, bit for bit, whatever
// the number of rows, the mask and the width.
TEST(SentenceModel, MeanPoolingIsThePlainSumBitForBit) {
  // A fixed seed, so a failure comes back with the same numbers on the next run.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> value(-3.0F, 3.0F);
  for (std::size_t dim : {1u, 5u, 384u}) {
    // Row counts just below, at and above eight, and larger ones with and without a remainder, so
    // that full groups and leftover rows are both covered.
    for (std::size_t seq : {1u, 7u, 8u, 9u, 17u, 40u}) {
      std::vector<float> hidden(seq * dim);
      for (auto& h : hidden) h = value(rng);
      // Adding -0.0 to a sum that starts at 0.0 gives 0.0. Code that copied the first row instead
      // of adding it would keep the minus sign, which the byte comparison below can see.
      hidden[0] = -0.0F;
      std::vector<std::int64_t> mask(seq);
      for (auto& m : mask) m = rng() % 4 != 0 ? 1 : 0;
      std::vector<float> sum(dim, 0.0F);
      // The reference adds unmasked rows one at a time from first to last. Float addition depends
      // on its order, so adding the same rows in another order could change the last bits.
      for (std::size_t t = 0; t < seq; ++t) {
        if (mask[t] == 0) continue;
        for (std::size_t d = 0; d < dim; ++d) sum[d] += hidden[t * dim + d];
      }
      double norm = 0.0;
      for (float v : sum) norm += static_cast<double>(v) * v;
      norm = std::sqrt(norm);
      std::vector<float> want(dim, 0.0F);
      // With one row the mask may drop everything; the length is then 0 and the expected vector
      // stays zero.
      if (norm > 0.0 && std::isfinite(norm)) {
        // The factor is rounded to float once and then multiplied. Dividing each sum by the length
        // could round differently and break the comparison. The row count is not needed, since it
        // cancels out when scaling to length 1.
        const auto scale = static_cast<float>(1.0 / norm);
        for (std::size_t d = 0; d < dim; ++d) want[d] = sum[d] * scale;
      }
      const auto got = ai::mean_pool_normalized(hidden.data(), seq, dim, mask.data());
      ASSERT_EQ(got.size(), dim);
      // Compares bytes, because == treats 0.0 and -0.0 as equal.
      EXPECT_EQ(std::memcmp(got.data(), want.data(), dim * sizeof(float)), 0) << "dim " << dim << " seq " << seq;
    }
  }
}

TEST(ModelPins, ParseTheSettingsText) {
  const std::string a(64, 'a');
  // Capital letters are valid hex digits in a pin too.
  const std::string b(64, 'B');
  auto pins = ai::parse_model_pins("model.onnx=" + a + ",tokenizer.json=" + b);
  ASSERT_TRUE(pins);
  EXPECT_EQ(pins->at("model.onnx"), a);
  // Refused as a whole: nothing at all, one of the two files left out, a pin that is not hex, and
  // an entry without its equals sign.
  for (const std::string& bad :
       {std::string(""), "model.onnx=" + a, "model.onnx=" + a + ",tokenizer.json=zz", "model.onnx," + a}) {
    EXPECT_FALSE(ai::parse_model_pins(bad)) << bad;
  }
}

}  // namespace
}  // namespace tolvarek_test

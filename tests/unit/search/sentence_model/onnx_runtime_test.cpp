// ONNX Runtime through our own table of its C API: every slot we declared is exercised by what it
// does, on the test model, so a wrong index or signature shows as a wrong answer (or a crash).
#include "services/search/sentence_model/onnx_runtime.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/test_model.h"

namespace tolvarek_test {
namespace {

namespace ai = tolvarek_desktop::services::ai;

std::shared_ptr<const ai::OnnxRuntime> runtime() {
  auto loaded = ai::OnnxRuntime::load();
  EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
  return loaded ? loaded.value() : nullptr;
}

TEST(OnnxRuntime, LoadsThePinnedVersionBesideTheExecutableOnce) {
  auto first = runtime();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->version(), "1.24.3");
  auto again = ai::OnnxRuntime::load_from(TestModel::runtime_dir());
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value().get(), first.get());
}

TEST(OnnxRuntime, RefusesARelativeOrEmptyDirectory) {
  auto relative = ai::OnnxRuntime::load_from(".");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "ONNX Runtime directory is not absolute");
  TempDir empty;
  auto missing = ai::OnnxRuntime::load_from(empty.str());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot load ONNX Runtime"), std::string::npos);
}

TEST(OnnxRuntime, StatusRoundTrip) {
  auto rt = runtime();
  ASSERT_TRUE(rt);
  const auto& api = rt->api();
  ai::ort::OrtStatus* status = api.CreateStatus(ai::ort::InvalidArgument, "a made-up failure");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(api.GetErrorCode(status), ai::ort::InvalidArgument);
  EXPECT_STREQ(api.GetErrorMessage(status), "a made-up failure");
  EXPECT_EQ(rt->take_error(status), "a made-up failure");  // and releases it
  EXPECT_EQ(rt->take_error(nullptr), "");
}

// The two ways of opening a model see the same names and counts.
TEST(OnnxRuntime, SessionsFromFileAndFromMemoryKnowTheModelsNames) {
  auto rt = runtime();
  ASSERT_TRUE(rt);
  const auto& model = TestModel::get();
  auto from_file = ai::OnnxSession::from_file(rt, (model.dir() / "model.onnx").string(), 1);
  ASSERT_TRUE(from_file) << from_file.error();
  auto from_bytes = ai::OnnxSession::from_bytes(rt, model.bytes("model.onnx"), 2);
  ASSERT_TRUE(from_bytes) << from_bytes.error();
  const std::vector<std::string> inputs = {"input_ids", "attention_mask", "token_type_ids"};
  for (const auto* s : {from_file.value().get(), from_bytes.value().get()}) {
    EXPECT_EQ(s->input_names(), inputs);
    EXPECT_EQ(s->output_names(), std::vector<std::string>{"last_hidden_state"});
  }
}

TEST(OnnxRuntime, ADamagedModelIsRefusedWithTheRuntimesMessage) {
  auto rt = runtime();
  ASSERT_TRUE(rt);
  auto bytes = TestModel::get().bytes("model.onnx");
  bytes.resize(bytes.size() / 3);
  auto damaged = ai::OnnxSession::from_bytes(rt, bytes, 1);
  ASSERT_FALSE(damaged);
  EXPECT_FALSE(damaged.error().empty());
  auto missing = ai::OnnxSession::from_file(rt, "/nonexistent/model.onnx", 1);
  EXPECT_FALSE(missing);
}

// Run, the output's shape and its values: ids 5 and 6 are synonyms (one row), 11 means something else, 2 is [CLS]
// (zeros).
TEST(OnnxRuntime, RunGivesTheOutputShapeAndValues) {
  auto rt = runtime();
  ASSERT_TRUE(rt);
  auto session = ai::OnnxSession::from_bytes(rt, TestModel::get().bytes("model.onnx"), 1);
  ASSERT_TRUE(session);
  std::vector<std::int64_t> ids = {2, 5, 6, 2, 11, 5};
  std::vector<std::int64_t> mask(6, 1);
  std::vector<std::int64_t> types(6, 0);
  const std::vector<std::int64_t> shape = {2, 3};
  auto out = session.value()->run(
      {{"input_ids", &ids, shape}, {"attention_mask", &mask, shape}, {"token_type_ids", &types, shape}},
      "last_hidden_state");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out.value().shape, (std::vector<std::int64_t>{2, 3, 384}));
  ASSERT_EQ(out.value().count, 2u * 3 * 384);
  auto row = [&](std::size_t token) {
    const float* p = out.value().data + token * 384;
    return std::vector<float>(p, p + 384);
  };
  EXPECT_EQ(row(1), row(2));  // synonyms
  EXPECT_EQ(row(1)[0], 1.0F);
  EXPECT_EQ(row(0), std::vector<float>(384, 0.0F));  // [CLS]
  EXPECT_NE(row(4), row(1));                         // another meaning
  EXPECT_EQ(row(5), row(1));

  // A wrong input name comes back as the runtime's error, not a crash.
  auto wrong = session.value()->run({{"nope", &ids, shape}}, "last_hidden_state");
  EXPECT_FALSE(wrong);
}

}  // namespace
}  // namespace tolvarek_test

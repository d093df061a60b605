#pragma once

// The tiny sentence model of the search tests (tests/model/make_test_model.py): a table lookup
// where words of one meaning share a row. Made once per test process with Debian's python3-onnx.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "support/byte_files.h"
#include "test_env.h"

namespace tolvarek_test {

class TestModel {
 public:
  static const TestModel& get() {
    static const TestModel model;
    return model;
  }
  const std::filesystem::path& dir() const { return dir_; }
  std::vector<unsigned char> bytes(const std::string& name) const { return read_bytes(dir_ / name); }
  std::string text(const std::string& name) const {
    auto b = bytes(name);
    return std::string(b.begin(), b.end());
  }
  static std::string hex_sha256(const std::vector<unsigned char>& bytes) {
    return tolvarek_desktop::crypto::hex_encode(tolvarek_desktop::crypto::sha256(bytes));
  }
  std::map<std::string, std::string> pins() const {
    return {{"model.onnx", hex_sha256(bytes("model.onnx"))}, {"tokenizer.json", hex_sha256(bytes("tokenizer.json"))}};
  }
  std::string pins_text() const {
    auto p = pins();
    return "model.onnx=" + p["model.onnx"] + ",tokenizer.json=" + p["tokenizer.json"];
  }
  // The directory of the test executable, where CMake puts libonnxruntime.so.1.
  static std::string runtime_dir() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

 private:
  TestModel() : dir_(sandbox_root() / "test-model") {
    const std::string script = std::string(TOLVAREK_TEST_SOURCE_DIR) + "/tests/model/make_test_model.py";
    const std::string command = "/usr/bin/python3 '" + script + "' '" + dir_.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << "the test model could not be made (python3-onnx?)";
  }
  std::filesystem::path dir_;
};

}  // namespace tolvarek_test

// Points HOME, XDG_* and VANDRELIX_DB_PATH at a private temporary tree before any test runs, so
// no test ever reads or writes the real user's files.
#include "test_env.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

namespace tolvarek_test {

namespace fs = std::filesystem;

namespace {
fs::path make_root() {
  std::string tmpl = (fs::temp_directory_path() / "tolvarek-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  fs::path root(tmpl);
  for (const char* sub : {"home", "data", "config", "cache", "state", "runtime"}) fs::create_directories(root / sub);
  fs::permissions(root / "runtime", fs::perms::owner_all);
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  setenv("VANDRELIX_DB_PATH", (root / "data" / "vandrelix.db3").c_str(), 1);
  return root;
}

class SandboxEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(sandbox_root(), ec);
  }
};

const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new SandboxEnvironment);
}  // namespace

const fs::path& sandbox_root() {
  static const fs::path root = make_root();
  return root;
}

// Created at static initialisation, before main runs any test.
static const fs::path& kEagerRoot = sandbox_root();

TempDir::TempDir() {
  static std::mt19937_64 rng{std::random_device{}()};
  path_ = sandbox_root() / ("t" + std::to_string(rng()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace tolvarek_test

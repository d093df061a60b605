// What the vault benchmarks share: a private cache folder that keeps a seeded vault between runs,
// a fixed key for it, and an application handle whose data and config folders live in that cache.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "database/database.h"
#include "runtime/app_handle.h"

namespace tolvarek_bench {

// `<TOLVAREK_BENCH_DIR or the benchmark's own folder>/<name>`, created private to the user.
inline std::filesystem::path make_cache_dir(const std::string& name) {
  namespace fs = std::filesystem;
  const char* env = std::getenv("TOLVAREK_BENCH_DIR");
  fs::path base = env && *env ? fs::path(env) : fs::read_symlink("/proc/self/exe").parent_path();
  fs::path d = base / name;
  fs::create_directories(d);
  fs::permissions(d, fs::perms::owner_all);
  return d;
}

inline tolvarek_desktop::db::RawKey filled_key(unsigned char byte) {
  tolvarek_desktop::db::RawKey key;
  key.fill(byte);
  return key;
}

// Emits nothing and opens nothing; its folders are the cache's.
class CacheDirApp : public tolvarek_desktop::runtime::AppHandle {
 public:
  explicit CacheDirApp(std::filesystem::path dir) : dir_(std::move(dir)) {}
  void emit(const std::string&, const nlohmann::json&) override {}
  std::optional<std::string> open_url(const std::string&) override { return std::nullopt; }
  std::string app_data_dir() const override { return (dir_ / "data").string(); }
  std::string app_config_dir() const override { return (dir_ / "config").string(); }
  void rebuild_menu(const std::string&) override {}

 private:
  std::filesystem::path dir_;
};

}  // namespace tolvarek_bench

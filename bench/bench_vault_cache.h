// What the vault benchmarks share: a private cache folder that keeps a seeded vault between runs,
// a fixed key for it, an application handle whose data and config folders live in that cache, the
// seed-once opening of a cached vault and a dispatcher over it.
#pragma once

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "commands/dispatcher.h"
#include "database/database.h"
#include "runtime/app_handle.h"
#include "services/account/account_service.h"
#include "services/auth_http/authed_http_client.h"
#include "services/crypto_transport.h"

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

// Opens `<dir>/vandrelix.db3`, migrated. A new vault is seeded once by `seed(handle)`; the
// "complete" marker written after it keeps the vault for later runs, and a folder without it (a run
// stopped while seeding) starts over.
template <typename Seed>
tolvarek_desktop::db::Database open_seeded_vault(const std::filesystem::path& dir,
                                                 const tolvarek_desktop::db::RawKey& key, Seed&& seed) {
  namespace fs = std::filesystem;
  const bool complete = fs::exists(dir / "complete");
  if (!complete) {
    fs::remove_all(dir);
    fs::create_directories(dir / "diagnostics");
    fs::create_directories(dir / "logs");
  }
  auto handle = tolvarek_desktop::db::Database::open((dir / "vandrelix.db3").string(), key);
  handle.run_migrations();
  if (!complete) {
    seed(handle);
    std::ofstream((dir / "complete").string()).put('\n');
  }
  return handle;
}

// An unlocked application state over `handle` with its folders in `dir`, and a dispatcher holding
// the commands that `register_commands` adds.
struct VaultDispatch {
  std::shared_ptr<tolvarek_desktop::AppState> state;
  std::unique_ptr<tolvarek_desktop::commands::Dispatcher> dispatcher;
};
template <typename Register>
VaultDispatch dispatch_over(const std::filesystem::path& dir, const tolvarek_desktop::db::Database& handle,
                            Register&& register_commands, tolvarek_desktop::runtime::AppHandle& app) {
  using namespace tolvarek_desktop;
  services::AccountService account{"http://127.0.0.1:9/portal", "http://127.0.0.1:9/api"};
  VaultDispatch v;
  v.state = std::make_shared<AppState>((dir / "vandrelix.db3").string(), (dir / "diagnostics").string(),
                                       (dir / "logs").string(), account, std::make_shared<std::atomic<bool>>(false),
                                       std::make_shared<services::CryptoTransportService>((dir / "keys").string()),
                                       std::make_shared<services::AuthedHttpClient>(account.api_base_url));
  v.state->db.set(handle);
  commands::CommandRegistry registry;
  register_commands(registry);
  auto state = v.state;
  v.dispatcher = std::make_unique<commands::Dispatcher>(
      std::move(registry), [state] { return state; }, app);
  return v;
}

}  // namespace tolvarek_bench

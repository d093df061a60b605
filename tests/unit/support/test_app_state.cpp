/*
 * Builds application states over a directory the caller picks and opens their vaults as real
 * database files. A state comes from make_test_app_state; unlock_test_state opens its file and a
 * session on it, and unlock_migrated_test_state first puts a copy of a migrated template in place.
 * The index and pool helpers then work through the open session. The template and the states
 * copied from it are opened under the same default key fill, without which a copy could not be
 * read.
 */
#include "support/test_app_state.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/vault_session.h"
#include "services/account/account_service.h"
#include "services/account/auth_http_setup.h"
#include "services/auth_http/authed_http_client.h"
#include "services/vault/keys/crypto_transport.h"
#include "support/fake_app_handle.h"

namespace tolvarek_test {

namespace fs = std::filesystem;
using namespace tolvarek_desktop;

namespace {

// Handles made for states that were given none; kept for the whole run, as the shell's is.
runtime::AppHandle& kept_handle(const fs::path& base) {
  static std::mutex mutex;
  // Held through pointers because callers keep the returned reference: when the vector grows it
  // moves the pointers, and the handles stay where they are.
  static std::vector<std::unique_ptr<RecordingAppHandle>> handles;
  const std::lock_guard lock(mutex);
  handles.push_back(std::make_unique<RecordingAppHandle>((base / "data").string(), (base / "config").string()));
  return *handles.back();
}

}  // namespace

std::shared_ptr<AppState> make_test_app_state(const std::string& root, runtime::AppHandle* app,
                                              const std::string& portal_base_url, const std::string& api_base_url) {
  fs::path base(root);
  fs::create_directories(base / "support" / "diagnostics");
  fs::create_directories(base / "logs");
  services::AccountService account{portal_base_url, api_base_url};
  auto http = services::build_auth_http(app ? *app : kept_handle(base), account.api_base_url);
  return std::make_shared<AppState>((base / "vandrelix.db3").string(), (base / "support" / "diagnostics").string(),
                                    (base / "logs").string(), account, std::make_shared<std::atomic<bool>>(false),
                                    std::make_shared<services::CryptoTransportService>((base / "keys").string()),
                                    std::move(http));
}

db::Database open_test_database(const std::string& path, unsigned char key_fill) {
  db::RawKey key;
  key.fill(key_fill);
  return db::Database::open(path, key);
}

std::optional<db::Database> leased_pool(AppState& state) {
  // The lease ends with this statement but the returned Database lives on, so a caller that keeps
  // it still holds the pool open after a lock.
  if (auto leased = tolvarek_desktop::try_lease_vault(state)) return leased->db;
  return std::nullopt;
}

void set_search_index(AppState& state, std::shared_ptr<services::SearchIndex> index) {
  app::update_session(state, [&](app::VaultSession& session) { session.search_index = std::move(index); });
}

std::shared_ptr<services::SearchIndex> search_index_of(const AppState& state) {
  // No session and a null session both come out as null here, so one test covers them.
  const auto session = state.session.get().value_or(nullptr);
  return session ? session->search_index : nullptr;
}

db::Database unlock_test_state(AppState& state) {
  db::Database handle = open_test_database(state.db_path);
  app::open_session(state, handle);
  return handle;
}

namespace {

// The migrated vault of this build of the test program, made by the first test process that needs
// it: written aside, then renamed into place, so that another process sees it whole or not at all.
fs::path migrated_template() {
  static std::mutex mutex;
  static fs::path made;
  const std::lock_guard lock(mutex);
  // Set only at the very end, so a call that threw leaves it empty and the next call tries again.
  if (!made.empty()) return made;
  struct stat exe {};
  if (::stat("/proc/self/exe", &exe) != 0) throw std::runtime_error("cannot read the test program's file");
  const fs::path dir = fs::path(TOLVAREK_TEST_BINARY_DIR) / "test-vault-templates";
  fs::create_directories(dir);
  const std::string program = fs::read_symlink("/proc/self/exe").filename().string();
  // The name carries the program's size and modification time, so a rebuilt program makes its own
  // template instead of reusing one with older migrations. A program "unit" of 1000 bytes changed
  // at 50 s and 7 ns gives "unit-1000-50-7.db3".
  const fs::path target =
      dir / (program + "-" + std::to_string(exe.st_size) + "-" + std::to_string(exe.st_mtim.tv_sec) + "-" +
             std::to_string(exe.st_mtim.tv_nsec) + ".db3");
  if (!fs::exists(target)) {
    // Two processes may both find the template missing. The process id keeps their working files
    // apart, and the later rename simply replaces the earlier result.
    const std::string own = std::to_string(::getpid());
    const fs::path work = dir / ("making-" + own);
    const fs::path part = dir / (target.filename().string() + ".part-" + own);
    fs::remove_all(work);
    fs::create_directories(work);
    {
      db::Database fresh = open_test_database((work / "vault.db3").string());
      fresh.run_migrations();
      // One file with nothing left in a write-ahead log, under the same key.
      std::string quoted;
      // The path becomes a literal inside the SQL text, so a single quote in it is doubled: a'b is
      // written a''b.
      for (const char c : part.string()) quoted += c == '\'' ? std::string("''") : std::string(1, c);
      fresh.connection()->exec("VACUUM INTO '" + quoted + "'");
    }
    fs::remove_all(work);
    fs::rename(part, target);
    // The copies of earlier builds of this program are of no more use.
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (entry.path() != target && name.rfind(program + "-", 0) == 0 && name.find(".part-") == std::string::npos) {
        // A ".part-" file is passed over because another process may still be writing it. A failed
        // removal is ignored, for instance when another process was quicker.
        std::error_code ec;
        fs::remove(entry.path(), ec);
      }
    }
  }
  made = target;
  return made;
}

}  // namespace

db::Database unlock_migrated_test_state(AppState& state) {
  // Must come before the unlock, which would create an empty vault at this path. A file that
  // already exists is kept and only migrated.
  if (!fs::exists(state.db_path)) fs::copy_file(migrated_template(), state.db_path);
  db::Database handle = unlock_test_state(state);
  handle.run_migrations();
  return handle;
}

void stop_vault_workers(AppState& state) {
  lock_and_settle(state, [&] { state.lock(); });
}

void lock_and_settle(AppState& state, const std::function<void()>& lock) {
  // Fetched before the lock, which ends the session they are looked up through. The wait below is
  // bounded, so a stuck worker raises an error instead of hanging the run.
  const app::VaultWorkers workers = app::session_workers(state);
  lock();
  if (!workers.wait_stopped(std::chrono::seconds(60))) throw std::runtime_error("a vault worker did not stop");
}

}  // namespace tolvarek_test

#include "support/test_app_state.h"

#include <filesystem>
#include <mutex>
#include <vector>

#include "services/account/account_service.h"
#include "services/auth_http/authed_http_client.h"
#include "services/crypto_transport.h"
#include "support/fake_app_handle.h"

namespace tolvarek_test {

namespace fs = std::filesystem;
using namespace tolvarek_desktop;

namespace {

// Handles made for states that were given none; kept for the whole run, as the shell's is.
runtime::AppHandle& kept_handle(const fs::path& base) {
  static std::mutex mutex;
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

db::Database unlock_test_state(AppState& state) {
  db::Database handle = open_test_database(state.db_path);
  state.db.set(handle);
  return handle;
}

}  // namespace tolvarek_test

#include "support/test_app_state.h"

#include <filesystem>

#include "services/account/account_service.h"
#include "services/auth_http/authed_http_client.h"
#include "services/crypto_transport.h"

namespace tolvarek_test {

namespace fs = std::filesystem;
using namespace tolvarek_desktop;

std::shared_ptr<AppState> make_test_app_state(const std::string& root) {
  fs::path base(root);
  fs::create_directories(base / "support" / "diagnostics");
  fs::create_directories(base / "logs");
  services::AccountService account{"http://127.0.0.1:9/portal", "http://127.0.0.1:9/api"};
  auto http = std::make_shared<services::AuthedHttpClient>(account.api_base_url);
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

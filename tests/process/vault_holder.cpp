// A second Tolvarek process for the tests of one vault shared by two processes: it unlocks the
// vault of a test's folder through the real unlock, then obeys its standard input, one line at a
// time ("write <key>" stores a row), and locks the vault and ends when the input closes.
// Answers on standard output: "unlocked" or "refused\t<text>", "written", "locked".
#include <iostream>
#include <string>

#include "app/vault_session.h"
#include "support/fake_app_handle.h"
#include "support/test_app_state.h"

namespace {

using namespace tolvarek_desktop;

// The unlock's own opening and none of the workers: only the vault's files matter here.
class NoWorkers : public app::UnlockWorkers {
 public:
  std::shared_ptr<services::SearchIndex> open_search_index(const db::Database&, const std::string&) override {
    return nullptr;
  }
  void build_vector_index(services::VectorIndex&, const db::Database&) override {}
  std::shared_ptr<services::EmbeddingWorker> start_embedding_worker(const db::Database&, services::VectorIndex&,
                                                                    runtime::AppHandle&, const std::string&,
                                                                    const std::string&) override {
    return nullptr;
  }
  std::shared_ptr<services::SearchIndexWorker> start_search_index_worker(
      const db::Database&, const std::shared_ptr<services::SearchIndex>&) override {
    return nullptr;
  }
  void enqueue_search_rebuild(const std::shared_ptr<services::SearchIndexWorker>&) override {}
  std::shared_ptr<services::backup::BackupWorker> start_backup_worker(runtime::AppHandle&,
                                                                      const app::BackupEngineConfig&,
                                                                      const services::BackupKey&) override {
    return nullptr;
  }
  void load_signing_keys(services::CryptoTransportService&, const db::MasterKey&) override {}
  std::shared_ptr<services::calendar_sync::CalendarSyncWorker> start_calendar_worker(
      const db::Database&, const services::AccountService&, runtime::AppHandle&,
      const std::shared_ptr<services::AuthedHttpClient>&) override {
    return nullptr;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: tolvarek_vault_holder <folder> <password>\n";
    return 2;
  }
  const std::string root = argv[1];
  tolvarek_test::RecordingAppHandle handle(root + "/data", root + "/config");
  auto state = tolvarek_test::make_test_app_state(root, &handle);
  NoWorkers workers;
  if (auto refused = app::unlock_database(*state, handle, argv[2], workers)) {
    std::cout << "refused\t" << *refused << std::endl;
    return 1;
  }
  std::cout << "unlocked" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("write ", 0) != 0) continue;
    auto leased = try_lease_vault(*state);
    if (!leased) {
      std::cout << "locked" << std::endl;
      continue;
    }
    auto conn = leased->db.connection();
    auto insert = conn->prepare("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?1, 'holder')");
    const std::string key = line.substr(6);
    insert.bind(1, std::string_view(key));
    insert.step();
    std::cout << "written" << std::endl;
  }
  if (auto refused = app::lock_database(*state)) {
    std::cout << "refused\t" << *refused << std::endl;
    return 1;
  }
  std::cout << "locked" << std::endl;
  return 0;
}

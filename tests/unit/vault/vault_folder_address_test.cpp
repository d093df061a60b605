// The data folder and a backup's folder open at the right place whatever their names hold: the
// addresses handed to the desktop are escaped, and read back to the very folders.
#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "support/fake_app_handle.h"
#include "support/test_app_state.h"
#include "test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvarek_desktop;
using nlohmann::json;

// Turns a file address back into a local path, with GLib undoing the percent escapes. An address
// GLib rejects comes back as a marker text that equals no expected path, so the comparison fails
// and shows the address.
std::string path_of(const std::string& uri) {
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  if (!path) return "<not a file address: " + uri + ">";
  // GLib allocates the path, so it is copied before being freed.
  std::string out(path);
  g_free(path);
  return out;
}

TEST(VaultFolderAddress, TheDataAndBackupFoldersOpenWhateverTheirNamesHold) {
  tolvarek_test::TempDir dir;
  // Spaces, "#", "%" and accented letters all need escaping: a bare "#" would start a fragment,
  // and "% p" is not a valid escape.
  const fs::path root = dir.path() / "Cabinet #2 à 50% près";
  fs::create_directories(root);
  tolvarek_test::RecordingAppHandle app((root / "data").string(), (root / "config").string());
  app.set_home_dir((root / "home").string());
  fs::create_directories(root / "home");
  auto state = tolvarek_test::make_test_app_state(root.string(), &app);
  commands::CommandRegistry registry;
  commands::register_startup_commands(registry);
  commands::register_backup_commands(registry);
  commands::Dispatcher dispatcher(
      registry, [&] { return state; }, app);
  const auto ok = [&](const char* name, json args = json::object()) {
    auto r = dispatcher.run(name, args);
    EXPECT_TRUE(r.ok) << name << ": " << r.value.dump();
    return r.value;
  };

  ok("save_master_password", {{"password", "correct horse"}});
  ok("unlock_database", {{"password", "correct horse"}});
  ok("open_vault_folder");
  // Stops here when nothing was opened, because back() on an empty list is undefined.
  ASSERT_FALSE(app.opened_urls().empty());
  EXPECT_EQ(path_of(app.opened_urls().back()), root.string());
  // Looks at the address itself, since a decoded path alone would not show whether a raw space had
  // been sent.
  EXPECT_EQ(app.opened_urls().back().find(' '), std::string::npos) << app.opened_urls().back();

  const fs::path exports = root / "Sauvegardes #1 100% sûres";
  fs::create_directories(exports);
  ok("create_local_backup", {{"destDir", exports.string()}});
  // The list holds the backup just made, whose id the next command needs.
  const std::string id = ok("list_local_backups")[0]["id"];
  ok("reveal_backup", {{"id", id}});
  EXPECT_EQ(path_of(app.opened_urls().back()), exports.string());
  EXPECT_EQ(app.opened_urls().back().find('#'), std::string::npos) << app.opened_urls().back();
  // Ends the workers while the state and the temporary directory are still in scope.
  tolvarek_test::stop_vault_workers(*state);
}

}  // namespace

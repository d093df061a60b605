/*
 * Runs the setup hook against temporary data folders and checks the state it builds, the folders
 * it makes and the texts it fails with. `handover` prepares the input, and the hook answers with
 * either a shared `AppState` or an error string; `expect_state` unwraps the first, while the
 * failure tests read the second. The shell steps come before any folder is made, so a refusal
 * there leaves nothing on disk. The two helpers for resolving the database path and creating
 * folders are also tested directly.
 */
#include "app/setup_hook.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app_state.h"
#include "build_info.h"
#include "support/fake_app_handle.h"
#include "support/file_modes.h"
#include "support/log_capture.h"
#include "test_env.h"

namespace {

using namespace tolvarek_desktop;
namespace fs = std::filesystem;

// Removes from the calling thread's effective capabilities those that let root past file
// permissions (Linux credentials are per thread, so the rest of the test process keeps them).
bool drop_permission_overrides_of_this_thread() {
  // A pid of 0 means the calling thread. Version 3 splits each capability set into two 32-bit
  // words, hence the array.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  // `capset` replaces whole sets, so the current ones are read first and only the chosen bits
  // changed.
  if (syscall(SYS_capget, &header, data) != 0) return false;
  // The word is `cap / 32` and the bit `cap % 32`: `CAP_FOWNER`, which is 3, clears bit 3 of word
  // 0. The permitted set is left alone.
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) data[cap / 32].effective &= ~(1u << (cap % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

// The two accounts get different addresses so that a test can tell which one was used: the shell
// steps see the first, the finished state holds the second.
SetupHandover handover(std::string db_path) {
  SetupHandover h;
  h.account.api_base_url = "https://api.first.example";
  h.account_copy.api_base_url = "https://api.second.example";
  h.db_path = std::move(db_path);
  h.log_dir = "/var/log/tolvarek-test";
  h.telemetry_consent = std::make_shared<std::atomic<bool>>(false);
  return h;
}

// A failed hook is recorded without ending the test, and the result is then null, so callers must
// assert on it before using the state.
std::shared_ptr<AppState> expect_state(std::variant<std::shared_ptr<AppState>, std::string> result) {
  if (auto* e = std::get_if<std::string>(&result)) ADD_FAILURE() << "hook failed: " << *e;
  return std::holds_alternative<std::shared_ptr<AppState>>(result) ? std::get<std::shared_ptr<AppState>>(result)
                                                                   : nullptr;
}

TEST(SetupHook, FirstStartOnACleanProfile) {
  tolvarek_test::TempDir root;
  // The test makes neither of these two levels, so the parents have to be created along the way
  // too.
  const std::string data_dir = (root.path() / "data" / "app.tolvarek.desktop").string();
  tolvarek_test::RecordingAppHandle app(data_dir);
  tolvarek_test::LogCapture logs("info");
  auto h = handover("vandrelix.db3");
  // Kept before `h` is moved into the hook, to compare the pointers afterwards.
  auto consent = h.telemetry_consent;
  auto state = expect_state(run_setup_hook(app, std::move(h), {}));
  ASSERT_TRUE(state);

  EXPECT_EQ(state->db_path, data_dir + "/vandrelix.db3");
  EXPECT_EQ(state->diagnostics_dir, data_dir + "/support/diagnostics");
  EXPECT_TRUE(fs::is_directory(state->diagnostics_dir));
  EXPECT_EQ(state->log_dir, "/var/log/tolvarek-test");
  EXPECT_EQ(state->crypto_transport->keys_dir(), data_dir + "/keys");
  EXPECT_FALSE(fs::exists(data_dir + "/keys"));  // created by the unlock flow, not here
  EXPECT_EQ(state->account_service.api_base_url, "https://api.second.example");
  EXPECT_EQ(state->auth_http->api_base_url(), "https://api.second.example");
  // The same flag, not a copy of its value.
  EXPECT_EQ(state->telemetry_consent, consent);
  EXPECT_FALSE(state->unlocked());

  auto events = logs.with_message("database paths resolved");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "db");
  EXPECT_EQ(events[0].field("db_path"), data_dir + "/vandrelix.db3");
  EXPECT_EQ(events[0].field("salt_path"), data_dir + "/vandrelix.db3.salt");
  // Both are false because the hook only works out the paths and creates neither file.
  EXPECT_EQ(events[0].field("db_exists"), false);
  EXPECT_EQ(events[0].field("salt_exists"), false);
  EXPECT_EQ(events[0].field("debug_assertions"), build_info::kDebugBuild);
}

// The support folders hold the diagnostics bundles, made from the logs: whatever the umask, and
// also when an older version left them open to others, they end up the owner's only.
TEST(SetupHook, SupportFoldersAreTheOwnersOnly) {
  tolvarek_test::ScopedUmask umask_022;
  for (const bool made_by_older_version : {false, true}) {
    tolvarek_test::TempDir root;
    const fs::path data_dir = root.path() / "data";
    if (made_by_older_version) {
      fs::create_directories(data_dir / "support" / "diagnostics");
      // Set explicitly, so that the starting mode doesn't depend on the umask.
      fs::permissions(data_dir / "support", fs::perms(0755));
      fs::permissions(data_dir / "support" / "diagnostics", fs::perms(0755));
    }
    tolvarek_test::RecordingAppHandle app(data_dir.string());
    ASSERT_TRUE(expect_state(run_setup_hook(app, handover("vandrelix.db3"), {})));
    EXPECT_EQ(tolvarek_test::mode_of(data_dir / "support"), 0700u) << made_by_older_version;
    EXPECT_EQ(tolvarek_test::mode_of(data_dir / "support" / "diagnostics"), 0700u) << made_by_older_version;
    // The data folder itself is not the hook's to narrow.
    if (!made_by_older_version) {
      // 0777 less the umask 022 gives 0755. In the other round the test made this folder itself,
      // so its mode would say nothing about the hook.
      EXPECT_EQ(tolvarek_test::mode_of(data_dir), 0755u);
    }
  }
}

TEST(SetupHook, SecondStartSeesTheExistingFiles) {
  tolvarek_test::TempDir root;
  const std::string data_dir = root.str();
  tolvarek_test::RecordingAppHandle app(data_dir);
  ASSERT_TRUE(expect_state(run_setup_hook(app, handover("vandrelix.db3"), {})));
  // One byte will do, as only the presence of the files is reported. The temporary stream closes
  // the file at the end of the statement.
  std::ofstream(data_dir + "/vandrelix.db3") << "x";
  std::ofstream(data_dir + "/vandrelix.db3.salt") << "x";
  // Starts after the first run, so the single event expected below is the second run's.
  tolvarek_test::LogCapture logs("info");
  ASSERT_TRUE(expect_state(run_setup_hook(app, handover("vandrelix.db3"), {})));
  auto events = logs.with_message("database paths resolved");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("db_exists"), true);
  EXPECT_EQ(events[0].field("salt_exists"), true);
}

TEST(SetupHook, OnlyTheExactDefaultNameMovesIntoTheDataDirectory) {
  // The name is compared as a whole: a leading `./`, a trailing space or a folder in front is
  // enough for the path to be kept as given.
  const std::pair<std::string, std::string> cases[] = {
      {"vandrelix.db3", "/d/vandrelix.db3"},        {"data/vault.db3", "data/vault.db3"},
      {"./vandrelix.db3", "./vandrelix.db3"},       {"vandrelix.db3 ", "vandrelix.db3 "},
      {"/abs/vandrelix.db3", "/abs/vandrelix.db3"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(resolve_db_path(given, "/d"), expected) << given;
}

TEST(SetupHook, FileInPlaceOfSupportStopsWithTheSystemError) {
  tolvarek_test::TempDir root;
  // `support` is a file in the middle of the path to `diagnostics`, which the system reports as
  // error 20. Were the file the last part of the path, it would be error 17, as in the last test.
  std::ofstream(root.path() / "support") << "not a directory";
  tolvarek_test::RecordingAppHandle app(root.str());
  auto result = run_setup_hook(app, handover("vandrelix.db3"), {});
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), "Not a directory (os error 20)");
}

TEST(SetupHook, UnwritableDataDirectoryReportsPermissionDenied) {
  tolvarek_test::TempDir root;
  // Mode 0500: the folder can be listed and entered, but nothing can be created in it.
  fs::permissions(root.path(), fs::perms::owner_read | fs::perms::owner_exec);
  tolvarek_test::RecordingAppHandle app(root.str());
  // The tests run as root, whom directory permissions do not stop: the hook runs on a thread of
  // its own that gave up that override, as a user's process has it.
  std::variant<std::shared_ptr<AppState>, std::string> result;
  // `join` comes before `result` is read, so no lock is needed. A failed assertion leaves only the
  // lambda; `result` then still holds a null state and the check for a string fails.
  std::thread([&] {
    ASSERT_TRUE(drop_permission_overrides_of_this_thread());
    result = run_setup_hook(app, handover("vandrelix.db3"), {});
  }).join();
  // Restored before the assertions, which may end the test early, so that the folder doesn't stay
  // read-only.
  fs::permissions(root.path(), fs::perms::owner_all);
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), "Permission denied (os error 13)");
}

TEST(SetupHook, ShellStepsRunFirstAndARefusedUpdaterLeavesNoState) {
  tolvarek_test::TempDir root;
  tolvarek_test::RecordingAppHandle app(root.str());
  std::vector<std::string> steps;
  SetupShellHooks hooks;
  hooks.start_account = [&](const services::AccountService& a, runtime::AppHandle&) {
    steps.push_back("start " + a.api_base_url);
  };
  hooks.register_account = [&](const services::AccountService& a) { steps.push_back("register " + a.api_base_url); };
  // The text returned here becomes the hook's own answer, word for word.
  hooks.add_updater_plugin = [&]() -> std::optional<std::string> {
    steps.push_back("updater");
    return std::string("updater refused");
  };
  auto result = run_setup_hook(app, handover("vandrelix.db3"), hooks);
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  EXPECT_EQ(std::get<std::string>(result), "updater refused");
  EXPECT_EQ(steps, (std::vector<std::string>{"start https://api.first.example", "register https://api.first.example",
                                             "updater"}));
  // The refusal came before the folders' turn.
  EXPECT_FALSE(fs::exists(root.path() / "support"));
}

TEST(SetupHook, UnknownDataDirectoryIsAnError) {
  tolvarek_test::RecordingAppHandle app("");
  auto result = run_setup_hook(app, handover("vandrelix.db3"), {});
  ASSERT_TRUE(std::holds_alternative<std::string>(result));
  // Only the presence of a text is checked; its wording is left open.
  EXPECT_FALSE(std::get<std::string>(result).empty());
}

TEST(SetupHook, CreateDirAllMatchesMkdirP) {
  tolvarek_test::TempDir root;
  const std::string deep = root.str() + "/a/b/c";
  // `std::nullopt` means success; a failure gives the system's error text.
  EXPECT_EQ(create_dir_all(deep), std::nullopt);
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(create_dir_all(deep), std::nullopt);  // already there
  // 0777 before the umask.
  mode_t mask = umask(0);
  // The umask can only be read by setting it, so the old value is put back at once; it belongs to
  // the whole process.
  umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  // With a umask of 022, for example, the folder must have mode 0755.
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);

  std::ofstream(root.str() + "/file") << "x";
  // An existing path is accepted only if it is a folder.
  EXPECT_EQ(create_dir_all(root.str() + "/file"), "File exists (os error 17)");
}

}  // namespace

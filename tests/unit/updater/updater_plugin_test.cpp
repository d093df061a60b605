// The updater's plug-in commands as the page calls them, through the permission-checking router,
// against a release served over HTTPS on 127.0.0.1.
#include "shell/plugins/updater_plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>

#include "services/vault/vault_busy_guard.h"
#include "shell/plugins/builtin_plugins.h"
#include "shell/plugins/process_restart.h"
#include "shell/plugins/resource_table.h"
#include "support/fake_app_handle.h"
#include "updater/updater_test_support.h"

namespace tolvarek_desktop::shell {
namespace {

using tolvarek_test::updater::b64;
using tolvarek_test::updater::LoopbackHttpsServer;
using tolvarek_test::updater::ReleaseKey;
using tolvarek_test::updater::TestPki;

// The update tests publish a signed release on a loopback server, send commands through the
// router, and check both the reply and the bytes of an executable in a temporary directory. A
// check has to come first, because its reply carries the rid that download and install take; those
// two run either as one command or as two steps. Progress travels separately, as events that the
// app handle records and the tests filter by channel. The restart hook, the vault guard and the
// resource table live outside the fixture, so what a test changes there can outlast it.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class UpdaterPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TestPki::get().ok());
    exe_ = dir_.path() / "tolvarek";
    // The old content is the marker for "nothing installed": refused updates must leave exactly
    // these bytes.
    std::ofstream(exe_, std::ios::binary) << "old executable";
    ::chmod(exe_.c_str(), 0755);
    services::updater::UpdaterConfig c;
    c.endpoint = server_.url("/tolvarek-downloads/latest.json");
    c.public_key = key_.public_key_setting();
    // The baseline for every release published below: 0.3.2 is not newer, 0.4.0 is.
    c.current_version = "0.3.2";
    c.platform = "linux-x86_64";
    c.ca_file = TestPki::get().ca_file();
    // Points the installation at the temporary file, so that the running test binary is not what
    // gets replaced.
    c.executable_path = exe_.string();
    register_builtin_plugins(router_, app_, ctx_);
    register_updater_plugin(router_, app_, c);
  }

  // Puts up three things: the payload, the manifest and the manifest's signature. The payload's
  // signature travels inside the manifest as Base64 of the whole signature text, while the
  // manifest's own is served as plain text beside it. Publishing again replaces the manifest.
  void publish(const std::string& version, const std::string& payload) {
    server_.serve("/tolvarek-" + version, payload);
    nlohmann::json m = {
        {"version", version},
        {"notes", "Notes"},
        {"pub_date", "2026-12-01T10:00:00Z"},
        {"platforms",
         {{"linux-x86_64", {{"url", server_.url("/tolvarek-" + version)}, {"signature", b64(key_.sign(payload))}}}}}};
    // Dumped once, so that the bytes signed and the bytes served are the same string.
    const std::string manifest = m.dump();
    server_.serve("/tolvarek-downloads/latest.json", manifest, "application/json");
    server_.serve("/tolvarek-downloads/latest.json.minisig", key_.sign(manifest), "text/plain");
  }

  // Makes the callback-style router blocking: the reply fulfils a promise and this thread waits on
  // its future.
  commands::CommandReply call(const std::string& command, nlohmann::json args = nlohmann::json::object(),
                              const std::string& window = "main") {
    // Shared with the callback rather than kept on the stack, because after a timeout the reply
    // may still arrive when this function has returned.
    auto promise = std::make_shared<std::promise<commands::CommandReply>>();
    auto future = promise->get_future();
    router_.handle(PluginCall{command, std::move(args), window, "tolvarek://localhost/index.html"},
                   [promise](commands::CommandReply r) { promise->set_value(std::move(r)); });
    // A command that never replies becomes a test failure after 30 seconds instead of a hang.
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << command << " did not answer";
      return {false, "no answer"};
    }
    return future.get();
  }

  // Keeps the order in which the messages were emitted, which the tests rely on for the first and
  // last one.
  std::vector<nlohmann::json> progress_messages(std::int64_t channel) const {
    std::vector<nlohmann::json> out;
    for (const auto& e : app_.emitted()) {
      // The event name is tested first, so the payload is indexed only for events that carry a
      // channel.
      if (e.event == kUpdaterProgressEvent && e.payload["channel"] == channel) out.push_back(e.payload["message"]);
    }
    return out;
  }

  tolvarek_test::TempDir dir_;
  std::filesystem::path exe_;
  ReleaseKey key_;
  LoopbackHttpsServer server_;
  tolvarek_test::RecordingAppHandle app_;
  AppContext ctx_ = build_app_context(EmbeddedAssetSet{});
  // Declared last and so destroyed first, before the app handle and the context its plug-ins were
  // registered with.
  PluginRouter router_;
};

TEST_F(UpdaterPluginTest, CheckAnswersNullWithoutANewerRelease) {
  publish("0.3.2", "same");
  auto r = call("plugin:updater|check");
  ASSERT_TRUE(r.ok) << r.value;
  // Being up to date is a success with a null value, not an error.
  EXPECT_TRUE(r.value.is_null());
}

TEST_F(UpdaterPluginTest, CheckThenDownloadAndInstallReportsProgressOnTheChannel) {
  // 153605 bytes, not a multiple of 64 KiB. With pieces of exactly 65536 the progress would be
  // 65536, 65536 and 22533, so both the gathering and a short last piece are exercised.
  const std::string payload(150 * 1024 + 5, 'N');
  publish("0.4.0", payload);
  auto found = call("plugin:updater|check");
  ASSERT_TRUE(found.ok) << found.value;
  ASSERT_TRUE(found.value.is_object());
  EXPECT_EQ(found.value["currentVersion"], "0.3.2");
  EXPECT_EQ(found.value["version"], "0.4.0");
  EXPECT_EQ(found.value["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(found.value["body"], "Notes");
  EXPECT_EQ(found.value["rawJson"]["version"], "0.4.0");
  auto rid = found.value["rid"].get<std::uint32_t>();

  // The channel is given in its string form here; the two-step test passes a bare number.
  auto done = call("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
  ASSERT_TRUE(done.ok) << done.value;
  EXPECT_TRUE(done.value.is_null());
  EXPECT_EQ(read_file(exe_), payload);

  auto messages = progress_messages(7);
  // Started, at least one Progress and Finished.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front(), (nlohmann::json{{"event", "Started"}, {"data", {{"contentLength", payload.size()}}}}));
  EXPECT_EQ(messages.back(), (nlohmann::json{{"event", "Finished"}}));
  std::uint64_t total = 0;
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    ASSERT_EQ(messages[i]["event"], "Progress");
    auto n = messages[i]["data"]["chunkLength"].get<std::uint64_t>();
    // True for each Progress but the last, which carries whatever remains. With five messages,
    // those at 1 and 2 are checked and the one at 3 may be short.
    if (i + 2 < messages.size()) {
      EXPECT_GE(n, 64u * 1024);  // pieces are gathered
    }
    total += n;
  }
  EXPECT_EQ(total, payload.size());

  // The same update cannot be installed twice from one download.
  auto again = call("plugin:updater|install", {{"rid", rid}});
  EXPECT_FALSE(again.ok);
  // The message is not the one for an invalid id: installing uses up the downloaded bytes but
  // leaves the resource itself open.
  EXPECT_EQ(again.value, "the update has not been downloaded");
}

TEST_F(UpdaterPluginTest, DownloadThenInstallAsTwoSteps) {
  publish("0.4.0", "two steps");
  auto rid = call("plugin:updater|check").value["rid"].get<std::uint32_t>();
  // The check has only found the release, so there are no bytes to install yet.
  auto early = call("plugin:updater|install", {{"rid", rid}});
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.value, "the update has not been downloaded");
  ASSERT_TRUE(call("plugin:updater|download", {{"rid", rid}, {"onEvent", 3}}).ok);
  // Downloading alone must not touch the executable.
  EXPECT_EQ(read_file(exe_), "old executable");
  EXPECT_EQ(progress_messages(3).back(), (nlohmann::json{{"event", "Finished"}}));
  ASSERT_TRUE(call("plugin:updater|install", {{"rid", rid}}).ok);
  EXPECT_EQ(read_file(exe_), "two steps");
}

TEST_F(UpdaterPluginTest, ClosedOrForeignResourceIdsAreRefused) {
  publish("0.4.0", "payload");
  auto rid = call("plugin:updater|check").value["rid"].get<std::uint32_t>();
  ASSERT_TRUE(call("plugin:resources|close", {{"rid", rid}}).ok);
  auto closed = call("plugin:updater|download_and_install", {{"rid", rid}});
  EXPECT_FALSE(closed.ok);
  // A closed id and one of the wrong type get the same message, so the caller cannot tell them
  // apart.
  EXPECT_EQ(closed.value, "resource id " + std::to_string(rid) + " is invalid");
  // Another plug-in's resource is never taken for an update.
  std::uint32_t foreign = shared_resources().add(std::make_shared<int>(5));
  auto r = call("plugin:updater|download_and_install", {{"rid", foreign}});
  EXPECT_EQ(r.value, "resource id " + std::to_string(foreign) + " is invalid");
  // The table is not part of the fixture, so the entry would otherwise stay behind after this
  // test.
  shared_resources().close(foreign);
  EXPECT_EQ(read_file(exe_), "old executable");
}

TEST_F(UpdaterPluginTest, BadArgumentsAndOtherWindowsAreRefused) {
  publish("0.4.0", "payload");
  auto rid = call("plugin:updater|check").value["rid"].get<std::uint32_t>();
  // The rid is valid, so only the channel argument can cause the refusal.
  auto bad_channel = call("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", {{"x", 1}}}});
  EXPECT_EQ(bad_channel.value, "invalid args `onEvent` for command `download_and_install`: expected a channel id");
  auto no_rid = call("plugin:updater|download", nlohmann::json::object());
  ASSERT_TRUE(no_rid.value.is_string());
  // rfind with position 0 matches only at the start, which makes this a prefix test; the detail
  // after the colon is left open.
  EXPECT_EQ(no_rid.value.get<std::string>().rfind("invalid args `rid` for command `download`: ", 0), 0u)
      << no_rid.value;
  // The same command succeeded above from the "main" window, so the window alone decides.
  auto other_window = call("plugin:updater|check", {}, "automation");
  EXPECT_EQ(other_window.value, "Command plugin:updater|check not allowed by ACL");
}

TEST_F(UpdaterPluginTest, BadSignatureFailsTheCallAndInstallsNothing) {
  publish("0.4.0", "payload");
  // Replaces only the payload. The manifest and its signature stay valid, so the check still
  // succeeds and the mismatch appears once the payload is verified.
  server_.serve("/tolvarek-0.4.0", "tampered payload");
  auto rid = call("plugin:updater|check").value["rid"].get<std::uint32_t>();
  auto r = call("plugin:updater|download_and_install", {{"rid", rid}, {"onEvent", 1}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "the update's signature is not valid: the signature does not match the data");
  EXPECT_EQ(read_file(exe_), "old executable");
  // Other progress may precede the failure, but Finished would tell the page that the download is
  // good.
  for (const auto& m : progress_messages(1)) EXPECT_NE(m["event"], "Finished");
}

TEST_F(UpdaterPluginTest, NoInstallationWhileTheVaultIsBusyThenARetryInstalls) {
  publish("0.4.0", "payload");
  auto rid = call("plugin:updater|check").value["rid"].get<std::uint32_t>();
  {
    services::VaultBusyGuard busy("unlock");
    // No onEvent is passed, yet the call gets as far as the installation: the channel is optional.
    auto r = call("plugin:updater|download_and_install", {{"rid", rid}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value,
              "cannot install the update while a vault operation is running (unlock); try again when it has finished");
    EXPECT_EQ(read_file(exe_), "old executable");
  }
  // The verified download is kept for the retry.
  ASSERT_TRUE(call("plugin:updater|install", {{"rid", rid}}).ok);
  EXPECT_EQ(read_file(exe_), "payload");
}

TEST_F(UpdaterPluginTest, RestartIsRefusedWhileTheVaultIsBusy) {
  int hook_calls = 0;
  // Takes the place of the real restart, which would end the test process. Returning a text
  // reports a failed restart.
  set_restart_hook([&]() -> std::optional<std::string> {
    ++hook_calls;
    return std::string("event loop is not running");
  });
  {
    services::VaultBusyGuard busy("key migration");
    auto r = call("plugin:process|restart");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value,
              "cannot restart the application while a vault operation is running (key migration); try again when it "
              "has finished");
    // The vault is checked before the hook runs, so a refused restart has no side effect.
    EXPECT_EQ(hook_calls, 0);
  }
  auto r = call("plugin:process|restart");
  // The hook refers to a local counter and must be gone before this test returns.
  set_restart_hook(nullptr);
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(r.value, "event loop is not running");
  // A failed restart does not leave the vault held.
  EXPECT_TRUE(
      std::holds_alternative<services::VaultQuietHold>(services::VaultQuietHold::acquire("install the update")));
}

TEST(UpdaterPluginConfig, ComesFromTheUpdaterSectionAndThePackageVersion) {
  AppContext ctx = build_app_context(EmbeddedAssetSet{});
  ctx.plugin_config["updater"]["endpoints"] = {"https://downloads.example/tolvarek-downloads/latest.json"};
  ctx.plugin_config["updater"]["pubkey"] = "KEY";
  auto c = updater_config_from_context(ctx);
  EXPECT_EQ(c.endpoint, "https://downloads.example/tolvarek-downloads/latest.json");
  EXPECT_EQ(c.public_key, "KEY");
  // The section above sets no version; this one comes with the built context.
  EXPECT_EQ(c.current_version, "0.3.2");
  EXPECT_TRUE(c.ca_file.empty());  // the application trusts the system's roots only
  EXPECT_TRUE(c.executable_path.empty());
}

}  // namespace
}  // namespace tolvarek_desktop::shell

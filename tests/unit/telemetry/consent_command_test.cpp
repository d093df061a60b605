/*
 * Runs set_telemetry_consent through a Dispatcher and checks the stored flag, the tag on the bound
 * crash client, the reply and the log. The fixture shares one atomic flag with AppState, so tests
 * can preset or read it without going through the command. Log lines go to an in-memory capture
 * layer, and a local fake ingest receives the reports.
 */
#include <gtest/gtest.h>

#include "app/app_state.h"
#include "commands/dispatcher.h"
#include "commands/modules.h"
#include "fake_ingest.h"
#include "logging/log_test_support.h"
#include "services/account/auth_http_setup.h"
#include "telemetry/crash_client.h"
#include "telemetry/crash_setup.h"

namespace tolvarek_desktop::commands {
namespace {

class NullAppHandle final : public runtime::AppHandle {
 public:
  void emit(const std::string&, const nlohmann::json&) override {}
  std::optional<std::string> open_url(const std::string&) override { return std::nullopt; }
  std::string app_data_dir() const override { return "/nonexistent"; }
  std::string app_config_dir() const override { return "/nonexistent"; }
  void rebuild_menu(const std::string&) override {}
};

class ConsentCommandTest : public ::testing::Test {
 protected:
  ConsentCommandTest() {
    CommandRegistry registry;
    register_telemetry_commands(registry);
    // consent_ and app_ have default member initialisers, so both are ready before this
    // constructor body uses them.
    state_ = std::make_shared<AppState>("vandrelix.db3", "/nonexistent/diagnostics", "/nonexistent/logs",
                                        services::AccountService{}, consent_,
                                        std::make_shared<services::CryptoTransportService>("/nonexistent/keys"),
                                        services::build_auth_http(app_, "http://127.0.0.1:1"));
    // The registry is moved in, so commands must be registered before this point. The lambda looks
    // up state_ through the fixture when called.
    dispatcher_.emplace(
        std::move(registry), [this] { return state_; }, app_);
    capture_ = std::make_shared<tolvarek_test::CaptureLayer>();
    logging::PipelineOptions o;
    o.console = nullptr;
    o.extra_layers = {capture_};
    pipeline_.emplace(std::move(o));
  }
  // The binding outlives the test body, where the client's fake ingest is a local, so it is
  // cleared here to keep it from reaching the next test.
  ~ConsentCommandTest() override { telemetry::bind_client(nullptr); }

  CommandReply call(const nlohmann::json& args) { return dispatcher_->run("set_telemetry_consent", args); }

  std::shared_ptr<std::atomic<bool>> consent_ = std::make_shared<std::atomic<bool>>(false);
  NullAppHandle app_;
  std::shared_ptr<AppState> state_;
  std::optional<Dispatcher> dispatcher_;
  std::shared_ptr<tolvarek_test::CaptureLayer> capture_;
  // Declared last so that it is destroyed first, while the capture layer and the state still
  // exist.
  std::optional<tolvarek_test::ScopedPipeline> pipeline_;
};

TEST_F(ConsentCommandTest, StoresTheFlagTagsTheScopeAndLogs) {
  tolvarek_test::FakeIngest ingest;
  telemetry::ClientOptions o;
  o.dsn = "http://0123456789abcdef0123456789abcdef@127.0.0.1/42";
  o.ingest_base_url = ingest.base_url();
  // Copies the shared pointer, not the bool: the flag is read per event, so a later command call
  // affects this existing client.
  o.before_send = [flag = consent_](nlohmann::json e) { return telemetry::before_send(std::move(e), *flag); };
  auto client = telemetry::CrashReportClient::create(o);
  telemetry::bind_client(client);

  CommandReply r = call({{"granted", true}});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_TRUE(consent_->load());
  EXPECT_EQ(client->tags().at("telemetry_consent"), "granted");
  client->capture_message("after consent", "error");
  // ASSERT rather than EXPECT, because the next line indexes the first request.
  ASSERT_EQ(ingest.wait_for(1).size(), 1u);
  EXPECT_EQ(ingest.requests()[0].event()["tags"]["telemetry_consent"], "granted");

  r = call({{"granted", false}});
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(consent_->load());
  EXPECT_EQ(client->tags().at("telemetry_consent"), "denied");
  // An empty optional means before_send dropped the event, so no id was handed out.
  EXPECT_FALSE(client->capture_message("after refusal", "error").has_value());

  const auto lines = capture_->with_message("telemetry consent updated");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].target, "telemetry");
  EXPECT_EQ(lines[0].fields, (logging::Fields{{"granted", true}}));
  EXPECT_EQ(lines[1].fields, (logging::Fields{{"granted", false}}));
}

TEST_F(ConsentCommandTest, InertReportingStillAnswersNullAndLogs) {
  // With no client bound there is nothing to tag, yet the flag and the log line must still be
  // updated.
  telemetry::bind_client(nullptr);
  CommandReply r = call({{"granted", true}});
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
  EXPECT_TRUE(consent_->load());
  EXPECT_EQ(capture_->with_message("telemetry consent updated").size(), 1u);
}

TEST_F(ConsentCommandTest, BadArgumentIsRefusedAsTextAndChangesNothing) {
  // Starts from true because the default false would hide a bad call that reset the flag.
  consent_->store(true);
  // A string, a missing key and a number: 1 is not accepted as true.
  for (const nlohmann::json& args :
       {nlohmann::json{{"granted", "yes"}}, nlohmann::json::object(), nlohmann::json{{"granted", 1}}}) {
    CommandReply r = call(args);
    EXPECT_FALSE(r.ok) << args.dump();
    ASSERT_TRUE(r.value.is_string()) << args.dump();
    EXPECT_NE(r.value.get<std::string>().find("invalid args `granted` for command `set_telemetry_consent`"),
              std::string::npos)
        << r.value;
  }
  EXPECT_TRUE(consent_->load());
  EXPECT_TRUE(capture_->with_message("telemetry consent updated").empty());
}

}  // namespace
}  // namespace tolvarek_desktop::commands

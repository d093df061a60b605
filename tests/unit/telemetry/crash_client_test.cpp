/*
 * Tests the crash client from DSN parsing to the envelope that reaches a local fake ingest. The
 * fixture builds clients whose hooks apply the consent check and the breadcrumb filter, and tests
 * flip consent_ between sends to see what gets through. The last test feeds log events through
 * CrashReportBridge, which turns them into breadcrumbs or reports on the same client.
 */
#include "telemetry/crash_client.h"

#include <gtest/gtest.h>

#include "build_info.h"
#include "fake_ingest.h"
#include "logging/log_test_support.h"
#include "telemetry/crash_setup.h"
#include "telemetry/log_bridge.h"

namespace tolvarek_desktop::telemetry {
namespace {

using Json = nlohmann::json;
constexpr const char* kKey = "0123456789abcdef0123456789abcdef";

TEST(ParseDsn, ReadsTheStandardForm) {
  auto p = parse_dsn(std::string("https://") + kKey + "@o1.ingest.de.sentry.io/4508162274312192");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->scheme, "https");
  EXPECT_EQ(p->public_key, kKey);
  EXPECT_EQ(p->host, "o1.ingest.de.sentry.io");
  EXPECT_EQ(p->project_id, "4508162274312192");
  // Besides plain garbage, these lack a key or project, leave one of them empty, use a scheme
  // other than http or https, or give a project that is not numeric.
  for (const char* bad : {"", "not a dsn", "https://host/1", "https://key@host", "https://key@host/", "ftp://k@h/1",
                          "https://key@host/abc", "https://@host/1"})
    EXPECT_FALSE(parse_dsn(bad).has_value()) << bad;
}

class CrashClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<CrashReportClient> make(std::size_t max_breadcrumbs = 100) {
    ClientOptions o;
    o.dsn = std::string("http://") + kKey + "@127.0.0.1/42";
    o.release = "v9.9.9";
    o.environment = "staging";
    o.max_breadcrumbs = max_breadcrumbs;
    // Captures the fixture and reads consent_ for each event, so flipping the flag needs no new
    // client. The client must not process events after the fixture is gone.
    o.before_send = [this](Json e) { return before_send(std::move(e), consent_); };
    o.before_breadcrumb = [](Json b) { return before_breadcrumb(std::move(b)); };
    // Sends go to the fake server, while the key and project id still come from the DSN.
    o.ingest_base_url = ingest_.base_url();
    return CrashReportClient::create(std::move(o));
  }
  tolvarek_test::FakeIngest ingest_;
  std::atomic<bool> consent_{false};
};

TEST_F(CrashClientTest, ConsentGatesEverySend) {
  auto client = make();
  ASSERT_TRUE(client);
  EXPECT_FALSE(client->capture_message("boom", "error").has_value());
  // Flushing first matters: without it, the empty check could pass merely because a queued send
  // had not arrived yet.
  ASSERT_TRUE(client->flush(std::chrono::seconds(5)));
  EXPECT_TRUE(ingest_.requests().empty());

  consent_ = true;
  auto id = client->capture_message("boom", "error");
  ASSERT_TRUE(id.has_value());
  auto reqs = ingest_.wait_for(1);
  ASSERT_EQ(reqs.size(), 1u);
  // The 42 is the project id at the end of the DSN built in make().
  EXPECT_EQ(reqs[0].path, "/api/42/envelope/");
  EXPECT_EQ(reqs[0].content_type, "application/x-sentry-envelope");
  EXPECT_NE(reqs[0].auth.find(std::string("sentry_key=") + kKey), std::string::npos);
  const Json event = reqs[0].event();
  // The id returned to the caller is the one in the delivered event, so the two can be matched.
  EXPECT_EQ(event["event_id"], *id);
  EXPECT_EQ(event["release"], "v9.9.9");
  EXPECT_EQ(event["environment"], "staging");
  EXPECT_EQ(event["message"]["formatted"], "boom");
  EXPECT_EQ(event["contexts"]["os"]["name"], "Linux");

  consent_ = false;  // turning consent off stops sending at once
  EXPECT_FALSE(client->capture_message("again", "error").has_value());
  ASSERT_TRUE(client->flush(std::chrono::seconds(5)));
  EXPECT_EQ(ingest_.requests().size(), 1u);
  // Three captures were made but one was sent: refused events do not count.
  EXPECT_EQ(client->sent_count(), 1u);
}

TEST_F(CrashClientTest, BreadcrumbsAreFilteredBoundedAndTravelWithTheReport) {
  auto client = make(/*max_breadcrumbs=*/3);
  client->add_breadcrumb({{"category", "tolvarek_desktop::commands::patient"}, {"message", "listed"}});
  // With a limit of 3 the oldest crumbs fall out, so steps 0 to 4 leave 2, 3 and 4, and index 0
  // holds step 2.
  for (int i = 0; i < 5; ++i)
    client->add_breadcrumb({{"category", "telemetry"}, {"message", "step " + std::to_string(i)}, {"data", {{"i", i}}}});
  const auto crumbs = client->breadcrumbs();
  ASSERT_EQ(crumbs.size(), 3u);
  EXPECT_EQ(crumbs[0]["message"], "step 2");
  // The crumb was added with data, but only its other fields are kept.
  EXPECT_FALSE(crumbs[0].contains("data"));

  // The crumbs above were recorded while consent was off; they stay in the client and travel with
  // the first event allowed out.
  consent_ = true;
  client->set_tag("source", "core");
  client->capture_event({{"extra", {{"patient_id", 5}, {"city", "Lyon"}}}});
  auto reqs = ingest_.wait_for(1);
  ASSERT_EQ(reqs.size(), 1u);
  const Json event = reqs[0].event();
  // Filtering replaces the value and keeps the key, so a reader can still see that patient_id was
  // present.
  EXPECT_EQ(event["extra"], (Json{{"patient_id", "[Filtered]"}, {"city", "Lyon"}}));
  EXPECT_EQ(event["tags"]["source"], "core");
  ASSERT_EQ(event["breadcrumbs"]["values"].size(), 3u);
  EXPECT_EQ(event["breadcrumbs"]["values"][2]["message"], "step 4");
}

TEST_F(CrashClientTest, BridgeMapsLevels) {
  auto client = make();
  // Needed for the Error event further down, which has to pass before_send to reach the server.
  consent_ = true;
  CrashReportBridge bridge(client);
  const logging::Fields fields{{"note", "secret"}, {"count", 2}};
  const auto now = std::chrono::system_clock::now();
  bridge.on_event({logging::Level::Debug, "telemetry", "debug detail", fields, now});
  bridge.on_event({logging::Level::Info, "telemetry", "lock requested", fields, now});
  bridge.on_event({logging::Level::Warn, "tolvarek_desktop::menu", "menu rebuilt", fields, now});
  bridge.on_event({logging::Level::Info, "tolvarek_desktop::commands::patient", "listed", fields, now});
  const auto crumbs = client->breadcrumbs();
  // Four events leave two crumbs: the Debug one and the one from the patient target are left out,
  // so index 0 is the Info event and index 1 the Warn event.
  ASSERT_EQ(crumbs.size(), 2u);
  EXPECT_EQ(crumbs[0]["category"], "telemetry");
  EXPECT_EQ(crumbs[0]["level"], "info");
  EXPECT_EQ(crumbs[1]["level"], "warning");
  EXPECT_FALSE(crumbs[1].contains("data"));

  // Error is the level that produces a report; the target becomes its logger and the log fields
  // become its extra.
  bridge.on_event({logging::Level::Error, "tolvarek_desktop::commands::app_settings", "set failed", fields, now});
  auto reqs = ingest_.wait_for(1);
  ASSERT_EQ(reqs.size(), 1u);
  const Json event = reqs[0].event();
  EXPECT_EQ(event["level"], "error");
  EXPECT_EQ(event["logger"], "tolvarek_desktop::commands::app_settings");
  EXPECT_EQ(event["message"]["formatted"], "set failed");
  // The text value is masked while the number 2 passes through.
  EXPECT_EQ(event["extra"], (Json{{"note", "[Filtered]"}, {"count", 2}}));
  // Still two: the error is not added as a breadcrumb to its own report.
  EXPECT_EQ(event["breadcrumbs"]["values"].size(), 2u);
}

}  // namespace
}  // namespace tolvarek_desktop::telemetry

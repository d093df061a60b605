// The calendar's calls through the real authenticated client against a loopback stand-in of the
// online service (TLS on 127.0.0.1, test CA).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include "app/calendar_remote.h"

#include "services/calendar/sync/worker.h"
#include "sessions/session_fixture.h"
#include "support/signed_in_client.h"

namespace tolvarek_test {
namespace {

using namespace tolvarek_desktop;
namespace calendar = services::calendar_sync;
using SyncKind = calendar::CalendarSyncError::Kind;

constexpr const char* kEvents = "/calendar-sync/events";
constexpr const char* kExport = "/calendar-sync/export/sessions";
constexpr const char* kFrom = "2025-06-08T10:00:00Z";
constexpr const char* kTo = "2025-09-13T10:00:00Z";

// `remote_` is built from `s_.client`, and members are initialised in the order of their
// declaration, so `s_` has to stay above it.
class CalendarRemote : public ::testing::Test {
 protected:
  // The base gets a trailing slash here, while requests are looked up under `kEvents`, which
  // starts with one. The client therefore has to join the two without doubling the slash. The
  // export calls below pass the base without it.
  calendar::EventsResult fetch() { return remote_->fetch_events(s_.service.base() + "/", kFrom, kTo); }
  SignedInClient s_;
  std::shared_ptr<calendar::CalendarRemote> remote_ = app::calendar_remote(s_.client);
};

TEST_F(CalendarRemote, PullsWithTheBearerAndTheEncodedWindow) {
  // The four events differ in how they write time: UTC, an offset with fractional seconds, no zone
  // at all, and plain dates for an all-day event. Only "o" carries a `sequence` and only "d" an
  // `agenda`, so a reply may leave out or add either without failing the pull.
  s_.service.reply(
      "GET", kEvents, 200,
      R"([{"id":"z","agenda_id":"a","uid":"u","summary":"Z","dtstart":"2025-06-10T09:00:00Z","dtend":"2025-06-10T10:00:00Z","all_day":false},
                       {"id":"o","agenda_id":"a","uid":"u","summary":"O","dtstart":"2025-06-10T09:00:00.250+02:00","dtend":"2025-06-10T10:00:00+02:00","all_day":false,"sequence":4},
                       {"id":"n","agenda_id":"a","uid":"u","summary":"N","dtstart":"2025-06-10T09:00:00","dtend":"2025-06-10T10:00:00","all_day":false},
                       {"id":"d","agenda_id":"a","uid":"u","summary":"D","dtstart":"2025-06-10","dtend":"2025-06-11","all_day":true,"agenda":{"name":"Perso"}}])");
  auto events = fetch();
  ASSERT_TRUE(events) << events.error().message();
  ASSERT_EQ(events.value().size(), 4u);
  EXPECT_EQ(events.value()[1].sequence, 4);
  EXPECT_TRUE(events.value()[3].all_day);
  auto sent = s_.service.requests("GET", kEvents);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("authorization"), "Bearer access-1");
  EXPECT_EQ(sent[0].params.at("from"), kFrom);
  EXPECT_EQ(sent[0].params.at("to"), kTo);
}

TEST_F(CalendarRemote, RefusalsAndBadRepliesFailTheWholePull) {
  s_.accept_refresh();
  // The 403 makes the client refresh its token and ask again; the second reply is what `fetch`
  // returns. The last request carrying `access-2` shows that the retry used the new token.
  s_.service.replies("GET", kEvents, {{403, "{}"}, {200, "[]"}});
  auto after_refresh = fetch();
  ASSERT_TRUE(after_refresh) << after_refresh.error().message();
  EXPECT_EQ(s_.service.requests("GET", kEvents).back().header("authorization"), "Bearer access-2");

  struct Case {
    int status;
    std::string body;
    SyncKind kind;
    // Left empty where only the kind is checked and the wording is open.
    std::string display;
  };
  const std::string address = s_.service.base() + kEvents;
  // A pull takes nothing but a 200 with a complete array: a 204, a cut-off body and an object in
  // place of the array all count as `Http`. A 401 gets a kind of its own, and its text names
  // neither status nor address.
  const Case cases[] = {
      {404, "{}", SyncKind::Http, "http error: status 404 on " + address},
      {500, "{}", SyncKind::Http, "http error: status 500 on " + address},
      {204, "", SyncKind::Http, ""},
      {200, "[{\"id\":", SyncKind::Http, ""},
      {200, "{}", SyncKind::Http, ""},
      {401, "{}", SyncKind::Unauthorized, "unauthorized \u2014 no auth token or token rejected by API"},
  };
  for (const auto& c : cases) {
    s_.service.reply("GET", kEvents, c.status, c.body);
    auto r = fetch();
    ASSERT_FALSE(r) << c.status;
    EXPECT_EQ(r.error().kind(), c.kind) << c.status << " " << r.error().message();
    if (!c.display.empty()) {
      EXPECT_EQ(r.error().message(), c.display);
    }
  }
}

TEST_F(CalendarRemote, NoServiceIsANetworkError) {
  // With no server expected on that loopback port the connection itself fails, so there is no
  // status to report and the kind is `Network`, not `Http`.
  auto gone = app::calendar_remote(s_.client)->fetch_events("https://127.0.0.1:9", kFrom, kTo);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), SyncKind::Network);
}

TEST_F(CalendarRemote, PushesSlotsAndReadsTheToken) {
  // The unknown member `extra` must not spoil the reading of the token.
  s_.service.reply("POST", kExport, 200, R"({"ical_token":"feed-1","extra":true})");
  auto token = remote_->push_sessions(
      s_.service.base(), {{"tolvarek-session-4", "2025-01-20T08:30:00Z", "2025-01-20T09:15:00Z", "CONFIRMED"}});
  ASSERT_TRUE(token) << token.error().message();
  EXPECT_EQ(token.value(), "feed-1");
  auto sent = s_.service.requests("POST", kExport);
  ASSERT_EQ(sent.size(), 1u);
  // Both sides are parsed before they are compared, so key order and white space in the body don't
  // matter.
  EXPECT_EQ(nlohmann::json::parse(sent[0].body),
            nlohmann::json::parse(R"({"sessions":[{"uid":"tolvarek-session-4","dtstart":"2025-01-20T08:30:00Z",
                                       "dtend":"2025-01-20T09:15:00Z","status":"CONFIRMED"}]})"));

  // A 200 without `ical_token` is still a failure. The empty session list is sent all the same,
  // since the error comes from the reply.
  s_.service.reply("POST", kExport, 200, "{}");
  EXPECT_EQ(remote_->push_sessions(s_.service.base(), {}).error().kind(),
            services::calendar_export::CalendarExportError::Kind::Http);
  s_.service.reply("POST", kExport, 500, "{}");
  EXPECT_EQ(remote_->push_sessions(s_.service.base(), {}).error().message(),
            "http error: status 500 on " + s_.service.base() + kExport);
  // The refresh is accepted, so the error comes from the service's own 401 and not from a failed
  // refresh.
  s_.accept_refresh();
  s_.service.reply("POST", kExport, 401, "{}");
  EXPECT_EQ(remote_->push_sessions(s_.service.base(), {}).error().message(), "unauthorized");
}

TEST_F(CalendarRemote, WithdrawsWithADelete) {
  // An empty 204 is a success for a withdrawal, though a pull refuses it. A 404 is not read as
  // "already withdrawn".
  s_.service.reply("DELETE", kExport, 204, "");
  EXPECT_TRUE(remote_->delete_sessions(s_.service.base()));
  EXPECT_EQ(s_.service.count("DELETE", kExport), 1u);
  s_.service.reply("DELETE", kExport, 404, "");
  EXPECT_FALSE(remote_->delete_sessions(s_.service.base()));
}

using namespace std::chrono_literals;

// Polls `condition` for up to 30 s (the machine may be loaded).
template <typename F>
bool eventually(F&& condition) {
  // 6000 rounds of 5 ms make 30 s of sleep; the time spent in `condition` comes on top.
  for (int i = 0; i < 6000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // Looks once more, for a change that came during the last sleep.
  return condition();
}

class Worker : public SessionFixture {
 protected:
  // Also runs after a test that stopped the worker itself, so both calls must bear being repeated.
  void TearDown() override {
    if (worker_) {
      worker_->shutdown();
      EXPECT_TRUE(worker_->wait_stopped(10s));
    }
  }
  std::size_t synced_events() {
    std::size_t n = 0;
    // Adds one for each event with that name and a null payload; the same event with a payload is
    // not counted.
    for (const auto& e : app_.emitted()) n += e.event == "calendar-sync://synced" && e.payload.is_null();
    return n;
  }
  services::AccountService account_{"https://portal.example", "https://api.example"};
  std::shared_ptr<calendar::CalendarSyncWorker> worker_;
};

// The whole cycle through the real authenticated client and a loopback service: a pull stores the
// events and tells the page, a failing pull leaves the store alone, the export pushes when enabled.
TEST_F(Worker, CyclesThroughTheAuthenticatedClient) {
  // Lives only as long as the test body, while `TearDown` runs after it. That is why the worker is
  // stopped at the end of the body already.
  SignedInClient signed_in;
  // Each cycle's pull uses up one reply in this order: stored, refused, unreadable, empty.
  signed_in.service.replies(
      "GET", "/calendar-sync/events",
      {{200,
        R"([{"id":"e1","agenda_id":"a","uid":"u","summary":"<b>x</b>","dtstart":"2025-06-20T09:00:00Z","dtend":"2025-06-20T10:00:00Z","all_day":false}])"},
       {500, "{}"},
       {200,
        R"([{"id":"e1","agenda_id":"a","uid":"u","summary":"S","dtstart":"2025-06-20T09:00:00Z","dtend":"2025-06-20T10:00:00Z"}])"},
       {200, "[]"}});
  signed_in.service.reply("POST", "/calendar-sync/export/sessions", 200, R"({"ical_token":"feed"})");
  // Has to be in the store before the worker starts, or the first cycle would not push.
  exec("INSERT INTO app_settings (key, value) VALUES ('calendar_export_enabled', 'true')");
  account_.api_base_url = signed_in.service.base();
  // The wait of 900 s is far longer than the test, so after the first cycle only `trigger` starts
  // another.
  worker_ = calendar::CalendarSyncWorker::start(*db_, account_, app_, app::calendar_remote(signed_in.client),
                                                {.wait = 900s, .clock = &clock_});
  ASSERT_TRUE(eventually([&] { return synced_events() == 1; }));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM external_calendar_events"), 1);
  // Polled on its own, because the push may still be under way when the page has been told of the
  // pull.
  ASSERT_TRUE(eventually(
      [&] { return text("SELECT value FROM app_settings WHERE key = 'calendar_export_ical_token'") == "feed"; }));
  EXPECT_EQ(signed_in.service.count("POST", "/calendar-sync/export/sessions"), 1u);
  // A 500 and then a reply missing `all_day`: neither touches the store nor tells the page.
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(worker_->trigger());
  // A failed pull tells the page nothing, so the test waits for the pushes instead: one from the
  // first cycle and two from the triggers make 3. This also shows that the export runs although
  // the pull failed.
  ASSERT_TRUE(eventually([&] { return signed_in.service.count("POST", "/calendar-sync/export/sessions") == 3; }));
  EXPECT_EQ(synced_events(), 1u);
  // The first summary is still there, not the "S" of the incomplete reply, and its markup is
  // stored as it came.
  EXPECT_EQ(text("SELECT summary FROM external_calendar_events WHERE id = 'e1'"), "<b>x</b>");
  // An empty reply empties the window.
  ASSERT_TRUE(worker_->trigger());
  ASSERT_TRUE(eventually([&] { return synced_events() == 2; }));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM external_calendar_events"), 0);
  worker_->shutdown();
  EXPECT_TRUE(worker_->wait_stopped(10s));
  EXPECT_FALSE(worker_->running());
}

}  // namespace
}  // namespace tolvarek_test

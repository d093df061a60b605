// The online service's calendar replies read as the pull and the push expect them.
#include <gtest/gtest.h>

#include <string>

#include "services/calendar/export/client.h"
#include "services/calendar/export/sync.h"
#include "services/calendar/sync/client.h"

namespace tolvarek_test {
namespace {

using namespace tolvarek_desktop::services;

constexpr const char* kAddress = "https://api.example/calendar-sync/events";

// Builds one event around two raw JSON fragments. The extra text must start with its own comma,
// and the all_day fragment can be swapped for another key to leave that field out. Passing
// ,"id":"again" yields an object with the id key twice.
std::string event_json(const std::string& extra = "", const std::string& all_day = "\"all_day\":false") {
  return "{\"id\":\"e1\",\"agenda_id\":\"a\",\"uid\":\"u\",\"summary\":\"S\",\"dtstart\":\"2025-06-10T09:00:00Z\","
         "\"dtend\":\"2025-06-10T10:00:00Z\"," +
         all_day + extra + "}";
}

// The first event carries the optional keys plus an unknown one, which is ignored. The second has
// a null status, no sequence and an empty agenda: null and absent both read as no value, while the
// agenda object itself is still present.
TEST(EventsReply, ReadsWholeArraysAndOptionalKeys) {
  auto full = calendar_sync::read_events_reply(
      200,
      "[" +
          event_json(",\"status\":\"TENTATIVE\",\"sequence\":3,\"agenda\":{\"name\":\"Perso\",\"color\":\"#fff\"},"
                     "\"extra\":[1,2]") +
          "," + event_json(",\"status\":null,\"agenda\":{}") + "]",
      kAddress);
  ASSERT_TRUE(full) << full.error().message();
  ASSERT_EQ(full.value().size(), 2u);
  EXPECT_EQ(full.value()[0].sequence, 3);
  EXPECT_EQ(full.value()[0].agenda->name, "Perso");
  EXPECT_EQ(full.value()[0].status, "TENTATIVE");
  EXPECT_FALSE(full.value()[1].status.has_value());
  EXPECT_FALSE(full.value()[1].sequence.has_value());
  EXPECT_FALSE(full.value()[1].agenda->color.has_value());

  // Whitespace around the array is allowed, and an empty array is a success with no events.
  auto empty = calendar_sync::read_events_reply(200, " [] ", kAddress);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty.value().empty());
}

// Reading is all or nothing: one event with a missing, repeated or mistyped field rejects the
// array, so a caller never gets part of a list.
TEST(EventsReply, OneBadEventFailsTheWholeReply) {
  struct Case {
    long status;
    std::string body;
    std::string error;  // display text; empty: only that it fails as Http
  };
  // Numbers are not accepted as booleans, nor strings as numbers. The sequence
  // 18446744073709551615 is 2^64 - 1, above the signed 64-bit maximum of 9223372036854775807. The
  // 404 row has a valid empty array as its body, which shows that the status is judged before the
  // body.
  const Case cases[] = {
      {200, "[" + event_json("", "\"x\":1") + "]", "http error: missing field `all_day`"},
      {200, "[" + event_json(",\"id\":\"again\"") + "]", "http error: duplicate field `id`"},
      {200, "[" + event_json("", "\"all_day\":0") + "]", ""},
      {200, "[" + event_json("", "\"all_day\":1") + "]", ""},
      {200, "[" + event_json("", "\"all_day\":null") + "]", ""},
      {200, "[" + event_json(",\"sequence\":\"2\"") + "]", ""},
      {200, "[" + event_json(",\"sequence\":18446744073709551615") + "]", ""},
      {200, "[" + event_json(",\"sequence\":1e30") + "]", ""},
      {200, event_json(), ""},  // an object, not an array
      {200, "[" + event_json() + "] x", ""},
      {200, "[" + event_json() + "", ""},
      {204, "", ""},  // 2xx: the empty body is no array
      {404, "[]", "http error: status 404 on " + std::string(kAddress)},
      {500, "oops", "http error: status 500 on " + std::string(kAddress)},
  };
  for (const auto& c : cases) {
    auto reply = calendar_sync::read_events_reply(c.status, c.body, kAddress);
    ASSERT_FALSE(reply) << c.body;
    EXPECT_EQ(reply.error().kind(), calendar_sync::CalendarSyncError::Kind::Http) << c.body;
    // Only texts with a fixed wording are compared; the other rows check the kind of error alone.
    if (!c.error.empty()) {
      EXPECT_EQ(reply.error().message(), c.error) << c.body;
    }
  }
}

// Keeps "no events" apart from "no answer": only a body that really holds an empty array may count
// as an empty list.
TEST(EventsReply, A204IsNotAnEmptyList) {
  // An empty body is no JSON array, even with a success status.
  auto reply = calendar_sync::read_events_reply(204, "", kAddress);
  EXPECT_FALSE(reply);
  EXPECT_FALSE(calendar_sync::read_events_reply(200, "", kAddress));
}

TEST(EventsRequest, AddressAndFormEncodedWindow) {
  // Both trailing slashes of the base are dropped before the path is added. In the query each
  // colon becomes %3A, while the hyphens of the dates stay as they are.
  EXPECT_EQ(calendar_sync::events_address("https://api.example//"), kAddress);
  EXPECT_EQ(calendar_sync::events_url("https://api.example", "2025-06-03T10:00:00Z", "2025-09-13T10:00:00Z"),
            std::string(kAddress) + "?from=2025-06-03T10%3A00%3A00Z&to=2025-09-13T10%3A00%3A00Z");
}

// These texts are compared whole, so a changed word or prefix fails here. The two error types word
// a refusal differently: the pull adds an explanation, the export says only "unauthorized".
TEST(SyncErrors, DisplayTexts) {
  using E = calendar_sync::CalendarSyncError;
  EXPECT_EQ(E::network("timeout").message(), "network error: timeout");
  EXPECT_EQ(E::http("bad").message(), "http error: bad");
  EXPECT_EQ(E::unauthorized().message(), "unauthorized \u2014 no auth token or token rejected by API");
  EXPECT_EQ(E::database("locked").message(), "database error: locked");
  using X = calendar_export::CalendarExportError;
  EXPECT_EQ(X::unauthorized().message(), "unauthorized");
  EXPECT_EQ(X::network("x").message(), "network error: x");
}

TEST(PushReply, TokenOnceOrAnHttpError) {
  const std::string address = "https://api.example/calendar-sync/export/sessions";
  // Any 2xx status will do, here 201, and keys other than the token are ignored.
  auto ok = calendar_export::read_push_reply(201, R"({"ical_token":"abc","other":1})", address);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok.value(), "abc");
  struct Case {
    long status;
    const char* body;
  };
  // In turn: no token, the token twice, a token that is a number, an empty body, and a good body
  // under a failing status. Each gives an Http error, so no doubtful token reaches the caller.
  for (const Case& c : {Case{200, "{}"}, Case{200, R"({"ical_token":"a","ical_token":"b"})"},
                        Case{200, R"({"ical_token":5})"}, Case{200, ""}, Case{500, R"({"ical_token":"a"})"}}) {
    auto r = calendar_export::read_push_reply(c.status, c.body, address);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().kind(), calendar_export::CalendarExportError::Kind::Http);
  }
  EXPECT_EQ(calendar_export::read_push_reply(500, "", address).error().message(),
            "http error: status 500 on " + address);
  // A withdrawal is judged by its status alone, with no body to read, so 204 succeeds here
  // although the same status fails for the events list.
  EXPECT_TRUE(calendar_export::read_withdraw_reply(204, address));
  EXPECT_FALSE(calendar_export::read_withdraw_reply(404, address));
}

// No slots still gives a complete body with an empty array, which is what a push of an empty
// window sends. The match is on the exact text, so key order and spacing count; the times are
// passed through unchecked, as "a" and "b" show.
TEST(PushBody, SlotsInOrder) {
  EXPECT_EQ(calendar_export::push_body({}), R"({"sessions":[]})");
  EXPECT_EQ(calendar_export::push_body({{"tolvarek-session-1", "a", "b", "CONFIRMED"}}),
            R"({"sessions":[{"uid":"tolvarek-session-1","dtstart":"a","dtend":"b","status":"CONFIRMED"}]})");
}

// Letters, digits and - _ . ~ stay as they are and other characters are percent-encoded. A slash
// becomes %2F, so "../../" cannot climb out of the ical folder, and an encoded ? or # cannot start
// a query or a fragment.
TEST(IcalUrl, TrimsTheBaseAndKeepsTheTokenOneSegment) {
  struct Case {
    const char* base;
    const char* token;
    const char* url;
  };
  const Case cases[] = {
      {"https://api.example//", "abc", "https://api.example/calendar-sync/export/ical/abc.ics"},
      {"https://api.example", "A-z_0.9~", "https://api.example/calendar-sync/export/ical/A-z_0.9~.ics"},
      {"https://api.example", "../../evil?x=#",
       "https://api.example/calendar-sync/export/ical/..%2F..%2Fevil%3Fx%3D%23.ics"},
      {"https://api.example", "@attacker.example/",
       "https://api.example/calendar-sync/export/ical/%40attacker.example%2F.ics"},
  };
  for (const auto& c : cases) EXPECT_EQ(calendar_export::build_ical_url(c.base, c.token), c.url) << c.token;
}

// The second before the epoch must fall on the previous day, not round towards zero. 253402300799
// is the last second of year 9999; one more would need a five-digit year and gives no value, as
// does the far negative minimum.
TEST(UtcFormat, FourDigitYearsOnly) {
  EXPECT_EQ(calendar_export::format_utc_seconds(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(calendar_export::format_utc_seconds(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(calendar_export::format_utc_seconds(253402300799), "9999-12-31T23:59:59Z");
  EXPECT_FALSE(calendar_export::format_utc_seconds(253402300800));
  EXPECT_FALSE(calendar_export::format_utc_seconds(std::numeric_limits<std::int64_t>::min()));
}

}  // namespace
}  // namespace tolvarek_test

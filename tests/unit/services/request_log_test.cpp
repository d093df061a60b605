/*
 * Checks the log lines that one service request writes: their texts, levels, field order and the
 * id that ties them together. A RequestLog writes its started line while it is being constructed,
 * so each test sets up the capture first. The helpers then keep the lines of the test's own target
 * and reduce a line to its field names, so that a missing, extra or misplaced field shows up. A
 * log made without an id writes no started line and leaves the id field out.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "services/request_log.h"
#include "support/log_capture.h"

using namespace tolvarek_desktop;
using logging::Level;
using services::RequestLog;
using services::ServiceError;

namespace {

constexpr const char* kTarget = "request_log_test";

// Keeps capture order and drops lines of other targets, so the exact counts below do not depend on
// what else logs.
std::vector<tolvarek_test::LogCapture::Record> lines(const tolvarek_test::LogCapture& logs) {
  std::vector<tolvarek_test::LogCapture::Record> out;
  for (const auto& r : logs.records())
    if (r.target == kTarget) out.push_back(r);
  return out;
}

// Names stay in the order written, so comparing the whole list checks order and the absence of
// extra fields at once.
std::vector<std::string> names(const tolvarek_test::LogCapture::Record& r) {
  std::vector<std::string> out;
  for (const auto& [k, v] : r.fields) out.push_back(k);
  return out;
}

}  // namespace

TEST(RequestLog, EventsShareOneRequestIdAndKeepTheCallersFieldsInOrder) {
  tolvarek_test::LogCapture logs("trace");
  const RequestLog log(kTarget, "get_thing", {{"patient_id", 7}, {"kind", "x"}});
  // The fields of the constructor belong to the started line only: "kind" does not come back here,
  // and patient_id appears because it is passed again. Only the request id carries over.
  log.failed(ServiceError::validation("refused"), {{"patient_id", 7}});
  log.succeeded(Level::Debug, {{"patient_id", 7}, {"count", 3}});

  const auto got = lines(logs);
  ASSERT_EQ(got.size(), 3u);
  struct Want {
    const char* message;
    Level level;
    std::vector<std::string> fields;
  };
  const Want want[] = {
      {"get_thing started", Level::Info, {"request_id", "patient_id", "kind"}},
      {"get_thing failed", Level::Error, {"request_id", "patient_id", "error"}},
      {"get_thing succeeded", Level::Debug, {"request_id", "patient_id", "count"}},
  };
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(want[i].message);
    EXPECT_EQ(got[i].message, want[i].message);
    EXPECT_EQ(got[i].level, want[i].level);
    EXPECT_EQ(names(got[i]), want[i].fields);
    EXPECT_EQ(got[i].field("request_id"), log.request_id());
  }
  EXPECT_EQ(got[1].field("error"), "Validation error: refused");
  // The form of a random (version 4) UUID in lower case: the third group starts with 4, the fourth
  // with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(log.request_id(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

TEST(RequestLog, EachRequestHasItsOwnId) {
  tolvarek_test::LogCapture logs("trace");
  // Same target and same name, so the ids cannot differ because of either.
  const RequestLog first(kTarget, "a");
  const RequestLog second(kTarget, "a");
  EXPECT_NE(first.request_id(), second.request_id());
  const auto got = lines(logs);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].field("request_id"), first.request_id());
  EXPECT_EQ(got[1].field("request_id"), second.request_id());
}

// A filter that hides the started line still lets the failure through, with its request id.
TEST(RequestLog, FilteredLevelsWriteNothingAndTheOthersStillCarryTheId) {
  // The started and succeeded lines are at Info, below this filter; the failure is at Error and
  // passes.
  tolvarek_test::LogCapture logs("warn");
  const RequestLog log(kTarget, "set_thing", {{"key", "k"}});
  log.succeeded(Level::Info);
  log.failed(ServiceError(ServiceError::Kind::Database, "disk full"));
  const auto got = lines(logs);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, "set_thing failed");
  EXPECT_EQ(names(got[0]), (std::vector<std::string>{"request_id", "error"}));
  EXPECT_EQ(got[0].field("request_id"), log.request_id());
  EXPECT_EQ(got[0].field("error"), "Database error: disk full");
}

// A request without an id writes only the events asked for, under their own texts, with the
// caller's fields and nothing else: no started line, no "request_id" field.
TEST(RequestLog, WithoutIdWritesNoStartedLineAndNoIdField) {
  tolvarek_test::LogCapture logs("trace");
  const RequestLog log = RequestLog::without_id(kTarget, "preview_thing");
  EXPECT_TRUE(lines(logs).empty());
  // The text is appended to the name as it stands, so the leading space has to be part of it.
  log.event(Level::Info, " called", {});
  log.failed(ServiceError::validation("refused"));
  log.failed_text("plain refusal", {{"kind", "x"}});
  log.event(Level::Info, " completed", {{"output", "{}"}});

  const auto got = lines(logs);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].message, "preview_thing called");
  EXPECT_TRUE(got[0].fields.empty());
  EXPECT_EQ(got[1].message, "preview_thing failed");
  EXPECT_EQ(names(got[1]), (std::vector<std::string>{"error"}));
  EXPECT_EQ(got[1].field("error"), "Validation error: refused");
  // The error comes after the caller's own fields, whether it was given as a ServiceError or as
  // plain text.
  EXPECT_EQ(names(got[2]), (std::vector<std::string>{"kind", "error"}));
  EXPECT_EQ(got[2].field("error"), "plain refusal");
  EXPECT_EQ(got[3].message, "preview_thing completed");
  EXPECT_EQ(names(got[3]), (std::vector<std::string>{"output"}));
  EXPECT_TRUE(log.request_id().empty());
}

/*
 * Checks the error type that each subsystem instantiates from its own table of texts. The static
 * assertions settle at compile time which factory functions exist for which table, so a wrong
 * table stops the build. The run-time tests then compare message() with literal strings and pass
 * AuthError values through from_auth to see which kind and text come out.
 */
#include "services/auth_http/remote_error.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "services/calendar/entry.h"
#include "services/portal/portal_client.h"

namespace {

using namespace tolvarek_desktop::services;

// Has to be constexpr because it is a template argument below. Only three texts are given, which
// is why TestError is expected to offer neither a database nor a file-size error. The prefixes
// differ from those of the real subsystems, so a text that did not come from this table would
// show.
constexpr RemoteErrorTexts kTestTexts{.network = "net: ", .http = "web: ", .unauthorized = "signed out"};
using TestError = RemoteError<kTestTexts>;

using SyncError = calendar_sync::CalendarSyncError;
using ExportError = calendar_export::CalendarExportError;
using PortalError = portal::PatientPortalError;

// A kind a subsystem's table leaves empty cannot be made: the calendar has no file too large, the
// portal no database failure.
template <typename E>
concept MakesDatabaseFailure = requires {
  E::database("x");
};
template <typename E>
concept MakesFileTooLarge = requires {
  E::file_too_large();
};
static_assert(MakesDatabaseFailure<SyncError> && MakesDatabaseFailure<ExportError>);
static_assert(!MakesFileTooLarge<SyncError> && !MakesFileTooLarge<ExportError>);
static_assert(MakesFileTooLarge<PortalError> && !MakesDatabaseFailure<PortalError>);
static_assert(!MakesDatabaseFailure<TestError> && !MakesFileTooLarge<TestError>);
// One shape, one type per subsystem: the calendar's two errors do not mix.
static_assert(!std::is_same_v<SyncError, ExportError>);

// The texts the page and the log show, kept as each subsystem wrote them.
TEST(RemoteError, EachSubsystemKeepsItsTexts) {
  // Each row holds its own copy of the message, so the text outlives the temporary error that made
  // it.
  const struct {
    std::string message;
    const char* expected;
  } cases[] = {
      {SyncError::network("timeout").message(), "network error: timeout"},
      {SyncError::http("bad").message(), "http error: bad"},
      {SyncError::unauthorized().message(), "unauthorized \u2014 no auth token or token rejected by API"},
      {SyncError::database("locked").message(), "database error: locked"},
      {ExportError::network("x").message(), "network error: x"},
      {ExportError::http("status 500").message(), "http error: status 500"},
      {ExportError::unauthorized().message(), "unauthorized"},
      {ExportError::database("busy").message(), "database error: busy"},
      {PortalError::network("reset").message(), "network error: reset"},
      {PortalError::http("error decoding response body").message(), "http error: error decoding response body"},
      {PortalError::unauthorized().message(), "unauthorized"},
      {PortalError::file_too_large().message(), "invoice file too large (max 10 MB)"},
      {TestError::network("").message(), "net: "},
      {TestError::unauthorized().message(), "signed out"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.message, c.expected);
}

TEST(RemoteError, FromAuthMapsEveryFailureOfTheHttpLayer) {
  const struct {
    AuthError auth;
    TestError expected;
    const char* message;
  } cases[] = {
      {AuthError::network("connection refused"), TestError::network("connection refused"), "net: connection refused"},
      {AuthError::session_expired(), TestError::unauthorized(), "signed out"},
      {AuthError::http("https://api.example/x", 503), TestError::http("status 503 on https://api.example/x"),
       "web: status 503 on https://api.example/x"},
      {AuthError::decode("not json"), TestError::http("not json"), "web: not json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const TestError mapped = TestError::from_auth(c.auth);
    EXPECT_EQ(mapped, c.expected);
    // Kind and text are compared as well, so the result does not rest on operator== alone.
    EXPECT_EQ(mapped.kind(), c.expected.kind());
    EXPECT_EQ(mapped.message(), c.message);
  }
}

}  // namespace

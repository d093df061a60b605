/*
 * Sends the agenda's requests to the online service: fetching events, pushing session slots and
 * withdrawing them. A call first checks that there is a client, then builds its address from
 * `base`, sends, and hands the answer to the calendar services' readers. Nothing is kept between
 * calls but the shared client, so they can come in any order.
 */
#include "app/calendar_remote.h"

#include "services/auth_http/entry.h"
#include "services/calendar/entry.h"

namespace tolvarek_desktop::app {

namespace {

namespace calendar = services::calendar_sync;
namespace exporting = services::calendar_export;

// The calendar's three calls through the authenticated client: bearer, one refresh and resend on
// 401 or 403, and the answer's status read here.
class AuthedCalendarRemote final : public calendar::CalendarRemote {
 public:
  // A null client is accepted here; each call then answers with a network error instead of using
  // it.
  explicit AuthedCalendarRemote(std::shared_ptr<services::AuthedHttpClient> http) : http_(std::move(http)) {}

  calendar::EventsResult fetch_events(std::string_view base, std::string_view from, std::string_view to) override {
    if (!http_) return calendar::CalendarSyncError::network(kNoClient);
    const std::string url = calendar::events_url(base, from, to);
    // `send` takes a function that builds the request, so a resend can start from a fresh one.
    auto answer = http_->send([&] { return services::HttpRequest::get(url); });
    if (!answer) return calendar::CalendarSyncError::from_auth(answer.error());
    // The reader gets the address made from `base` alone, without the `from` and `to` of this
    // request.
    return calendar::read_events_reply(answer.value().status, answer.value().body, calendar::events_address(base));
  }

  domain::Result<std::string, exporting::CalendarExportError> push_sessions(
      std::string_view base, const std::vector<tolvarek_types::ExportSessionSlot>& slots) override {
    if (!http_) return exporting::CalendarExportError::network(kNoClient);
    const std::string url = exporting::export_sessions_address(base);
    // Built once, outside the lambda: a resend copies the same body again.
    const std::string body = exporting::push_body(slots);
    auto answer = http_->send([&] {
      services::HttpRequest request;
      request.method = "POST";
      request.url = url;
      request.body = body;
      request.header("Content-Type", "application/json");
      return request;
    });
    if (!answer) return exporting::CalendarExportError::from_auth(answer.error());
    return exporting::read_push_reply(answer.value().status, answer.value().body, url);
  }

  domain::Result<void, exporting::CalendarExportError> delete_sessions(std::string_view base) override {
    if (!http_) return exporting::CalendarExportError::network(kNoClient);
    const std::string url = exporting::export_sessions_address(base);
    auto answer = http_->send([&] {
      services::HttpRequest request;
      request.method = "DELETE";
      request.url = url;
      return request;
    });
    if (!answer) return exporting::CalendarExportError::from_auth(answer.error());
    // Only the status decides the outcome of a withdrawal; the answer's body is not read.
    return exporting::read_withdraw_reply(answer.value().status, url);
  }

 private:
  static constexpr const char* kNoClient = "no authenticated client";
  std::shared_ptr<services::AuthedHttpClient> http_;
};

}  // namespace

std::shared_ptr<calendar::CalendarRemote> calendar_remote(const std::shared_ptr<services::AuthedHttpClient>& http) {
  return std::make_shared<AuthedCalendarRemote>(http);
}

// The remote shares the client and keeps no reference to `state`.
std::shared_ptr<calendar::CalendarRemote> calendar_remote(AppState& state) { return calendar_remote(state.auth_http); }

}  // namespace tolvarek_desktop::app

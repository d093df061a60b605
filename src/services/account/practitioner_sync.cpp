/*
 * Fetches the practitioner's profile through the authenticated client and keeps the cached file in
 * step with it. Both cache functions share the same fetch but differ in order: one reads the cache
 * and fetches only when it is empty, the other fetches first and touches the cache only after a
 * success. A failed write is logged and does not undo the fetch.
 */
#include "services/account/practitioner_sync.h"

#include "services/account/account_log.h"
#include "services/account/practitioner_profile.h"
#include "services/auth_http/entry.h"

namespace tolvarek_desktop::services {

domain::Result<tolvarek_types::PractitionerProfile, AccountError> fetch_practitioner_profile(
    AuthedHttpClient& http, const AccountService& service) {
  // The URL named in the final error. The initial text is reported only when me_urls() is empty
  // and the loop never runs.
  std::string last = "endpoint";
  for (const auto& url : service.me_urls()) {
    auto reply = http.send([&url] { return HttpRequest::get(url); });
    if (!reply) return auth_error_to_account(reply.error());
    const HttpResponse& response = reply.value();
    // Only a 404 moves on to the next URL; any other failure ends the search at once.
    if (response.status == 404) {
      last = url;
      continue;
    }
    // Must come before the range check, which would otherwise report 429 as an HTTP error instead
    // of a network one.
    if (response.status == 429) return auth_error_to_account(AuthError::network("429"));
    if (response.status < 200 || response.status > 299)
      return auth_error_to_account(AuthError::http(url, static_cast<std::uint16_t>(response.status)));
    try {
      return tolvarek_types::read_practitioner_profile(response.body);
    } catch (const std::exception& e) {
      return auth_error_to_account(AuthError::decode(e.what()));
    }
  }
  return auth_error_to_account(AuthError::http(last, 404));
}

domain::Result<std::optional<tolvarek_types::PractitionerProfile>, AccountError> read_or_fetch_practitioner_profile(
    runtime::AppHandle& app, AuthedHttpClient& http, const AccountService& service) {
  auto cached = read_practitioner_profile(app);
  // A cache that exists but cannot be read is an error here, and no fetch is tried over it.
  if (!cached) return cached.error();
  if (cached.value()) return cached;
  auto fetched = fetch_practitioner_profile(http, service);
  if (!fetched) {
    log_account_event("on-demand profile: /me fetch failed: " + fetched.error().message());
    return std::optional<tolvarek_types::PractitionerProfile>();
  }
  if (auto error = write_practitioner_profile(app, fetched.value()))
    log_account_event("on-demand profile: failed to persist after /me: " + error->message());
  return std::optional(std::move(fetched).value());
}

void refresh_practitioner_cache(runtime::AppHandle& app, AuthedHttpClient& http, const AccountService& service) {
  auto fetched = fetch_practitioner_profile(http, service);
  if (!fetched) {
    log_account_event("failed to fetch practitioner profile from /me: " + fetched.error().message());
    return;
  }
  // An unreadable cache cannot be compared, so it skips the deletion and goes straight to the
  // write.
  auto cached = read_practitioner_profile(app);
  if (cached && cached.value() && cached.value()->practitioner_id != fetched.value().practitioner_id) {
    log_account_event("practitioner cache reset: account changed");
    delete_practitioner_profile(app);
  }
  if (auto error = write_practitioner_profile(app, fetched.value()))
    log_account_event("failed to persist practitioner profile: " + error->message());
}

}  // namespace tolvarek_desktop::services

#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/result.h"
#include "domain/rfc3339.h"
#include "services/account/account_error.h"
#include "services/account/account_service.h"
#include "services/auth_http/entry.h"

namespace tolvarek_desktop::runtime {
class AppHandle;
}

namespace tolvarek_desktop::services {

class AuthedHttpClient;

// A browser sign-in waiting for its callback ("auth_pending.json"); it holds the PKCE verifier,
// so the file is readable by its owner only.
struct AuthPending {
  std::string state;          // 48 letters and digits
  std::string code_verifier;  // 64 letters and digits
  domain::UtcInstant created_at;
};

inline constexpr std::chrono::seconds kAuthPendingLifetime{600};

struct StartedAuthFlow {
  std::string auth_url;
  std::string state;
};

// `length` characters drawn uniformly from A-Z a-z 0-9 out of the system's random source.
std::string random_alphanumeric(std::size_t length);
// base64url (no padding) of SHA-256 of the verifier: 43 characters.
std::string pkce_challenge(std::string_view code_verifier);

std::optional<std::filesystem::path> auth_pending_path(const runtime::AppHandle& app);
// Pretty-printed, two spaces, keys state, code_verifier, created_at; no final newline.
std::string render_auth_pending(const AuthPending& pending);
// Keys in any order, other keys ignored; an expiry with any offset. Failure: the reader's text.
domain::Result<AuthPending, std::string> parse_auth_pending(std::string_view text);

// Writes a new pending sign-in and answers the authorization address "<portal>/desktop?...".
domain::Result<StartedAuthFlow, AccountError> start_auth_flow(runtime::AppHandle& app, const AccountService& service);
// No file: ExpiredAuthFlow.
domain::Result<AuthPending, AccountError> read_auth_pending(const runtime::AppHandle& app);
void delete_auth_pending(const runtime::AppHandle& app);

// The authorization-code exchange over the address list; only a 404 moves on.
domain::Result<RefreshedTokens, AccountError> exchange_code_for_token(const std::vector<std::string>& urls,
                                                                      const std::string& code,
                                                                      const std::string& code_verifier,
                                                                      const std::string& redirect_uri);

// What a sign-in does once it holds new tokens: the profile cache is refreshed (never failing
// the sign-in) and the token provider learns that a later expiry must be announced again.
struct SignedInHooks {
  std::function<void()> refresh_profile;
  std::function<void()> session_stored;
};

// Checks the pending sign-in (lifetime, state compared in constant time; a completion without a
// state is refused), exchanges the code, stores the tokens and removes the pending file. Any
// failure leaves the pending sign-in as it was, usable again.
std::optional<AccountError> complete_auth_with_code(runtime::AppHandle& app, const AccountService& service,
                                                    const std::string& code,
                                                    const std::optional<std::string>& incoming_state,
                                                    const SignedInHooks& hooks);
// The callback address must be the redirect address (scheme, host and path); its query gives
// the code and the state.
std::optional<AccountError> handle_deep_link_callback(runtime::AppHandle& app, const AccountService& service,
                                                      const std::string& callback_url, const SignedInHooks& hooks);

// application/x-www-form-urlencoded pairs of a query ("+" is a space, %XX decoded).
std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query);

}  // namespace tolvarek_desktop::services

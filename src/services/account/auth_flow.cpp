/*
 * Runs the browser sign-in with PKCE. start_auth_flow draws a verifier and a state, stores both in
 * the pending file and puts only the verifier's hash and the state into the authorization address.
 * The callback arrives at handle_deep_link_callback, which checks the address and hands code and
 * state to complete_auth_with_code; that reads the pending file back, exchanges the code, stores
 * the tokens, runs the hooks and removes the file. The file is the only link between the two
 * halves, so a completion without an earlier start ends as an expired flow.
 */
#include "services/account/auth_flow.h"

#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <system_error>
#include <variant>

#include "crypto/encoding.h"
#include "crypto/hash.h"
#include "crypto/random.h"
#include "runtime/app_handle.h"
#include "runtime/file_io.h"
#include "services/account/account_log.h"
#include "services/account/local_config.h"
#include "services/auth_http/entry.h"

namespace tolvarek_desktop::services {

namespace {

constexpr const char* kPendingFile = "auth_pending.json";
constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The cast fixes the unit at nanoseconds, whatever tick the platform's system_clock has.
domain::UtcInstant now_utc() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::string system_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// The value 0 to 15 of a hex digit in either case, or -1 for another character, which form_decode
// uses to recognise a broken escape.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one name or value: "a%2Bb+c" becomes "a+b c". A percent sign without two hex digits
// after it is kept as an ordinary character, so "100%" and "%4" come out unchanged and decoding
// cannot fail.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Each buffer of 64 bytes yields 16 words and so at most 16 characters; a verifier of 64 needs at
// least four buffers. The outer loop draws new ones until the length is reached, because rejected
// words leave gaps. Length 0 gives an empty string without drawing.
std::string random_alphanumeric(std::size_t length) {
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    std::array<unsigned char, 64> words{};
    crypto::random_bytes(words);
    for (std::size_t i = 0; i + 3 < words.size() && out.size() < length; i += 4) {
      // Four bytes form one word, first byte highest. A first byte of 0x68 gives index 26, the
      // letter "a"; 0xFC gives 63 and is dropped.
      const std::uint32_t word = (std::uint32_t{words[i]} << 24) | (std::uint32_t{words[i + 1]} << 16) |
                                 (std::uint32_t{words[i + 2]} << 8) | std::uint32_t{words[i + 3]};
      // The top six bits; 62 and 63 are drawn again so that every character is equally likely.
      const std::uint32_t index = word >> 26;
      if (index < 62) out += kAlphabet[index];
    }
  }
  return out;
}

std::string pkce_challenge(std::string_view code_verifier) {
  // The hash runs over the verifier's characters as they are sent later, not over bytes decoded
  // from them; the server repeats this calculation at the exchange.
  const auto digest = crypto::sha256(std::span<const unsigned char>(
      reinterpret_cast<const unsigned char*>(code_verifier.data()), code_verifier.size()));
  return crypto::base64url_encode_unpadded(digest);
}

// Pairs are split before they are decoded, so an encoded "%26" or "%3D" stays part of its value.
// Order and repeated names are kept: "a=1&&b" gives ("a", "1") and ("b", ""), the empty piece
// being skipped. Only the first "=" separates, so "x=1=2" has the value "1=2".
std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Without a further "&" the rest becomes empty, which ends the loop after this pair.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(form_decode(pair), "");
    } else {
      out.emplace_back(form_decode(pair.substr(0, eq)), form_decode(pair.substr(eq + 1)));
    }
  }
  return out;
}

// The pending file lies beside the local configuration, so there is no path for it when the
// configuration has none.
std::optional<std::filesystem::path> auth_pending_path(const runtime::AppHandle& app) {
  const auto config = local_config_path(app);
  if (!config) return std::nullopt;
  return config->parent_path() / kPendingFile;
}

std::string render_auth_pending(const AuthPending& pending) {
  // The ordered variant keeps the keys as inserted; the plain json type would sort them.
  nlohmann::ordered_json value;
  value["state"] = pending.state;
  value["code_verifier"] = pending.code_verifier;
  value["created_at"] = domain::format_rfc3339_utc(pending.created_at);
  return value.dump(2);
}

domain::Result<AuthPending, std::string> parse_auth_pending(std::string_view text) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(text);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (!value.is_object()) return std::string("invalid type: expected a JSON object");
  AuthPending pending;
  // All three keys are checked before any is read. After this loop the get calls below cannot
  // throw on a wrong type, and operator[] cannot add a null for a missing key.
  for (const char* key : {"state", "code_verifier", "created_at"}) {
    auto it = value.find(key);
    if (it == value.end()) return std::string("missing field `") + key + "`";
    if (!it->is_string()) return std::string("invalid type for `") + key + "`: expected a string";
  }
  pending.state = value["state"].get<std::string>();
  pending.code_verifier = value["code_verifier"].get<std::string>();
  auto created = domain::parse_rfc3339(value["created_at"].get<std::string>());
  if (!created) return std::string("invalid value for `created_at`: not an RFC 3339 timestamp");
  pending.created_at = *created;
  return pending;
}

// There is one pending file, so a new start replaces an earlier sign-in, whose callback then fails
// the state check.
domain::Result<StartedAuthFlow, AccountError> start_auth_flow(runtime::AppHandle& app, const AccountService& service) {
  log_account_event("start_auth_flow: portal_base_url=" + service.portal_base_url +
                    ", api_base_url=" + service.api_base_url);
  AuthPending pending;
  // PKCE allows verifiers of 43 to 128 characters; 64 letters and digits fit and need no escaping
  // in the form.
  pending.code_verifier = random_alphanumeric(64);
  const std::string challenge = pkce_challenge(pending.code_verifier);
  pending.state = random_alphanumeric(48);
  pending.created_at = now_utc();

  const auto path = auth_pending_path(app);
  if (!path) return AccountError::configuration_unavailable();
  if (auto error = ensure_parent(*path)) return *error;
  const std::string text = render_auth_pending(pending);
  // Stored before the address is built, so an address handed out has its verifier on disk by then.
  try {
    runtime::write_atomic(
        *path, std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
  } catch (const std::system_error& e) {
    return AccountError::io(system_text(e.code()));
  }
  // Log lines give the state, verifier and code by length only; keep it so when adding one.
  log_account_event("auth_pending persisted: state_len=" + std::to_string(pending.state.size()) +
                    ", verifier_len=" + std::to_string(pending.code_verifier.size()));

  auto base = parse_absolute_url(trim_base_url(service.portal_base_url) + "/desktop");
  if (!base) return AccountError::http(base.error());
  // The authorization page receives the challenge: never over plain http.
  if (base.value().scheme != "https") return AccountError::http("portal url must use https");
  const std::string query = form_encode({{"redirect_uri", AccountService::redirect_uri()},
                                         {"code_challenge", challenge},
                                         {"code_challenge_method", "S256"},
                                         {"state", pending.state},
                                         {"scope", "openid offline_access"}});
  // Cuts off a query or fragment that came with the configured portal address, so that the
  // parameters built above are the only ones. If there is neither, find_first_of gives npos and
  // substr keeps the whole address.
  const std::string bare = base.value().url.substr(0, base.value().url.find_first_of("?#"));
  auto full = parse_absolute_url(bare + "?" + query);
  if (!full) return AccountError::http(full.error());
  // Host and path only: the query holds the state and the challenge.
  log_account_event("auth_url generated: host=" + full.value().host + ", path=" + full.value().path + ", state_len=" +
                    std::to_string(pending.state.size()) + ", code_challenge_len=" + std::to_string(challenge.size()));
  return StartedAuthFlow{full.value().url, pending.state};
}

domain::Result<AuthPending, AccountError> read_auth_pending(const runtime::AppHandle& app) {
  const auto path = auth_pending_path(app);
  if (!path) return AccountError::configuration_unavailable();
  std::error_code ec;
  // The error_code form does not throw; a check that fails reads as a missing file and gives the
  // same answer.
  if (!std::filesystem::exists(*path, ec)) return AccountError::expired_auth_flow();
  runtime::SmallFile file;
  try {
    file = runtime::read_small_file(*path, 64 * 1024);
  } catch (const std::system_error& e) {
    return AccountError::io(system_text(e.code()));
  }
  // At most 64 KiB are read. Fewer bytes than the file's size mean that the content was cut, and a
  // cut text must not reach the parser.
  if (file.bytes.size() != file.size) return AccountError::io("auth_pending.json is too large");
  auto pending =
      parse_auth_pending(std::string_view(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
  if (!pending) return AccountError::io(pending.error());
  return std::move(pending).value();
}

// Does nothing without a path or a file, and a failed removal is ignored: by then the tokens are
// stored, and a file left behind is refused once its lifetime has passed.
void delete_auth_pending(const runtime::AppHandle& app) {
  const auto path = auth_pending_path(app);
  if (!path) return;
  std::error_code ec;
  std::filesystem::remove(*path, ec);
}

// Tries the addresses in order, and the first answer other than 404 decides. A failed connection
// or a 500 ends the exchange at once, because an authorization code is meant for a single use and
// the server may already have taken it. If every address answers 404, the error names the last
// one; an empty list gives the placeholder text instead.
domain::Result<RefreshedTokens, AccountError> exchange_code_for_token(const std::vector<std::string>& urls,
                                                                      const std::string& code,
                                                                      const std::string& code_verifier,
                                                                      const std::string& redirect_uri) {
  const HttpClient http;
  std::string last_404 = "oauth endpoint";
  for (const auto& url : urls) {
    log_account_event("POST " + url);
    auto request = HttpRequest::post_form(url, {{"grant_type", "authorization_code"},
                                                {"code", code},
                                                {"code_verifier", code_verifier},
                                                {"redirect_uri", redirect_uri}});
    auto sent = http.perform(request);
    if (auto* failure = std::get_if<std::string>(&sent)) return AccountError::network(*failure);
    const HttpResponse& response = std::get<HttpResponse>(sent);
    log_account_event("oauth token response: endpoint=" + url + ", status=" + std::to_string(response.status));
    if (response.status == 404) {
      last_404 = url;
      continue;
    }
    if (response.status >= 200 && response.status <= 299) {
      auto tokens = parse_oauth_token_response(response.body, now_utc());
      if (!tokens) return AccountError::http("error decoding response body: " + tokens.error());
      return std::move(tokens).value();
    }
    return AccountError::http("status " + std::to_string(response.status) + " on " + url);
  }
  return AccountError::http("status 404 on " + last_404);
}

std::optional<AccountError> complete_auth_with_code(runtime::AppHandle& app, const AccountService& service,
                                                    const std::string& code,
                                                    const std::optional<std::string>& incoming_state,
                                                    const SignedInHooks& hooks) {
  log_account_event("complete_auth_with_code: code_len=" + std::to_string(code.size()) +
                    ", incoming_state_present=" + (incoming_state ? "true" : "false"));
  auto pending = read_auth_pending(app);
  if (!pending) return pending.error();
  const AuthPending& p = pending.value();
  log_account_event("auth_pending loaded: created_at=" + domain::format_rfc3339_utc(p.created_at) +
                    ", state_len=" + std::to_string(p.state.size()));
  // The limit itself still counts as valid: a sign-in exactly 600 seconds old passes, one of 601
  // seconds does not.
  if (now_utc() > p.created_at + kAuthPendingLifetime) {
    log_account_event("auth_pending expired");
    return AccountError::expired_auth_flow();
  }
  // A completion must prove it belongs to this sign-in: without the state anyone could hand the
  // application a code of their own account.
  if (!incoming_state || !crypto::constant_time_equal(*incoming_state, p.state)) {
    log_account_event("incoming state mismatch");
    return AccountError::invalid_auth_state();
  }
  const auto urls = service.oauth_token_urls();
  // Taken from the same function as in start_auth_flow, since OAuth requires the exchange to
  // repeat the redirect address of the authorization request.
  const std::string redirect = AccountService::redirect_uri();
  log_account_event("exchange_code_for_token: code_len=" + std::to_string(code.size()) + ", verifier_len=" +
                    std::to_string(p.code_verifier.size()) + ", api_base_url=" + service.api_base_url);
  auto tokens = exchange_code_for_token(urls, code, p.code_verifier, redirect);
  if (!tokens) return tokens.error();
  // The tokens are stored before the hooks run and before the pending file goes, so a failure here
  // returns with the pending file still in place.
  if (auto error = persist_oauth_session(app, tokens.value().access_token, tokens.value().refresh_token,
                                         tokens.value().expires_at))
    return AccountError::io(*error);
  log_account_event("oauth token persisted in local config");
  // Either hook may be empty. session_stored comes first, so the token provider knows of the new
  // session before the profile is refreshed.
  if (hooks.session_stored) hooks.session_stored();
  if (hooks.refresh_profile) hooks.refresh_profile();
  delete_auth_pending(app);
  log_account_event("auth_pending deleted");
  return std::nullopt;
}

std::optional<AccountError> handle_deep_link_callback(runtime::AppHandle& app, const AccountService& service,
                                                      const std::string& callback_url, const SignedInHooks& hooks) {
  auto parsed = parse_absolute_url(callback_url);
  if (!parsed) return AccountError::http(parsed.error());
  // Only the redirect address of this installation may complete a sign-in.
  auto expected = parse_absolute_url(AccountService::redirect_uri());
  // A redirect address that cannot be parsed refuses the callback too. The query is left out of
  // the comparison because it carries the code and the state.
  if (!expected || expected.value().scheme != parsed.value().scheme || expected.value().host != parsed.value().host ||
      expected.value().path != parsed.value().path) {
    log_account_event("callback address differs from the redirect address");
    return AccountError::invalid_auth_state();
  }
  std::optional<std::string> code;
  std::optional<std::string> state;
  // If a name is repeated, the last value wins; other names are ignored.
  for (auto& [name, value] : parse_form_query(parsed.value().query)) {
    if (name == "code") code = value;
    else if (name == "state") state = value;
  }
  // Checked before the pending file is touched, so a callback without a code, such as a declined
  // sign-in, leaves the flow waiting. A missing state is passed on and refused in
  // complete_auth_with_code.
  if (!code) return AccountError::missing_auth_code();
  log_account_event("deep link parsed: code_len=" + std::to_string(code->size()) +
                    ", state_present=" + (state ? "true" : "false"));
  return complete_auth_with_code(app, service, *code, state, hooks);
}

}  // namespace tolvarek_desktop::services

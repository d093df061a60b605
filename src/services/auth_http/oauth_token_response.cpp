/*
 * Turns a token endpoint's JSON reply into RefreshedTokens or an error text. The body is parsed
 * once with a callback that rejects repeated keys, then the fields are taken out one at a time;
 * the first problem found ends the work, so no half-filled value is returned.
 */
#include "services/auth_http/oauth_token_response.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <set>
#include <vector>

namespace tolvarek_desktop::services {

namespace {

using nlohmann::json;

// nlohmann keeps the last of two equal keys; a duplicate must make the reply unreadable instead.
json parse_rejecting_duplicates(std::string_view body) {
  // One set of seen keys for each object still open, innermost last, so {"a":1,"b":{"a":2}} passes
  // while {"a":1,"a":2} throws.
  std::vector<std::set<std::string>> keys;
  const json::parser_callback_t check = [&keys](int /*depth*/, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: keys.emplace_back(); break;
      case json::parse_event_t::object_end: keys.pop_back(); break;
      case json::parse_event_t::key:
        if (!keys.back().insert(parsed.get<std::string>()).second)
          throw std::runtime_error("duplicate field `" + parsed.get<std::string>() + "`");
        break;
      default: break;
    }
    return true;
  };
  return json::parse(body.begin(), body.end(), check);
}

// nullopt alone means absent or null; a wrong type also fills `error`, so callers test `error`
// before they use the value.
std::optional<std::string> optional_text(const json& object, const char* key, std::string& error) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    error = std::string("invalid type for `") + key + "`: expected a string";
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

domain::Result<RefreshedTokens, std::string> parse_oauth_token_response(std::string_view body, domain::UtcInstant now) {
  json value;
  try {
    value = parse_rejecting_duplicates(body);
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
  if (!value.is_object()) return std::string("expected a JSON object");
  std::string error;
  RefreshedTokens tokens;
  auto access = optional_text(value, "access_token", error);
  if (!error.empty()) return error;
  if (!access) return std::string("missing field `access_token`");
  tokens.access_token = std::move(*access);
  tokens.refresh_token = optional_text(value, "refresh_token", error);
  if (!error.empty()) return error;
  auto it = value.find("expires_in");
  if (it != value.end() && !it->is_null()) {
    // Negative numbers, fractions such as 3600.0 and quoted numbers are all refused here.
    if (!it->is_number_unsigned()) return std::string("invalid type for `expires_in`: expected an unsigned integer");
    const std::uint64_t seconds = it->get<std::uint64_t>();
    const auto room = std::chrono::duration_cast<std::chrono::seconds>(domain::UtcInstant::max() - now).count();
    // Checked before the addition below, which could otherwise overflow the time range. A negative
    // `room` is tested first because the cast would turn it into a huge number.
    if (room < 0 || seconds > static_cast<std::uint64_t>(room))
      return std::string("`expires_in` is beyond the representable time range");
    tokens.expires_at = now + std::chrono::seconds(static_cast<std::int64_t>(seconds));
  }
  return tokens;
}

}  // namespace tolvarek_desktop::services

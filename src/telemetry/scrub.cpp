/*
 * Keeps sensitive data out of telemetry JSON in two ways. Event payloads are copied recursively
 * and lose the values under sensitive keys, while breadcrumbs are judged by their text and either
 * dropped whole or stripped of their data. Keys are normalised before matching, so "Session_Note"
 * and "sessionNote" meet the same rule.
 */
#include "telemetry/scrub.h"

#include <unicode/unistr.h>

#include <array>

namespace tolvarek_desktop::telemetry {

namespace {
using Json = nlohmann::json;

// Case-insensitive listed names all normalise onto one of these rules, so the list itself is
// not needed at run time.
constexpr std::array<std::string_view, 4> kSensitiveWords = {"patient", "billing", "transcript", "sessionnote"};
// Matched anywhere in the text, so "note" also drops a breadcrumb that says "keynote".
constexpr std::array<std::string_view, 4> kBreadcrumbWords = {"patient", "note", "billing", "transcript"};

std::string unicode_lower(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toLower().toUTF8String(out);
  return out;
}

std::string text_entry(const Json& doc, const char* key) {
  if (!doc.is_object()) return {};
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

std::string normalize_telemetry_key(std::string_view key) {
  std::string n;
  n.reserve(key.size());
  for (char c : key) {
    if (c >= 'A' && c <= 'Z') n.push_back(static_cast<char>(c - 'A' + 'a'));
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) n.push_back(c);
  }
  return n;
}

bool is_sensitive_telemetry_key(std::string_view key) {
  const std::string n = normalize_telemetry_key(key);
  // Compared whole, unlike the words below: "Notes" is sensitive, "notebook" is not.
  if (n == "note" || n == "notes") return true;
  for (auto w : kSensitiveWords)
    if (n.find(w) != std::string::npos) return true;
  return false;
}

Json scrub_event_payload(const Json& doc) {
  if (doc.is_object()) {
    Json out = Json::object();
    // The key decides before its value is visited, so a whole object or array under a sensitive
    // key becomes one string.
    for (auto it = doc.begin(); it != doc.end(); ++it)
      out[it.key()] = is_sensitive_telemetry_key(it.key()) ? Json(kFilteredValue) : scrub_event_payload(it.value());
    return out;
  }
  if (doc.is_array()) {
    Json out = Json::array();
    for (const auto& v : doc) out.push_back(scrub_event_payload(v));
    return out;
  }
  return doc;
}

std::optional<Json> filter_breadcrumb(const Json& crumb) {
  const std::string message = unicode_lower(text_entry(crumb, "message"));
  const std::string category = unicode_lower(text_entry(crumb, "category"));
  for (auto w : kBreadcrumbWords)
    if (message.find(w) != std::string::npos || category.find(w) != std::string::npos) return std::nullopt;
  Json out = crumb;
  // Erasing by key throws on JSON that is not an object.
  if (out.is_object()) out.erase("data");
  return out;
}

}  // namespace tolvarek_desktop::telemetry

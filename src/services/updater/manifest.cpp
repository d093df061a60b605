/*
 * Turns the text of an update manifest into checked fields and picks one platform's entry from it.
 * Parsing settles the version, the optional texts and the presence of a platforms object, while
 * the entries inside that object are examined only when a platform is asked for, so a malformed
 * entry for another platform does not matter. Both steps test a value's JSON type before reading
 * it and answer with either the result or an error text.
 */
#include "services/updater/manifest.h"

#include <cctype>

namespace tolvarek_desktop::services::updater {

namespace {

// A missing key and a null both give nullopt and leave `error` alone; a value of another type
// gives nullopt too but fills `error`. The caller must therefore look at `error` to tell an absent
// field from a malformed one.
std::optional<std::string> optional_text(const nlohmann::json& doc, const char* key, std::string& error) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    error = std::string("the update manifest's `") + key + "` is not a text";
    return std::nullopt;
  }
  return it->get<std::string>();
}

bool starts_with_https(const std::string& url) {
  if (url.size() < 9) return false;
  std::string scheme = url.substr(0, 8);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "https://";
}

}  // namespace

std::string current_platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#else
  return "linux-unknown";
#endif
}

std::variant<UpdateManifest, std::string> parse_update_manifest(std::string_view text) {
  // The last argument turns exceptions off, so malformed text comes back as a discarded value that
  // the next line tests.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::string("the update manifest is not valid JSON");
  if (!doc.is_object()) return std::string("the update manifest is not a JSON object");
  UpdateManifest m;
  auto version = doc.find("version");
  if (version == doc.end() || !version->is_string() || version->get_ref<const std::string&>().empty())
    return std::string("the update manifest has no version");
  m.version = version->get<std::string>();
  auto parsed = parse_release_version(m.version);
  if (!parsed) return "the update manifest's version is not a release version: " + m.version;
  m.parsed_version = *parsed;
  std::string error;
  m.notes = optional_text(doc, "notes", error);
  if (!error.empty()) return error;
  m.pub_date = optional_text(doc, "pub_date", error);
  if (!error.empty()) return error;
  auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object()) return std::string("the update manifest has no platforms");
  // `platforms` points into `doc`, so this copy has to be made before `doc` is moved away below.
  m.platforms = *platforms;
  m.raw = std::move(doc);
  return m;
}

std::variant<PlatformRelease, std::string> release_for_platform(const UpdateManifest& manifest,
                                                                const std::string& platform) {
  auto entry = manifest.platforms.find(platform);
  if (entry == manifest.platforms.end() || !entry->is_object())
    return "the update manifest has no release for " + platform;
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || url->get_ref<const std::string&>().empty())
    return "the update manifest's release for " + platform + " has no url";
  if (signature == entry->end() || !signature->is_string() || signature->get_ref<const std::string&>().empty())
    return "the update manifest's release for " + platform + " has no signature";
  PlatformRelease r{url->get<std::string>(), signature->get<std::string>()};
  if (!starts_with_https(r.url)) return "the update's download address is not HTTPS: " + r.url;
  return r;
}

}  // namespace tolvarek_desktop::services::updater

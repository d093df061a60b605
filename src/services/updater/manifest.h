#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "services/updater/version.h"

namespace tolvarek_desktop::services::updater {

// The update manifest ("latest.json"), served next to its minisign signature "latest.json.minisig"
// (the signature file of the manifest's bytes exactly as served, by the release key):
//
//   {
//     "version": "0.3.3",                         release version, "v" prefix allowed
//     "notes": "…",                               optional release notes
//     "pub_date": "2026-12-01T10:00:00Z",         optional publication date (RFC 3339)
//     "platforms": {
//       "linux-x86_64": {
//         "url": "https://…/tolvarek-0.3.3",      the new executable itself, over HTTPS
//         "signature": "…"                        Base64 of the executable's minisign signature file
//       }
//     }
//   }
//
// Other keys are kept in the raw document and otherwise ignored; other platforms are ignored.
struct UpdateManifest {
  std::string version;  // as written
  ReleaseVersion parsed_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  nlohmann::json platforms;  // the object as served
  nlohmann::json raw;
};

struct PlatformRelease {
  std::string url;
  std::string signature;  // encoded signature file
};

// The platform key of this build: "linux-" and the processor ("x86_64", "aarch64", ...).
std::string current_platform_key();

// Reads the manifest's text. The error text when it is not a manifest.
std::variant<UpdateManifest, std::string> parse_update_manifest(std::string_view text);

// The release for `platform`, or the error text (missing entry, missing fields, an address that is
// not HTTPS).
std::variant<PlatformRelease, std::string> release_for_platform(const UpdateManifest& manifest,
                                                                const std::string& platform);

}  // namespace tolvarek_desktop::services::updater

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarek_desktop::services::updater {

// A release version: MAJOR.MINOR.PATCH with an optional pre-release ("-beta.2") and build ("+abc"),
// as semantic versioning orders them. A leading "v" is accepted (release tags).
struct ReleaseVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::string build;                     // ignored when comparing
};

std::optional<ReleaseVersion> parse_release_version(std::string_view text);

// Negative, zero or positive, as a is older than, the same release as, or newer than b.
int compare_release_versions(const ReleaseVersion& a, const ReleaseVersion& b);

}  // namespace tolvarek_desktop::services::updater

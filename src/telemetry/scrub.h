#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tolvarek_desktop::telemetry {

inline constexpr const char* kFilteredValue = "[Filtered]";

// The key's ASCII letters and digits, lower-cased; everything else left out.
std::string normalize_telemetry_key(std::string_view key);

// The normalised key is "note" or "notes", or contains "patient", "billing", "transcript" or
// "sessionnote".
bool is_sensitive_telemetry_key(std::string_view key);

// A copy in which every value under a sensitive key, at any depth, is "[Filtered]". Only keys
// are inspected, never values.
nlohmann::json scrub_event_payload(const nlohmann::json& document);

// Absent (drop) when the lower-cased message or category mentions a patient, a note, billing or
// a transcript; otherwise a copy without its "data".
std::optional<nlohmann::json> filter_breadcrumb(const nlohmann::json& breadcrumb);

}  // namespace tolvarek_desktop::telemetry

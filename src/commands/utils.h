#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/error.h"
#include "domain/result.h"

// Argument checks shared by the command modules: the same field is trimmed, measured and refused
// the same way wherever it arrives. Failures are ValidationErrors; the "logged" ones are built by
// CommandError::validation_field and so write their warning once, when refused.
namespace tolvarek_desktop::commands {

template <typename T>
using Checked = domain::Result<T, CommandError>;

// Absent, or blank after trimming, gives absent.
std::optional<std::string> trim_optional(const std::optional<std::string>& value);

// The trimmed text when it equals one of `allowed` exactly; else "{field} is invalid".
Checked<std::string> validate_enum(std::string_view value, std::span<const std::string_view> allowed,
                                   std::string_view field);
Checked<std::string> validate_enum(std::string_view value, std::initializer_list<std::string_view> allowed,
                                   std::string_view field);

// Trimmed, 1 to 100 characters, no emoji.
Checked<std::string> validate_required_name(std::string_view value, std::string_view field);

// The same optional text, refused when present and longer than `max` characters.
Checked<std::optional<std::string>> validate_optional_max_length(const std::optional<std::string>& value,
                                                                 std::size_t max, std::string_view field);

Checked<std::optional<std::string>> validate_optional_sex(const std::optional<std::string>& value);
Checked<std::optional<std::string>> validate_optional_email(const std::optional<std::string>& value);
Checked<std::optional<std::string>> validate_optional_phone(const std::optional<std::string>& value);
// YYYY-MM-DD and a real calendar day; the trimmed input comes back as written.
Checked<std::optional<std::string>> validate_optional_birth_date(const std::optional<std::string>& value);

// First character upper-cased with the full mapping, the rest lower-cased as a whole.
std::string capitalize_token(std::string_view token);
// "jean-pierre  MARIE" -> "Jean-Pierre Marie"; empty parts between hyphens stay.
std::string normalize_patient_first_name(std::string_view name);

}  // namespace tolvarek_desktop::commands

#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "services/service_error.h"
#include "types/patient.h"

// The rules of the patient fields: each field is trimmed, measured and refused the same way
// wherever it arrives. Failures are ValidationErrors; the "logged" ones are built by
// ServiceError::validation_field and so write their warning once, when refused.
namespace tolvarek_desktop::services {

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

// Trimmed; absent stays absent; otherwise exactly "EUR", "CHF" or "MGA".
Checked<std::optional<std::string>> validate_optional_expected_currency(const std::optional<std::string>& value);

// The ordered field rules shared by patient creation and update: the first failing rule is the
// answer. Returns the cleaned fields (trimmed, names normalised, blanks absent, the currency as
// its code). The tariff's existence is checked later, against the database.
Checked<tolvarek_types::CreatePatientInput> apply_patient_field_rules(const tolvarek_types::CreatePatientInput& input);

}  // namespace tolvarek_desktop::services

/*
 * Cleans and checks the fields of a patient record before it is stored. Small validators each take
 * one value, trim it in most cases, and return either the cleaned value or a `ServiceError`; blank
 * optional text becomes no value. `apply_patient_field_rules` runs them in a fixed order over a
 * whole input, builds a fresh record from the results and stops at the first failure. Nothing here
 * reads the database or keeps state, so the validators can also be called alone.
 */
#include "services/patients/patient_field_rules.h"

#include <vector>

#include "domain/money.h"
#include "domain/text.h"
#include "domain/text_fields.h"
#include "domain/validation.h"

namespace tolvarek_desktop::services {

namespace text = domain::text;

namespace {
constexpr std::size_t kMaxNameChars = 100;
constexpr std::size_t kMaxEmailChars = 255;
constexpr std::size_t kMaxPhoneChars = 20;
constexpr std::size_t kMaxPreferredFirstName = 100;
constexpr std::size_t kMaxNotes = 20000;

using tolvarek_types::CreatePatientInput;

// One row per address field. The member pointer lets a single loop read the field from the input
// and write it to the output, so a new address field needs only a row here.
struct AddressRule {
  std::optional<std::string> CreatePatientInput::*member;
  const char* field;
  std::size_t max;
};
constexpr AddressRule kAddressRules[] = {
    {&CreatePatientInput::address_number, "address_number", 20},
    {&CreatePatientInput::address_type, "address_type", 50},
    {&CreatePatientInput::address_street, "address_street", 200},
    {&CreatePatientInput::address_postal_code, "address_postal_code", 10},
    {&CreatePatientInput::address_city, "address_city", 100},
    {&CreatePatientInput::address_complement, "address_complement", 200},
};

// Tests one code point against fixed ranges. Accented Latin letters lie far below the first range,
// so "é" (U+00E9) passes, while U+2764 falls inside it and is refused.
bool is_emoji(char32_t c) {
  return (c >= 0x2600 && c <= 0x27BF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x1F1E0 && c <= 0x1F1FF) ||
         (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F680 && c <= 0x1F6FF) || (c >= 0x1F700 && c <= 0x1FAFF);
}

bool email_form(std::string_view s) {
  if (text::contains_whitespace(s)) return false;
  const std::size_t at = s.find('@');
  if (at == std::string_view::npos || s.find('@', at + 1) != std::string_view::npos) return false;
  const std::string_view local = s.substr(0, at);
  const std::string_view domain = s.substr(at + 1);
  if (local.empty() || domain.empty()) return false;
  if (domain.find('.') == std::string_view::npos) return false;
  return domain.front() != '.' && domain.back() != '.';
}

// Reads 1..max_digits ASCII digits at `pos`.
bool read_number(std::string_view s, std::size_t& pos, std::size_t min_digits, std::size_t max_digits, int& out) {
  std::size_t start = pos;
  out = 0;
  // Stops after `max_digits` even if more digits follow, so the surplus is left for the caller's
  // next test: in "20245-01-01" the 5 is found where "-" is expected. With at most four digits
  // asked for, `out` cannot overflow.
  while (pos < s.size() && pos - start < max_digits && s[pos] >= '0' && s[pos] <= '9')
    out = out * 10 + (s[pos++] - '0');
  return pos - start >= min_digits;
}

bool is_calendar_date(std::string_view s) {
  std::size_t pos = 0;
  int year = 0, month = 0, day = 0;
  if (!read_number(s, pos, 4, 4, year)) return false;
  // The bounds test must come first, as the second half reads the character and steps past it in
  // one go.
  if (pos >= s.size() || s[pos++] != '-') return false;
  if (!read_number(s, pos, 1, 2, month)) return false;
  if (pos >= s.size() || s[pos++] != '-') return false;
  if (!read_number(s, pos, 1, 2, day)) return false;
  // Refuses anything after the day, such as a time part.
  if (pos != s.size()) return false;
  // The month range has to be settled before `kDays[month - 1]` is read, or month 0 or 13 would
  // index outside the table.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap only when divisible by 400: 2000-02-29 is accepted and 1900-02-29 is
  // refused.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int max_day = month == 2 && leap ? 29 : kDays[month - 1];
  return day <= max_day;
}
}  // namespace

// Text made only of blanks becomes no value, so the optional validators built on this treat "   "
// like an absent field.
std::optional<std::string> trim_optional(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string trimmed = text::trim(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

Checked<std::string> validate_enum(std::string_view value, std::span<const std::string_view> allowed,
                                   std::string_view field) {
  std::string trimmed = text::trim(value);
  for (std::string_view a : allowed) {
    if (trimmed == a) return trimmed;
  }
  return ServiceError::validation(std::string(field) + " is invalid");
}

Checked<std::string> validate_enum(std::string_view value, std::initializer_list<std::string_view> allowed,
                                   std::string_view field) {
  // The span points into the list's own array, which lives until the caller's full expression
  // ends, long enough for this call.
  return validate_enum(value, std::span<const std::string_view>(allowed.begin(), allowed.size()), field);
}

Checked<std::string> validate_required_name(std::string_view value, std::string_view field) {
  std::string trimmed = text::trim(value);
  if (trimmed.empty()) return ServiceError::validation(std::string(field) + " is required");
  // The limit counts code points, not bytes, so 100 accented letters fit although they take more
  // than 100 bytes in UTF-8.
  const std::vector<char32_t> chars = text::code_points(trimmed);
  if (chars.size() > kMaxNameChars) {
    return ServiceError::validation(std::string(field) + " must be at most 100 characters");
  }
  for (char32_t c : chars) {
    if (is_emoji(c)) return ServiceError::validation(std::string(field) + " must not contain emojis");
  }
  return trimmed;
}

// Counts the value exactly as given and returns it unchanged. A caller that wants outer blanks
// ignored must trim first, as the address loop does.
Checked<std::optional<std::string>> validate_optional_max_length(const std::optional<std::string>& value,
                                                                 std::size_t max, std::string_view field) {
  if (value && text::char_count(*value) > max) {
    return ServiceError::validation(std::string(field) + " must be at most " + std::to_string(max) + " characters");
  }
  return value;
}

Checked<std::optional<std::string>> validate_optional_sex(const std::optional<std::string>& value) {
  std::optional<std::string> trimmed = trim_optional(value);
  // Only the upper-case letters match; "f" is refused, not converted.
  if (trimmed && *trimmed != "F" && *trimmed != "M" && *trimmed != "X") {
    return ServiceError::validation_field("sex", "must be one of F, M, X");
  }
  return trimmed;
}

Checked<std::optional<std::string>> validate_optional_email(const std::optional<std::string>& value) {
  std::optional<std::string> trimmed = trim_optional(value);
  if (!trimmed) return trimmed;
  if (text::char_count(*trimmed) > kMaxEmailChars) {
    return ServiceError::validation_field("email", "must be at most 255 characters");
  }
  if (!email_form(*trimmed)) return ServiceError::validation_field("email", "format is invalid");
  return trimmed;
}

Checked<std::optional<std::string>> validate_optional_phone(const std::optional<std::string>& value) {
  std::optional<std::string> trimmed = trim_optional(value);
  if (trimmed && text::char_count(*trimmed) > kMaxPhoneChars) {
    return ServiceError::validation_field("phone", "must be at most 20 characters");
  }
  return trimmed;
}

Checked<std::optional<std::string>> validate_optional_birth_date(const std::optional<std::string>& value) {
  std::optional<std::string> trimmed = trim_optional(value);
  if (trimmed && !is_calendar_date(*trimmed)) {
    return ServiceError::validation_field("birth_date", "must use format YYYY-MM-DD");
  }
  return trimmed;
}

std::string capitalize_token(std::string_view token) {
  if (token.empty()) return {};
  // The cut falls after the whole first character, which may span several bytes; cutting after one
  // byte would split an accented initial.
  const std::size_t first = text::first_char_bytes(token);
  return text::to_upper(token.substr(0, first)) + text::to_lower(token.substr(first));
}

// Rebuilds the name word by word, with one space between words and each hyphenated part
// capitalised on its own: "jean-PIERRE   marie" becomes "Jean-Pierre Marie".
std::string normalize_patient_first_name(std::string_view name) {
  std::string out;
  for (const std::string& word : text::split_whitespace(name)) {
    if (!out.empty()) out += ' ';
    std::size_t start = 0;
    while (true) {
      const std::size_t dash = word.find('-', start);
      out += capitalize_token(
          std::string_view(word).substr(start, dash == std::string::npos ? std::string::npos : dash - start));
      if (dash == std::string::npos) break;
      out += '-';
      // For a word ending in "-", `start` now equals the word's length. That is still a valid
      // `substr` position and gives an empty token, so the hyphen is kept and the loop ends.
      start = dash + 1;
    }
  }
  return out;
}

Checked<std::optional<std::string>> validate_optional_expected_currency(const std::optional<std::string>& value) {
  std::optional<std::string> trimmed = trim_optional(value);
  if (!trimmed) return trimmed;
  auto currency = domain::Currency::from_code(*trimmed);
  if (!currency) return ServiceError::validation_field("expected_currency", "unknown currency code");
  // Returns the code as `Currency` spells it, not the text that was typed.
  return std::optional<std::string>(std::string(currency.value().code()));
}

Checked<CreatePatientInput> apply_patient_field_rules(const CreatePatientInput& input) {
  // Starts from defaults and receives each field explicitly, so a field added to
  // `CreatePatientInput` is dropped here until it gets its own line.
  CreatePatientInput out;
  // Runs over the raw input ahead of the numbered rules, so its error wins over theirs.
  if (auto plain = domain::validate_text_fields(input); !plain) return ServiceError::from_domain_error(plain.error());
  // 1, 2: the limits apply to the trimmed text, before the case changes.
  auto first = validate_required_name(input.first_name, "first_name");
  if (!first) return first.error();
  out.first_name = normalize_patient_first_name(first.value());
  auto last = validate_required_name(input.last_name, "last_name");
  if (!last) return last.error();
  out.last_name = domain::text::to_upper(last.value());
  // 3: counted after capitalising.
  std::optional<std::string> preferred = trim_optional(input.preferred_first_name);
  if (preferred) preferred = normalize_patient_first_name(*preferred);
  auto preferred_checked = validate_optional_max_length(preferred, kMaxPreferredFirstName, "preferred_first_name");
  if (!preferred_checked) return preferred_checked.error();
  out.preferred_first_name = std::move(preferred_checked.value());
  // 4
  if (auto check = domain::validate_mutuelle_sessions(input.mutuelle_sessions); !check) {
    return ServiceError::from_domain_error(check.error());
  }
  out.mutuelle_sessions = input.mutuelle_sessions;
  // 5, 6
  auto email = validate_optional_email(input.email);
  if (!email) return email.error();
  out.email = std::move(email.value());
  auto phone = validate_optional_phone(input.phone);
  if (!phone) return phone.error();
  out.phone = std::move(phone.value());
  // 7
  out.civility = trim_optional(input.civility);
  // Checks the trimmed value already placed in `out`; on failure the half-filled record is
  // discarded with the return.
  if (auto check = domain::validate_civility(out.civility); !check)
    return ServiceError::from_domain_error(check.error());
  // 8, 9
  auto sex = validate_optional_sex(input.sex);
  if (!sex) return sex.error();
  out.sex = std::move(sex.value());
  auto birth = validate_optional_birth_date(input.birth_date);
  if (!birth) return birth.error();
  out.birth_date = std::move(birth.value());
  // 10 to 15
  for (const AddressRule& rule : kAddressRules) {
    // `.*` binds more loosely than `.`, so `input.*rule.member` first takes the pointer from the
    // rule, then applies it to the input.
    auto checked = validate_optional_max_length(trim_optional(input.*rule.member), rule.max, rule.field);
    if (!checked) return checked.error();
    out.*rule.member = std::move(checked.value());
  }
  // 16
  out.notes = trim_optional(input.notes);
  if (auto check = domain::validate_max_len("notes", out.notes, kMaxNotes); !check) {
    return ServiceError::from_domain_error(check.error());
  }
  // 17
  auto currency = validate_optional_expected_currency(input.expected_currency);
  if (!currency) return currency.error();
  out.expected_currency = std::move(currency.value());
  // 18 (the tariff) needs the database and runs there.
  out.default_tariff_id = input.default_tariff_id;
  // The tariff id in this record is a plain copy of the input, so success here does not mean the
  // tariff exists.
  return out;
}

}  // namespace tolvarek_desktop::services

/*
 * Checks input values against fixed business limits and words each refusal in French. Each check
 * hands back an empty DomainCheck when the value passes, or a DomainError naming the field. The
 * checks keep no state and can run in any order. Optional text that is absent passes.
 */
#include "domain/validation.h"

#include "domain/text.h"
#include "types/string_literal.h"

namespace tolvarek_desktop::domain {

DomainError DomainError::missing_field(std::string field) {
  return DomainError(Kind::MissingField, std::move(field), {});
}

DomainError DomainError::invalid_value(std::string field, std::string message) {
  return DomainError(Kind::InvalidValue, std::move(field), std::move(message));
}

DomainError DomainError::business_rule(std::string message) {
  return DomainError(Kind::BusinessRule, {}, std::move(message));
}

// The return after the switch only serves a kind_ outside the three enumerators.
std::string DomainError::text() const {
  switch (kind_) {
    case Kind::MissingField: return "champ requis manquant : " + field_;
    case Kind::InvalidValue: return "valeur invalide pour " + field_ + " : " + message_;
    case Kind::BusinessRule: return "règle métier violée : " + message_;
  }
  return message_;
}

// Every currency other than MGA shares the limit of 100000.
std::int64_t money_limit_minor(Currency currency) { return currency == Currency::MGA ? 5000000 : 100000; }

DomainCheck validate_money(std::string_view field, std::int64_t amount_minor, Currency currency) {
  const auto limit = static_cast<std::uint64_t>(money_limit_minor(currency));
  // Unsigned, so every negative amount falls above the limit.
  if (static_cast<std::uint64_t>(amount_minor) <= limit) return {};
  // The limit is turned into whole units for the message, while the received amount is printed in
  // minor units.
  const std::uint64_t whole = limit / static_cast<std::uint64_t>(currency.minor_units_per_unit());
  return DomainError::invalid_value(std::string(field), "doit être entre 0 et " + std::to_string(whole) + " " +
                                                            std::string(currency.code()) + ", reçu " +
                                                            std::to_string(amount_minor));
}

DomainCheck validate_max_len(std::string_view field, const std::optional<std::string>& value, std::size_t max) {
  if (!value) return {};
  const std::size_t count = text::char_count(*value);
  if (count <= max) return {};
  return DomainError::invalid_value(std::string(field),
                                    "longueur maximale " + std::to_string(max) + ", reçu " + std::to_string(count));
}

// Trimming only decides whether the text is blank. The comparison uses the text as given, so " mr"
// or "Mr" is refused.
DomainCheck validate_civility(const std::optional<std::string>& value) {
  if (!value || text::trim(*value).empty()) return {};
  if (*value == "mr" || *value == "dr" || *value == "mme") return {};
  return DomainError::invalid_value("civility", "valeur non autorisée : " + tolvarek_types::quoted_prefix(*value));
}

DomainCheck validate_smtp_host(std::string_view host) {
  const std::string trimmed = text::trim(host);
  if (trimmed.empty()) return DomainError::invalid_value("smtp_host", "ne doit pas être vide");
  if (text::char_count(trimmed) > 255) return DomainError::invalid_value("smtp_host", "longueur maximale 255");
  return {};
}

namespace {
// Looks at the character starting at byte i. A C1 control needs both bytes: C2 85 is refused,
// while C2 A0 (no-break space) passes. A lone byte from 80 to 9F is not matched, because it also
// occurs inside ordinary letters such as C3 80 (À).
bool is_control_char(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x20) return c != '\t' && c != '\n' && c != '\r';
  if (c == 0x7F) return true;
  // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
  return c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F &&
         static_cast<unsigned char>(s[i + 1]) >= 0x80;
}
}  // namespace

// Going byte by byte is enough: in valid UTF-8, bytes below 80 and the lead byte C2 never occur
// inside another character.
DomainCheck validate_plain_text(std::string_view field, std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (is_control_char(value, i))
      return DomainError::invalid_value(std::string(field), "caractère de contrôle non autorisé");
  }
  return {};
}

DomainCheck validate_plain_text(std::string_view field, const std::optional<std::string>& value) {
  if (!value) return {};
  return validate_plain_text(field, std::string_view(*value));
}

// The unsigned cast covers both bounds in one comparison: -1 becomes 2^64 - 1, far above 12.
DomainCheck validate_mutuelle_sessions(std::int64_t count) {
  if (static_cast<std::uint64_t>(count) <= 12) return {};
  return DomainError::invalid_value("mutuelle_sessions", "doit être entre 0 et 12, reçu " + std::to_string(count));
}

}  // namespace tolvarek_desktop::domain

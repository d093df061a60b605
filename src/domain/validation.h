#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/money.h"
#include "domain/result.h"

namespace tolvarek_desktop::domain {

// A broken business limit. Its French text reaches the interface unchanged, carried by a
// ValidationError.
class DomainError {
 public:
  enum class Kind { MissingField, InvalidValue, BusinessRule };

  static DomainError missing_field(std::string field);
  static DomainError invalid_value(std::string field, std::string message);
  static DomainError business_rule(std::string message);

  Kind kind() const { return kind_; }
  const std::string& field() const { return field_; }
  const std::string& message() const { return message_; }
  // "champ requis manquant : {}", "valeur invalide pour {} : {}", "règle métier violée : {}".
  std::string text() const;

 private:
  DomainError(Kind kind, std::string field, std::string message)
      : kind_(kind), field_(std::move(field)), message_(std::move(message)) {}
  Kind kind_;
  std::string field_;
  std::string message_;
};

using DomainCheck = Result<void, DomainError>;

// 0 to 100000 minor units for EUR and CHF, 0 to 5000000 for MGA.
DomainCheck validate_money(std::string_view field, std::int64_t amount_minor, Currency currency);
// The largest amount validate_money lets through, in minor units.
std::int64_t money_limit_minor(Currency currency);
// Counted in characters on the text as given (not trimmed).
DomainCheck validate_max_len(std::string_view field, const std::optional<std::string>& value, std::size_t max);
// Absent or blank is accepted; otherwise exactly "mr", "dr" or "mme".
DomainCheck validate_civility(const std::optional<std::string>& value);
// 1 to 255 characters after trimming.
DomainCheck validate_smtp_host(std::string_view host);
// Text typed by the practitioner holds no control character other than tab, line feed and carriage
// return (C0, DEL and C1 are refused): a NUL or an escape kept in a name or a note would cut or
// garble every document, export and e-mail that prints it. Line ends are kept as they are.
DomainCheck validate_plain_text(std::string_view field, std::string_view value);
DomainCheck validate_plain_text(std::string_view field, const std::optional<std::string>& value);
inline DomainCheck validate_plain_text(std::string_view field, const std::string& value) {
  return validate_plain_text(field, std::string_view(value));
}
// 0 to 12 sessions covered by the insurer.
DomainCheck validate_mutuelle_sessions(std::int64_t count);

}  // namespace tolvarek_desktop::domain

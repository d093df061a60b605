#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "types/invoice.h"
#include "types/practitioner.h"

// The texts every invoice prints, whichever road draws it, computed from the settings, the cached
// practitioner profile and one invoice line. Dates and month names are always French.
namespace tolvarek_desktop::services::invoice_generation {

// One session to invoice.
struct InvoiceLineContext {
  std::string session_date;  // the stored "%Y-%m-%dT%Hh%M", or RFC 3339 for the sample line
  std::string label;
  std::string patient_first_name;
  std::string patient_last_name;
  std::string patient_email;
  std::string invoice_number;
  std::optional<std::string> stored_invoice_number;
  std::int64_t session_id = 0;
  double amount = 0.0;
  std::string currency = "EUR";
  // Only a paid session's document says it was paid.
  bool paid = false;
};

using InvoiceValues = std::map<std::string, std::string>;

// The keys of the template plus `currency_symbol`; never fails, never leaves a key out.
// `rpps_line` and `adeli_line` are the identifier lines, empty when not printed.
InvoiceValues prepare_values(const tolvarek_types::InvoiceSettings& settings,
                             const std::optional<tolvarek_types::InvoiceProfile>& profile,
                             const InvoiceLineContext& line, std::string_view invoice_number,
                             std::chrono::system_clock::time_point now);

// "5 mars 2026"; the text unchanged when it is neither RFC 3339 nor the session form.
std::string format_date_fr_long(std::string_view text);
// Digits in pairs, a leading 33 turned into 0, at most the last ten digits.
std::string format_phone(std::string_view phone);
// Two decimals after a comma, thousands grouped under kAmountSpace: "1 234,50". The template and
// the drawn invoice put kAmountSpace before the currency symbol too.
inline constexpr std::string_view kAmountSpace = "\u202f";
std::string format_amount(double amount);
// The business identifier's label follows what was entered: 9 digits "SIREN", 14 "SIRET". The RPPS
// and the ADELI numbers come apart in the profile and print as "N° RPPS" and "N° ADELI".
std::string business_id_label(std::string_view number);
// "€" for EUR, else the code.
std::string currency_symbol(std::string_view currency);
// The trimmed path when it is absolute and something exists there.
std::optional<std::string> resolve_existing_absolute_path(const std::optional<std::string>& path);

}  // namespace tolvarek_desktop::services::invoice_generation
